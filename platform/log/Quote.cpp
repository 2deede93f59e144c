#include "platform/log/Quote.h"

#include <cstdint>
#include <cstdio>

namespace noctivar::platform {

namespace {

// The code point of the UTF-8 sequence at `text[i]` and its length; a stray byte is itself.
std::pair<uint32_t, std::size_t> decode(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (i + length > text.size()) return {lead, 1};
  uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {lead, 1};
    point = point << 6 | (byte(i + k) & 0x3F);
  }
  return {point, length};
}

bool reordersText(uint32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// U+2028 and U+2029 end a line for many viewers, as a line feed does.
bool breaksLine(uint32_t c) { return c == 0x2028 || c == 0x2029; }

bool needsEscape(uint32_t point, std::size_t length) {
  if (length == 1) return point < 0x20 || point == 0x7F;
  return (point >= 0x80 && point < 0xA0) || breaksLine(point) || reordersText(point);
}

// With `indentedBreaks`, a line break that opens a line of four blanks is kept.
std::string escaped(std::string_view text, bool indentedBreaks = false) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto [point, length] = decode(text, i);
    char escape[16];
    if (!needsEscape(point, length) || (indentedBreaks && point == '\n' && text.substr(i + 1, 4) == "    ")) {
      out.append(text.substr(i, length));
    } else if (length == 1) {
      std::snprintf(escape, sizeof escape, "\\x%02X", point);
      out += escape;
    } else {
      std::snprintf(escape, sizeof escape, "\\u{%04X}", point);
      out += escape;
    }
    i += length;
  }
  return out;
}

} // namespace

bool holdsControlOrBidi(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto [point, length] = decode(text, i);
    if (needsEscape(point, length)) return true;
    i += length;
  }
  return false;
}

std::string loggable(std::string_view message) {
  return holdsControlOrBidi(message) ? escaped(message, true) : std::string(message);
}

std::string quoted(std::string_view text) {
  if (text.size() <= maxQuotedBytes) return escaped(text);
  std::size_t cut = maxQuotedBytes;
  // Back to the start of the character that crosses the cut: never half a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return escaped(text.substr(0, cut)) + "… (" + std::to_string(text.size()) + " bytes)";
}

} // namespace noctivar::platform
