// The capture sink and the lazily built debug line.
#include "platform/log/Log.h"

#include <gtest/gtest.h>

using namespace noctivar::platform;

TEST(Log, CaptureSeesEveryCategoryAndLevel) {
  LogCapture log;
  Log::settings().error("decode a failed: b");
  Log::host().info("hello");
  Log::app().fault("bad");
  debugLog("dbg");
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"settings", LogLevel::error, "decode a failed: b"},
                                               {"host", LogLevel::info, "hello"},
                                               {"app", LogLevel::fault, "bad"},
                                               {"host", LogLevel::debug, "dbg"}}));
  EXPECT_TRUE(log.contains("host", "hello"));
  log.clear();
  EXPECT_TRUE(log.lines().empty());
}

TEST(Log, DebugMessageIsBuiltOnlyWhenWanted) {
  int built = 0;
  debugLog([&] {
    ++built;
    return std::string("x");
  });
  // Without a capture the default level (notice) leaves debug lines out.
  if (!Log::host().enabled(LogLevel::debug)) EXPECT_EQ(built, 0);
  LogCapture log;
  debugLog([&] {
    ++built;
    return std::string("y");
  });
  EXPECT_EQ(log.messages("host"), std::vector<std::string>{"y"});
}
