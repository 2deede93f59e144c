// Property lists to and from bytes: binary and XML in, binary (version 1.0) out. Our own codec, so
// that a rewrite gives back every value bit for bit (the property list library rounds dates and cuts
// strings at a NUL).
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

// What a property list becomes once parsed: its objects, and the bytes of its strings (as the UTF-8
// they become) and data, with every shared reference counted as the copy the parser makes of it.
struct PlistSize {
  std::uint64_t objects = 0;
  std::uint64_t bytes = 0;
};

// Measures a binary property list without parsing it; throws PlistError for the lists parsePlist
// refuses for their structure. For XML, where nothing is shared, a bound from the length.
PlistSize measurePlist(std::span<const std::uint8_t> bytes);

// Serialises as a binary property list (version 1.0). Every value comes back from parsePlist bit
// for bit: integers up to 2^64 - 1, strings with NUL characters, dates and reals with every bit of
// their double. Throws PlistError for what the format cannot hold (a key with a NUL character, a
// string that is not UTF-8) and, before building anything, for a list that parsePlist would refuse
// (more than maxReadableObjects objects, nested too deeply, too many bytes), naming the figure.
Bytes toBinaryPlist(const PlistValue& value);

// The most objects a list may hold and still be read: every value and every dictionary key counts.
std::uint64_t maxReadableObjects();
// The objects of `value`, counted as the readers count them.
std::uint64_t objectCount(const PlistValue& value);
std::uint64_t objectCount(const PlistDictionary& dictionary);

} // namespace noctivar::platform
