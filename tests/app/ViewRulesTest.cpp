// Rules behind the windows that need no display: the full-screen preview's end rule and seeds, the
// About and Acknowledgements texts, and the status lines of the detail pane and the panel.
#include "app/Acknowledgements.h"
#include "app/ViewTexts.h"
#include "app/preview/FullscreenSession.h"
#include "engine/SceneRandom.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace noctivar::app;
namespace nt = noctivar::testing;
using E = FullscreenSession::Event;

// Each row starts a fresh session on one screen with the pointer at (100, 100) at time 50, then
// asks whether an event at an offset and a number of seconds later ends it. Key and button presses
// end it at once. A mouse move counts only from the first second on, and only beyond 12 points of
// straight-line distance. For example, (9, 9) lies sqrt(81 + 81) ≈ 12.73 points away and ends it,
// while (12, 0) is not past the limit and does not.
TEST(FullscreenSession, EndRuleByEventTimeAndDistance) {
  struct Row {
    E event;
    double dx, dy, after;
    bool ends;
  };
  const Row rows[] = {
      {E::keyDown, 0, 0, 0.1, true},         {E::leftMouseDown, 0, 0, 0.1, true},
      {E::rightMouseDown, 0, 0, 0.0, true},  {E::mouseMoved, 500, 500, 0.5, false}, // not armed yet
      {E::mouseMoved, 500, 0, 1.0, false},   // armed only after the first second
      {E::mouseMoved, 12, 0, 2.0, false},    // exactly 12 points
      {E::mouseMoved, 12.01, 0, 2.0, true},  {E::mouseMoved, 9, 9, 2.0, true}, // 12.7 diagonally
  };
  // A new session for every row, so one row's start time and pointer cannot carry over into the
  // next.
  for (const auto& r : rows) {
    FullscreenSession s;
    ASSERT_TRUE(s.start(1, {100, 100}, 50));
    EXPECT_EQ(s.ends(r.event, {100 + r.dx, 100 + r.dy}, 50 + r.after), r.ends)
        << int(r.event) << " " << r.dx << "," << r.dy << " at " << r.after;
  }
}

// With zero screens, start fails and leaves nothing running, so ends reports false and stop has
// nothing to undo. After a two-screen start, stop returns true exactly once.
TEST(FullscreenSession, NoScreensStartsNothingAndStopOnlyUndoesARun) {
  FullscreenSession s;
  EXPECT_FALSE(s.start(0, {}, 0));
  EXPECT_FALSE(s.running());
  EXPECT_FALSE(s.ends(E::keyDown, {}, 10));
  EXPECT_FALSE(s.stop());
  ASSERT_TRUE(s.start(2, {}, 0));
  EXPECT_TRUE(s.stop());
  EXPECT_FALSE(s.stop());
}

// The expected seeds are the first three draws of a SceneRandom seeded with 42. With the flag set,
// both screens share the first draw. Without it, the first draw is skipped and the screens take
// draws two and three in turn. A screen count of zero gives no seeds.
TEST(FullscreenSession, SeedsPerScreen) {
  noctivar::engine::SceneRandom r(42);
  const uint64_t first = r.next(), second = r.next(), third = r.next();
  EXPECT_EQ(FullscreenSession::seeds(42, 2, true), (std::vector<uint64_t>{first, first}));
  EXPECT_EQ(FullscreenSession::seeds(42, 2, false), (std::vector<uint64_t>{second, third}));
  EXPECT_TRUE(FullscreenSession::seeds(42, 0, false).empty());
}

// A missing version or build number is shown as "?" in its own slot, so the text keeps the same
// shape.
TEST(Acknowledgements, VersionText) {
  EXPECT_EQ(Acknowledgements::versionText("2.1", "37"), "Version 2.1 (37)");
  EXPECT_EQ(Acknowledgements::versionText("2.1", std::nullopt), "Version 2.1 (?)");
  EXPECT_EQ(Acknowledgements::versionText(std::nullopt, std::nullopt), "Version ? (?)");
}

// The directory mixes files with different case and extensions, a file whose contents are not
// valid UTF-8, and a directory, so that the listing's filter, ordering and titles can all be
// checked against one set of ids.
TEST(Acknowledgements, ListsTxtFilesInCodePointOrderWithHeadings) {
  nt::TempDir tmp("noctivar-acks");
  for (const char* name : {"b.txt", "A.txt", "a.txt", "Hovren-LICENSE.txt", "zlib.txt", "notes.md", "UP.TXT"})
    std::ofstream(tmp / name) << name;
  // Opened in binary mode so the raw bytes reach the file untranslated.
  std::ofstream(tmp / "bad.txt", std::ios::binary) << "ok \xFF\xFE";
  std::filesystem::create_directory(tmp / "dir.txt.d");
  auto entries = Acknowledgements::entries(tmp.path());
  std::vector<std::string> ids, titles;
  for (const auto& e : entries) {
    ids.push_back(e.id);
    titles.push_back(e.title);
  }
  // Code-point order puts upper-case letters before lower-case ones, so "A" and "Hovren-LICENSE"
  // come before "a". "UP.TXT" and "notes.md" are absent, so only a lower-case ".txt" extension is
  // listed, and each id is the file name without it.
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "Hovren-LICENSE", "a", "b", "bad", "zlib"}));
  // The Hovren entry gets a descriptive title instead of its id. The Mossplate case below shows
  // that another "-LICENSE" id only loses that suffix.
  EXPECT_EQ(titles[1], "Hovren (engine base)");
  EXPECT_EQ(titles[5], "zlib");
  EXPECT_EQ(entries[0].text, "A.txt");
  EXPECT_EQ(entries[4].text, ""); // not valid UTF-8
  EXPECT_EQ(Acknowledgements::title("Mossplate-LICENSE"), "Mossplate");
  EXPECT_TRUE(Acknowledgements::entries(tmp / "missing").empty());
}

// Each row pairs an install status and whether NOCTIVAR is the current screensaver (ss) and
// wallpaper (wp) with the style and text expected. An idle status shows nothing when neither use
// is ours and names the uses otherwise. The working row has both flags set yet shows only its own
// text, so a running install wins over the flags. A failed install prefixes its message with a
// fixed sentence.
TEST(ViewTexts, DetailStatusLine) {
  using S = ViewTexts::DetailStatus::Style;
  struct Row {
    InstallStatus status;
    bool ss, wp;
    ViewTexts::DetailStatus expected;
  };
  const Row rows[] = {
      {InstallStatus::idle(), false, false, {S::none, ""}},
      {InstallStatus::idle(), true, true, {S::current, "NOCTIVAR is your current screensaver and wallpaper."}},
      {InstallStatus::idle(), true, false, {S::current, "NOCTIVAR is your current screensaver."}},
      {InstallStatus::idle(), false, true, {S::current, "NOCTIVAR is your current wallpaper."}},
      {InstallStatus::working(), true, true, {S::working, "Updating system settings\u2026"}},
      {InstallStatus::done("Orbs is now your wallpaper."), false, true, {S::done, "Orbs is now your wallpaper."}},
      {InstallStatus::failed("no store"), false, false, {S::failed, "Couldn't set the screensaver: no store"}},
  };
  for (const auto& r : rows) EXPECT_EQ(ViewTexts::detailStatus(r.status, r.ss, r.wp), r.expected) << r.expected.text;
}

// The first argument switches to shuffle, which replaces the scene name with "Shuffle". The last
// two are the screensaver and wallpaper uses: they are joined with " + " when both hold, and "not
// active" is shown when neither does. inPlaylist accepts only members of a non-empty enabled list.
TEST(ViewTexts, PanelStatusLineAndPlaylist) {
  EXPECT_EQ(ViewTexts::panelStatusLine(false, "Orbs", false, false), "Orbs \u00B7 not active");
  EXPECT_EQ(ViewTexts::panelStatusLine(false, "Orbs", false, true), "Orbs \u00B7 wallpaper");
  EXPECT_EQ(ViewTexts::panelStatusLine(true, "Orbs", true, false), "Shuffle \u00B7 screensaver");
  EXPECT_EQ(ViewTexts::panelStatusLine(true, "Orbs", true, true), "Shuffle \u00B7 screensaver + wallpaper");
  noctivar::engine::AppSettings s;
  EXPECT_TRUE(ViewTexts::inPlaylist(s, "orbs")); // empty: every scene
  s.enabledSceneIDs = {"pipes"};
  EXPECT_FALSE(ViewTexts::inPlaylist(s, "orbs"));
  EXPECT_TRUE(ViewTexts::inPlaylist(s, "pipes"));
  EXPECT_EQ(ViewTexts::credit("NOCTIVAR", "1.0"), "by NOCTIVAR \u00B7 v1.0");
}

// cutToLength counts user-perceived characters (grapheme clusters), not bytes or code points. It
// returns nullopt when the text already fits and the first maxLength clusters otherwise. A
// zero-width-joiner family counts as one character and each pair of regional indicators as one
// flag. A zero limit cuts non-empty text to "" but leaves empty text alone.
TEST(ViewTexts, TextIsCutToItsFirstUserPerceivedCharacters) {
  struct Row {
    const char* text;
    int maxLength;
    std::optional<std::string> cut;
  };
  const Row rows[] = {
      {"HELLO", 5, std::nullopt},                     // at the limit: left alone
      {"HELLO!", 5, "HELLO"},
      {"e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301"}, // a combining accent stays with its letter
      {"\u00E9t\u00E9", 3, std::nullopt},             // 5 bytes, 3 characters
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467x", 1, "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 1, "\U0001F1E9\U0001F1EA"}, // flags pair up
      {"abc", 0, ""},
      {"", 0, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(ViewTexts::cutToLength(r.text, r.maxLength), r.cut) << r.text;
}
