// Property lists, binary and XML, as the kit's store reader and the connections parse them.
#include "platform/plist/PlistCodec.h"

#include <cstddef>
#include <cstdint>

using namespace noctivar::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    PlistValue value = parsePlist(std::span(data, size));
    Bytes again = toBinaryPlist(value);
    (void)parsePlist(again);
  } catch (const PlistError&) {
  }
  return 0;
}
