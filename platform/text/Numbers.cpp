/*
 * Parses and formats numbers through one "C" locale object made on first use: strtod_l takes it
 * directly, to_chars ignores locales, and CNumericScope installs it as the thread's locale until
 * it is destroyed.
 */
#include "platform/text/Numbers.h"

#include <charconv>
#include <cstdlib>
#include <locale.h>
#include <system_error>

namespace noctivar::platform {

namespace {

locale_t cLocale() {
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

std::string format(double value, std::chars_format style, int precision) {
  char buffer[400]; // "%.0f" of the largest double is 309 digits
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, style, precision);
  // A result that does not fit the buffer gives an empty string.
  if (ec != std::errc()) return {};
  return std::string(buffer, end);
}

} // namespace

std::optional<double> parseDecimal(std::string_view text) {
  const std::string copy(text); // strtod needs the terminating zero
  if (copy.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = ::strtod_l(copy.c_str(), &end, cLocale());
  // Nothing parsed, or any character left over, gives nothing: "1.5x" fails, and so does an
  // embedded zero byte, where strtod stops early.
  if (end == copy.c_str() || end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::string formatFixed(double value, int decimals) { return format(value, std::chars_format::fixed, decimals); }

std::string formatGeneral(double value, int precision) {
  return format(value, std::chars_format::general, precision);
}

CNumericScope::CNumericScope() : previous_(::uselocale(cLocale())) {}
CNumericScope::~CNumericScope() { ::uselocale(previous_); }

} // namespace noctivar::platform
