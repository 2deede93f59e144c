// Internal to platform/plist: the XML property-list reader and the limits every reader applies.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/plist/PlistValue.h"

namespace noctivar::platform::plistdetail {

constexpr int maxDepth = 512;
// More objects than any real store file or message holds; bounds the tree a parser builds.
constexpr std::uint64_t maxObjects = 1u << 20;
// Bytes of strings, keys and data once every shared reference is expanded into its own copy. Real
// messages are under 4 MB and real store files far smaller; this leaves room for both while keeping
// one hostile document from asking for gigabytes.
constexpr std::uint64_t maxExpandedBytes = 32u << 20;

// Reads an XML property list of plain plist grammar into a value, without recursion. Anything else
// (a DOCTYPE internal subset, an unknown element or entity, attributes on values, NUL or control
// bytes in markup) is refused with PlistError.
PlistValue parseXmlPlist(std::string_view text);

} // namespace noctivar::platform::plistdetail
