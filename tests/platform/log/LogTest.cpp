// The capture sink and the lazily built debug line.
#include "platform/log/Log.h"
#include "platform/log/Quote.h"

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

// Text from outside reaches a line as at most 1 KB, cut between characters, with its full length.
TEST(Log, QuotedTextIsAtMost1KBCutBetweenCharacters) {
  const std::string e = "\xC3\xA9", moon = "\xF0\x9F\x8C\x99";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string kept; // what comes before the length note; the whole text when nothing is cut
    bool cut;
  } cases[] = {
      {"short", "hello", "hello", false},
      {"exactly 1 KB", std::string(1024, 'a'), std::string(1024, 'a'), false},
      {"one byte over", std::string(1025, 'a'), std::string(1024, 'a'), true},
      {"a 2-byte character across the cut", std::string(1023, 'a') + repeat(e, 10), std::string(1023, 'a'), true},
      {"a 2-byte character ending at the cut", std::string(1022, 'a') + repeat(e, 10), std::string(1022, 'a') + e, true},
      {"a 4-byte character across the cut", std::string(1021, 'a') + repeat(moon, 10), std::string(1021, 'a'), true},
      {"120 MB", std::string(120u << 20, 'x'), std::string(1024, 'x'), true},
  };
  for (const Case& c : cases) {
    const std::string q = noctivar::platform::quoted(c.text);
    if (!c.cut) {
      EXPECT_EQ(q, c.text) << c.name;
      continue;
    }
    EXPECT_EQ(q, c.kept + "… (" + std::to_string(c.text.size()) + " bytes)") << c.name;
  }
}

// A quoted text cannot forge a line, steer the terminal or turn a line round.
TEST(Log, QuotedTextEscapesControlAndBidiCharacters) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"pipes\nnext", "pipes\\x0Anext"},
      {"a\x1b[2Jb\x7f", "a\\x1B[2Jb\\x7F"},
      {"evil\u202Egnp.exe", "evil\\u{202E}gnp.exe"},
      {"\u2066x\u2069\u200F\u061C", "\\u{2066}x\\u{2069}\\u{200F}\\u{061C}"},
      {"\xC2\x85", "\\u{0085}"},                         // C1 next-line
      {"caf\xC3\xA9 \xF0\x9F\x8C\x99 \xE2\x80\x94", "caf\xC3\xA9 \xF0\x9F\x8C\x99 \xE2\x80\x94"}, // kept as they are
      {"\xFF\xE2\x80", "\xFF\xE2\x80"},                  // stray bytes pass as bytes
  };
  for (const auto& c : cases) EXPECT_EQ(noctivar::platform::quoted(c.text), c.shown) << c.shown;
}
