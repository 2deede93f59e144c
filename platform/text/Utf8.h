// Strict UTF-8 validation for bytes that come from outside (files, tool output).
#pragma once

#include <string_view>

namespace noctivar::platform {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF,
// no truncated sequence. Empty text is valid.
bool isValidUtf8(std::string_view bytes);

} // namespace noctivar::platform
