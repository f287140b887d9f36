#pragma once

namespace process {

// Opens /dev/null on whichever of standard input, output and error was closed by whoever started the program, so
// that no file, pipe or device the program opens later takes their numbers and receives what is meant for them.
// Runs by itself before any library is initialised, in every program that calls it; call it first in main, where it
// returns false if one could not be opened.
bool OpenStandardDescriptors();

}  // namespace process
