/*
 * Splits UTF-8 text into grapheme clusters and upper-cases it, with a byte loop for pure ASCII and
 * ICU for everything else. Both functions test isAscii first, so ASCII input never reaches ICU.
 */
#include "engine/gfx2d/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace noctivar::gfx2d {

// Any byte with the high bit set belongs to a multibyte sequence or is invalid, and sends the text
// to ICU; empty text counts as ASCII.
bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::vector<std::string> graphemes(std::string_view text) {
  std::vector<std::string> out;
  if (isAscii(text)) {
    // "\r\n" is one cluster; every other ASCII character is its own.
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        out.emplace_back("\r\n");
        ++i;
      } else {
        out.emplace_back(1, text[i]);
      }
    }
    return out;
  }
  // ICU works in UTF-16, so break positions are offsets into u, and each cluster is cut from u and
  // converted back to UTF-8.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator the text falls back to one string per byte.
  if (U_FAILURE(status) || !it) {
    for (char c : text) out.emplace_back(1, c);
    return out;
  }
  it->setText(u);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string s;
    u.tempSubStringBetween(start, end).toUTF8String(s);
    out.push_back(std::move(s));
  }
  return out;
}

std::string upperCased(std::string_view text) {
  if (isAscii(text)) {
    std::string s(text);
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string s;
  u.toUTF8String(s);
  return s;
}

} // namespace noctivar::gfx2d
