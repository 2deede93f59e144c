// Property lists, binary and XML, as the kit's store reader and the connections parse them.
#include "platform/plist/PlistCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace noctivar::platform;

namespace {

// Real stores and messages hold a few hundred values, so only lists of about that size are written
// back, which keeps each run short; every list is still parsed whole.
constexpr std::size_t maxNodesWrittenBack = 10000;
constexpr std::size_t maxBytesWrittenBack = 1 << 20;

// Visits every node of a parsed list with the bytes of strings, keys and data it holds itself,
// until `visit` answers false.
template <typename Visit>
void walk(const PlistValue& root, Visit visit) {
  std::vector<const PlistValue*> pending{&root};
  while (!pending.empty()) {
    const PlistValue* v = pending.back();
    pending.pop_back();
    std::uint64_t bytes = 0;
    if (const auto* s = v->get<std::string>()) bytes += s->size();
    if (const auto* d = v->get<Bytes>()) bytes += d->size();
    if (const auto* a = v->get<PlistArray>())
      for (const PlistValue& item : *a) pending.push_back(&item);
    if (const auto* d = v->get<PlistDictionary>())
      for (const auto& [key, item] : *d) {
        bytes += key.size();
        pending.push_back(&item);
      }
    if (!visit(bytes)) return;
  }
}

bool smallEnoughToWriteBack(const PlistValue& root) {
  std::size_t nodes = 0;
  std::uint64_t bytes = 0;
  bool small = true;
  walk(root, [&](std::uint64_t held) {
    bytes += held;
    small = ++nodes <= maxNodesWrittenBack && bytes <= maxBytesWrittenBack;
    return small;
  });
  return small;
}

// The bytes of strings, keys and data that a parsed list holds.
std::uint64_t builtBytes(const PlistValue& root) {
  std::uint64_t bytes = 0;
  walk(root, [&](std::uint64_t held) {
    bytes += held;
    return true;
  });
  return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    PlistValue value = parsePlist(std::span(data, size));
    // A binary list is never measured at less than it builds: the decode budgets rest on it. (It
    // may be more: a key given twice is kept once.)
    if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0) {
      const PlistSize measured = measurePlist(std::span(data, size));
      if (measured.objects < objectCount(value) || measured.bytes < builtBytes(value)) std::abort();
    }
    if (!smallEnoughToWriteBack(value)) return 0;
    Bytes again = toBinaryPlist(value);
    (void)parsePlist(again);
  } catch (const PlistError&) {
  }
  return 0;
}
