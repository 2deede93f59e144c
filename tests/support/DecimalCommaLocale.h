// Puts a decimal-comma numeric locale in force for the process, as a GUI toolkit does with the
// user's locale at start-up (de_DE writes 1.5 as "1,5"). The locale is compiled by localedef into a
// private folder (LOCPATH), so no system locale has to be installed; it is never skipped: when it
// cannot be made, the constructor throws and the test fails.
#pragma once

#include "tests/support/TempDir.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace noctivar::testing {

class DecimalCommaLocale {
public:
  DecimalCommaLocale() : dir_("comma-locale") {
    {
      std::ofstream source(dir_ / "comma.src");
      source << "comment_char %\nescape_char /\nLC_NUMERIC\ndecimal_point \"<U002C>\"\n"
                "thousands_sep \"<U002E>\"\ngrouping 3;3\nEND LC_NUMERIC\n";
    }
    // -c: the other categories are left out on purpose; numbers are what this is about.
    const std::string command = "localedef -c -i '" + (dir_ / "comma.src").string() + "' -f ANSI_X3.4-1968 '" +
                                (dir_ / "decimalcomma").string() + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    if (!std::setlocale(LC_NUMERIC, "decimalcomma"))
      throw std::runtime_error("cannot make a decimal-comma locale with localedef (libc-bin)");
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    if (std::string(text) != "1,5") throw std::runtime_error("the decimal-comma locale prints 1.5 as " + std::string(text));
  }
  ~DecimalCommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
  }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

private:
  TempDir dir_;
};

} // namespace noctivar::testing
