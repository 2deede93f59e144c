// The wallpaper host's request objects as the host reads them: the identifier's and the request's
// descriptions and the destination's values all come from the peer.
#include "extension/host/RequestParsing.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace noctivar;
using platform::ReflectChild;
using platform::ReflectRecord;

namespace {

// Reads one double from the front and moves past it. With fewer than eight bytes left it returns 0
// and consumes nothing, so short inputs still run with zero values.
double take(const std::uint8_t*& data, std::size_t& size) {
  double d = 0;
  if (size >= sizeof d) {
    std::memcpy(&d, data, sizeof d);
    data += sizeof d;
    size -= sizeof d;
  }
  return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The three doubles take the first 24 bytes in this order, the display number the next 4, and
  // every byte after that becomes `text`.
  const double width = take(data, size), height = take(data, size), scale = take(data, size);
  uint32_t display = 0;
  if (size >= sizeof display) {
    std::memcpy(&display, data, sizeof display);
    data += sizeof display;
    size -= sizeof display;
  }
  // The rest of the input, zero bytes included, is one string. It serves as the identifier's
  // value, the request's description and the text that `scrape` searches.
  const std::string text(reinterpret_cast<const char*>(data), size);

  auto destination = std::make_shared<ReflectRecord>(
      "Destination", std::vector<ReflectChild>{{"size", platform::ReflectSize{width, height}},
                                               {"scaleFactor", scale},
                                               {"directDisplayID", display}});
  // `isPreview` follows the parity of the remaining length, so both values are reached without
  // spending an input byte on it.
  auto inner = std::make_shared<ReflectRecord>(
      "Request", std::vector<ReflectChild>{{"isPreview", size % 2 == 0}, {"destination", destination}}, false, text);
  // The request and identifier records nest their payloads under "value", as the host reads them.
  ReflectRecord request("WallpaperRequest", {{"value", inner}}, true);
  ReflectRecord identifier("WallpaperID", {{"value", text}}, true);

  (void)extension::wallpaperID(&identifier);
  (void)extension::extractRequestContext(&request);
  (void)extension::extractDestination(&request);
  (void)extension::scrape(text, "presentationMode");
  // Each failure is a crash; the return value carries nothing.
  return 0;
}
