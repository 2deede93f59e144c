// The coded arguments of a connection's message: the property list and the decoder of its objects,
// with every value class allowed (the widest a connection ever allows).
#include "platform/ipc/XPCCoder.h"
#include "platform/objc/Exception.h"
#include "platform/plist/PlistCodec.h"

#include <cstddef>
#include <cstdint>

using namespace noctivar::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ipc::ClassSet allowed = ipc::valueClasses();
  try {
    PlistValue root = parsePlist(std::span(data, size));
    const auto* dict = root.get<PlistDictionary>();
    const auto* arguments = dict ? dict->get<PlistArray>("arguments") : nullptr;
    if (!arguments) return 0;
    auto fds = std::make_shared<ipc::FdList>();
    for (const PlistValue& coded : *arguments) (void)ipc::XPCDecoder::decodeRoot(coded, fds, allowed);
  } catch (const PlistError&) {
  } catch (const objc::Exception&) {
  }
  return 0;
}
