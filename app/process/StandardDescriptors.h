#pragma once

namespace process {

// Opens /dev/null on whichever of standard input, output and error was closed by whoever started the program, so
// that no file, pipe or device the program opens later takes their numbers and receives what is meant for them.
// Call first in main. Returns false if one could not be opened.
bool OpenStandardDescriptors();

}  // namespace process
