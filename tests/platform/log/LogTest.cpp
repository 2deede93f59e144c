// The capture sink and the lazily built debug line.
#include "platform/log/Log.h"
#include "platform/log/Quote.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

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
  if (!Log::host().enabled(LogLevel::debug)) { EXPECT_EQ(built, 0); }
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
      {"one\u2028two\u2029three", "one\\u{2028}two\\u{2029}three"}, // line and paragraph separators
      {"caf\xC3\xA9 \xF0\x9F\x8C\x99 \xE2\x80\x94", "caf\xC3\xA9 \xF0\x9F\x8C\x99 \xE2\x80\x94"}, // kept as they are
      {"\xFF\xE2\x80", "\xFF\xE2\x80"},                  // stray bytes pass as bytes
  };
  for (const auto& c : cases) EXPECT_EQ(noctivar::platform::quoted(c.text), c.shown) << c.shown;
}

// Whoever logs it, a text from outside cannot begin a line of its own; a call stack still runs over
// indented lines.
TEST(Log, NoMessageBeginsALineOfItsOwn) {
  struct Case {
    std::string message, written;
  } cases[] = {
      {"xpc: unknown request poke:\n[com.noctivar:host] fault: FORGED LINE",
       "xpc: unknown request poke:\\x0A[com.noctivar:host] fault: FORGED LINE"},
      {"a\r[com.noctivar:host] fault: x", "a\\x0D[com.noctivar:host] fault: x"},
      {"caught E in f: r\n    frame0\n    frame1", "caught E in f: r\n    frame0\n    frame1"},
      {"three blanks\n   x", "three blanks\\x0A   x"},
      {"stack\n    \x1b[2Jframe \u202Eevil", "stack\n    \\x1B[2Jframe \\u{202E}evil"},
      {"ends in a break\n", "ends in a break\\x0A"},
      {"caf\xC3\xA9 \xF0\x9F\x8C\x99", "caf\xC3\xA9 \xF0\x9F\x8C\x99"},
  };
  LogCapture log;
  for (const Case& c : cases) Log::host().error(c.message);
  ASSERT_EQ(log.lines().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(log.lines()[i].message, cases[i].written) << i;
  // A quoted text is not escaped twice.
  log.clear();
  Log::host().error("xpc: unknown request " + quoted("poke:\n"));
  EXPECT_EQ(log.messages("host"), std::vector<std::string>{"xpc: unknown request poke:\\x0A"});
}

namespace {
// A clock for the repeat limit: the log's own thread reads it too.
struct FakeTime {
  std::atomic<std::chrono::steady_clock::rep> ticks{std::chrono::steady_clock::duration(std::chrono::hours(1)).count()};
  std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks.load())); }
  void advance(double seconds) {
    ticks += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)).count();
  }
};

// The count in "... repeated N times" or "log: N lines [peers caused] not written", else 0.
uint64_t countIn(const std::string& message) {
  static const std::regex counted(R"( \.\.\. repeated (\d+) times$|^log: (\d+) lines (?:peers caused )?not written)");
  std::smatch m;
  if (!std::regex_search(message, m, counted)) return 0;
  return std::stoull(m[1].matched ? m[1].str() : m[2].str());
}
} // namespace

// A failure repeated thousands of times a second reaches the log five times a second, and once as
// a count; lines of other categories, levels or wording keep their own budget.
TEST(Log, RepeatedLinesAreCountedAndSummarised) {
  FakeTime time;
  LogCapture log;
  log.limitRepeats([&] { return time.now(); });
  const std::string tail = "value of class 'X' is not allowed; allowed classes are {" + std::string(1000, 'c') + "}";
  for (int i = 0; i < 1000; ++i) Log::host().error("xpc: cannot decode " + std::to_string(i) + ": " + tail);
  for (int i = 0; i < 7; ++i) Log::settings().error("decode settings.json failed " + std::to_string(i));
  Log::host().info("xpc: cannot decode 1: " + tail); // another level
  Log::host().error("hosted windows: 1");            // another wording
  time.advance(0.9);
  Log::host().error("xpc: cannot decode 1001: " + tail);
  EXPECT_EQ(log.lines().size(), 5u + 5u + 2u);

  time.advance(0.2); // the first second is over: its count comes before the next line of the shape
  Log::host().error("xpc: cannot decode 1002: " + tail);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 12u + 3u);
  EXPECT_EQ(lines.back().message, "xpc: cannot decode 1002: " + tail);
  // Both shapes whose second is over are counted, in either order, before that line.
  for (std::size_t i : {12u, 13u}) {
    const LogLine& summary = lines[i];
    EXPECT_EQ(summary.level, LogLevel::error);
    if (summary.category == "settings") {
      EXPECT_EQ(summary.message, "decode settings.json failed 6 ... repeated 2 times");
      continue;
    }
    EXPECT_EQ(summary.category, "host");
    EXPECT_TRUE(summary.message.starts_with("xpc: cannot decode 1001: value of class 'X'")) << summary.message;
    EXPECT_TRUE(summary.message.ends_with("c… ... repeated 996 times")) << summary.message;
    EXPECT_LT(summary.message.size(), 200u);
  }
  EXPECT_NE(lines[12].category, lines[13].category);

  // A flood of lines that differ early shares one budget once 64 shapes are followed.
  time.advance(5);
  log.clear();
  for (int i = 0; i < 1000; ++i) {
    std::string word;
    for (int n = i; word.size() < 3; n /= 26) word += static_cast<char>('a' + n % 26);
    Log::host().error(word + ": peer text");
  }
  EXPECT_LE(log.lines().size(), 64u + 5u);
}

// A count held back is written within a second or two even when no later line comes.
TEST(Log, AHeldCountIsWrittenWithoutALaterLine) {
  FakeTime time;
  LogCapture log;
  log.limitRepeats([&] { return time.now(); });
  for (int i = 0; i < 12; ++i) Log::host().error("xpc: unknown request poke");
  ASSERT_EQ(log.lines().size(), 5u);
  time.advance(1.1);
  EXPECT_TRUE(noctivar::testing::waitUntil([&] { return log.lines().size() == 6; }, std::chrono::seconds(30)));
  EXPECT_EQ(log.lines().back().message, "xpc: unknown request poke ... repeated 7 times");
}

// Peers that vary their lines over many shapes make each category write at most 300 lines and
// 32 KB a minute; every line logged is written, counted as repeated, or counted as not written.
TEST(Log, AFloodOfManyShapesIsBoundedPerMinute) {
  FakeTime time;
  LogCapture log;
  log.limitRepeats([&] { return time.now(); });
  Log::settings().error("decode settings.json failed"); // another category keeps its own minute
  uint64_t logged = 0;
  for (int step = 0; step < 1200; ++step) { // a minute, 64 shapes of 250-byte lines every 50 ms
    for (int shape = 0; shape < 64; ++shape) {
      std::string text = "xpc: unknown request " + std::string(1, static_cast<char>('a' + shape / 8)) +
                         static_cast<char>('a' + shape % 8) + std::to_string(step);
      Log::host().error(text + std::string(250 - text.size(), 'x'));
      ++logged;
    }
    time.advance(0.05);
  }
  uint64_t bytes = 0, written = 0;
  for (const LogLine& line : log.lines())
    if (line.category == "host") bytes += line.message.size(), ++written;
  EXPECT_LE(written, 300u);
  EXPECT_LE(bytes, 32u << 10);
  EXPECT_GT(bytes, 16u << 10);

  // Once the minute is over, what was held back is counted without a later line.
  time.advance(1);
  const auto counted = [&] {
    uint64_t n = 0;
    for (const LogLine& line : log.lines())
      if (line.category == "host") n += countIn(line.message) + (countIn(line.message) == 0 ? 1 : 0);
    return n;
  };
  EXPECT_TRUE(noctivar::testing::waitUntil([&] { return counted() == logged; }, std::chrono::seconds(30)))
      << counted() << " of " << logged << " lines written or counted";
  const auto lines = log.lines();
  const auto budget = std::find_if(lines.begin(), lines.end(), [](const LogLine& l) { return l.message.starts_with("log: "); });
  ASSERT_NE(budget, lines.end());
  EXPECT_EQ(budget->category, "host");
  EXPECT_EQ(budget->level, LogLevel::error);
  EXPECT_TRUE(std::regex_match(budget->message, std::regex(R"(log: \d+ lines not written: over the budget of 300 lines and 32 KB a minute)")))
      << budget->message;
  EXPECT_TRUE(log.contains("settings", "decode settings.json failed"));

  // The next minute has a budget of its own.
  log.clear();
  Log::host().error("hosted windows: 1");
  EXPECT_EQ(log.messages("host"), std::vector<std::string>{"hosted windows: 1"});
}

// A flood of lines peers cause, in many shapes and over the whole minute, leaves the process every
// one of its own lines; the peers' lines keep to their own budget, and each is written or counted.
TEST(Log, AFloodOfPeerLinesLeavesTheProcessItsOwnLines) {
  FakeTime time;
  LogCapture log;
  log.limitRepeats([&] { return time.now(); });
  std::vector<std::string> own;
  uint64_t flooded = 0;
  for (int step = 0; step < 2400; ++step) { // a minute of 40 short unknown selectors a second
    std::string selector;
    for (int n = step * 7919; selector.size() < 6; n /= 26) selector += static_cast<char>('a' + n % 26);
    Log::host().peerCaused().error("xpc: unknown request " + selector + ":");
    ++flooded;
    if (step % 160 == 80) { // 15 of the process's own, one every 4 s, in shapes of their own
      own.push_back(std::string(1, static_cast<char>('A' + own.size())) + " renderer cannot start: Too many open files");
      (own.size() % 5 == 0 ? Log::host().fault(own.back()) : Log::host().error(own.back()));
    }
    time.advance(0.025);
  }
  ASSERT_EQ(own.size(), 15u);
  uint64_t peerLines = 0, peerBytes = 0;
  std::vector<std::string> ownWritten;
  for (const LogLine& line : log.lines()) {
    if (!line.peerCaused) {
      ownWritten.push_back(line.message);
      continue;
    }
    ++peerLines;
    peerBytes += line.message.size();
  }
  EXPECT_EQ(ownWritten, own);
  EXPECT_LE(peerLines, 300u);
  EXPECT_LE(peerBytes, 32u << 10);

  time.advance(1); // the minute is over: the peers' count is written without a later line
  const auto counted = [&] {
    uint64_t n = 0;
    for (const LogLine& line : log.lines())
      if (line.peerCaused) n += countIn(line.message) + (countIn(line.message) == 0 ? 1 : 0);
    return n;
  };
  EXPECT_TRUE(noctivar::testing::waitUntil([&] { return counted() == flooded; }, std::chrono::seconds(30)))
      << counted() << " of " << flooded << " peer lines written or counted";
  const auto lines = log.lines();
  const auto budget = std::find_if(lines.begin(), lines.end(), [](const LogLine& l) { return l.message.starts_with("log: "); });
  ASSERT_NE(budget, lines.end());
  EXPECT_TRUE(budget->peerCaused);
  EXPECT_TRUE(std::regex_match(budget->message, std::regex(R"(log: \d+ lines peers caused not written: over their budget of 300 lines and 32 KB a minute)")))
      << budget->message;
}

// While a thread serves a peer every line it says, of every category and level, is the peers': a
// flood of them spends the peers' minute and leaves the process its own. A scope of the process's
// own inside one, and the end of the scope, give the thread its own lines back.
TEST(Log, EveryLineSaidServingAPeerIsThePeers) {
  FakeTime time;
  LogCapture log;
  log.limitRepeats([&] { return time.now(); });
  {
    Log::PeerScope serving;
    EXPECT_TRUE(Log::servingPeer());
    for (int shape = 0; shape < 64; ++shape) // 320 lines, past a category's minute
      for (int n = 0; n < 5; ++n)
        Log::engine().error(std::string("renderer ") + static_cast<char>('a' + shape / 8) + static_cast<char>('a' + shape % 8) +
                            ": cannot start: " + std::to_string(n));
    Log::host().notice("hosted windows: 2");
    {
      Log::PeerScope own(false);
      Log::engine().error("gpu: no device: own inside");
    }
    Log::settings().fault("decode settings.json failed");
  }
  EXPECT_FALSE(Log::servingPeer());
  Log::engine().error("gpu: no device: own after");

  std::vector<std::string> own;
  uint64_t peerEngine = 0;
  for (const LogLine& line : log.lines()) {
    if (!line.peerCaused) own.push_back(line.message);
    else if (line.category == "engine") ++peerEngine;
  }
  EXPECT_EQ(own, (std::vector<std::string>{"gpu: no device: own inside", "gpu: no device: own after"}));
  EXPECT_EQ(peerEngine, 300u) << "the peers' minute, not the process's";
  EXPECT_TRUE(log.contains("host", "hosted windows: 2"));
  EXPECT_TRUE(log.contains("settings", "decode settings.json failed"));
}
