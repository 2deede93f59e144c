// Strict UTF-8 validation for bytes that come from outside (files, tool output), and encoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace noctivar::platform {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF,
// no truncated sequence. Empty text is valid.
bool isValidUtf8(std::string_view bytes);

// Appends code point `cp` (at most U+10FFFF; the caller checks) as UTF-8.
void appendUtf8(std::string& out, std::uint32_t cp);

} // namespace noctivar::platform
