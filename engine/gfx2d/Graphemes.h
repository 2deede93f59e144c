// User-perceived characters of UTF-8 text, the unit in which the pixel font and the text atlas step.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace noctivar::gfx2d {

// The text split into grapheme clusters, each as its UTF-8 bytes ("e" + combining accent is one).
// ASCII text takes a fast path; invalid UTF-8 is split byte by byte.
std::vector<std::string> graphemes(std::string_view text);

// The text in upper case by the root locale's full mapping ("ß" becomes "SS").
std::string upperCased(std::string_view text);

bool isAscii(std::string_view text);

} // namespace noctivar::gfx2d
