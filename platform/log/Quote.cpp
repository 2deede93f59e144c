#include "platform/log/Quote.h"

namespace noctivar::platform {

std::string quoted(std::string_view text) {
  if (text.size() <= maxQuotedBytes) return std::string(text);
  std::size_t cut = maxQuotedBytes;
  // Back to the start of the character that crosses the cut: never half a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "… (" + std::to_string(text.size()) + " bytes)";
}

} // namespace noctivar::platform
