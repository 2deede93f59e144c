// Property lists to and from bytes, over libplist: binary and XML in, binary (version 1.0) out.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/plist/PlistValue.h"

namespace noctivar::platform {

class PlistError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Parses a binary or XML property list. Throws PlistError when the bytes are not one.
PlistValue parsePlist(std::span<const std::uint8_t> bytes);
PlistValue parsePlist(std::string_view bytes);

// Serialises as a binary property list. Throws PlistError for what the format cannot hold
// (a string with a NUL in it, a date outside the representable range).
Bytes toBinaryPlist(const PlistValue& value);

} // namespace noctivar::platform
