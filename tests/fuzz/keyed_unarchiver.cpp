// Keyed archives as the picker's settings reader opens them.
#include "extension/schema/KeyedUnarchiver.h"
#include "platform/objc/Exception.h"

#include <cstddef>
#include <cstdint>

using namespace noctivar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The archive gets its own copy of the input bytes. When `open` gives nothing there is nothing
  // to decode.
  auto unarchiver = schema::KeyedUnarchiver::open(platform::Bytes(data, data + size));
  if (!unarchiver) return 0;
  // The policy is set before any decoding. Exceptions are still caught per key, so a throw on one
  // key does not skip the others.
  unarchiver->setDecodingFailurePolicy(schema::KeyedUnarchiver::DecodingFailurePolicy::setErrorAndReturn);
  // Each of the three keys goes through all four decoders in turn, whatever the earlier ones
  // returned.
  for (const char* key : {"root", "WallpaperSettingsViewModels", "$0"}) {
    try {
      (void)unarchiver->decodeObject(key);
      (void)unarchiver->decodePropertyList(key);
      (void)unarchiver->decodeString(key);
      (void)unarchiver->decodeInt64(key);
    } catch (const platform::objc::Exception&) {
    }
  }
  return 0;
}
