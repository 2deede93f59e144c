// Tests that need a D-Bus session bus or an X server skip without one when run by hand, and fail
// under scripts/test, which provides both and sets NOCTIVAR_REQUIRE_BUS / NOCTIVAR_REQUIRE_X: a
// missing bus or server must never turn the suite green without running them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define NOCTIVAR_REQUIRE(available, what, variable)                                         \
  do {                                                                                       \
    if (!(available)) {                                                                      \
      const char* required_ = std::getenv(variable);                                         \
      if (required_ && *required_) FAIL() << "no " << (what) << ", and " variable " is set"; \
      GTEST_SKIP() << "no " << (what);                                                       \
    }                                                                                        \
  } while (false)

#define NOCTIVAR_REQUIRE_BUS(available) NOCTIVAR_REQUIRE(available, "session bus", "NOCTIVAR_REQUIRE_BUS")
#define NOCTIVAR_REQUIRE_X(available) NOCTIVAR_REQUIRE(available, "X server", "NOCTIVAR_REQUIRE_X")
