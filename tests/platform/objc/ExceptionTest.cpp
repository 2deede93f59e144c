/*
 * Tests that an exception carries a name, an optional reason and a call stack, and that an
 * exception escaping a thread reaches the installed uncaught handler before the process ends.
 */
#include "platform/objc/Exception.h"

#include <gtest/gtest.h>
#include <thread>

using namespace noctivar::platform::objc;

TEST(ExceptionTest, CarriesNameReasonAndCallStack) {
  try {
    Exception::raise("NSRangeException", "index 3 beyond bounds");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "NSRangeException");
    EXPECT_EQ(e.reason(), "index 3 beyond bounds");
    // what() joins the name and the reason with ": ".
    EXPECT_STREQ(e.what(), "NSRangeException: index 3 beyond bounds");
    EXPECT_FALSE(e.callStackSymbols().empty());
  }
  Exception bare("Bare", std::nullopt, {"a", "b"});
  EXPECT_FALSE(bare.reason());
  EXPECT_EQ(bare.callStackSymbols().size(), 2u);
}

namespace {
void writeToStderr(const Exception& e) { fprintf(stderr, "handled %s\n", e.name().c_str()); }
} // namespace

TEST(ExceptionDeathTest, UncaughtExceptionReachesTheHandlerBeforeTheProcessEnds) {
  // The block runs in a child process, and the child's stderr must contain what the handler
  // printed.
  EXPECT_DEATH(
      {
        setUncaughtExceptionHandler(&writeToStderr);
        std::thread([] { Exception::raise("Escaped", "nobody caught it"); }).join();
      },
      "handled Escaped");
  EXPECT_EQ(getUncaughtExceptionHandler(), nullptr); // the death test ran in a child
}
