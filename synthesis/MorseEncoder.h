#pragma once

#include <optional>
#include <string_view>

namespace synthesis {

// The code one message character adds to the element string: "1" a dot, "3" a dash, "0" the letter gap that
// closes every letter and digit, "4" a word gap (from a space only). Letters are lowered ASCII-only first;
// a character with no code, and no character at all (the text became shorter while it was read), add nothing.
std::string_view EncodeCharacter(std::optional<char> character);

}  // namespace synthesis
