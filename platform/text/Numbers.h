// Numbers read from and written as text the same way whatever the process's C locale says: a GUI
// toolkit sets the user's locale at start-up, and under a decimal-comma locale strtod stops at the
// "." of "1.5" and printf writes "1,5".
#pragma once

#include <clocale>
#include <optional>
#include <string>
#include <string_view>

namespace noctivar::platform {

// The whole of `text` as a floating-point number with strtod's grammar in the "C" locale (leading
// space, sign, decimal or hexadecimal digits, exponent, "inf", "nan"); nothing when any character is
// left over or nothing is a number.
std::optional<double> parseDecimal(std::string_view text);

// printf's "%.<decimals>f" of `value` in the "C" locale.
std::string formatFixed(double value, int decimals);
// printf's "%.<precision>g" of `value` in the "C" locale.
std::string formatGeneral(double value, int precision);

// While alive, printf-family calls of this thread format and parse numbers in the "C" locale.
class CNumericScope {
public:
  CNumericScope();
  ~CNumericScope();
  CNumericScope(const CNumericScope&) = delete;
  CNumericScope& operator=(const CNumericScope&) = delete;

private:
  locale_t previous_;
};

} // namespace noctivar::platform
