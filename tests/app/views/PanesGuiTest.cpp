// The settings pane and the tray panel under an X server: each control's model call and the save it
// schedules, the two presence switches, scrolling when the content is taller than the screen, and
// opening a pane writing nothing back.
#include "app/ViewTexts.h"
#include "app/views/AppWindows.h"
#include "app/views/GeneralSettingsView.h"
#include "app/views/MenuBarPanel.h"
#include "app/views/ViewKit.h"
#include "tests/app/views/GuiFixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

using namespace noctivar;
using namespace noctivar::views;
namespace nt = noctivar::testing;
using Target = app::ScreensaverInstaller::Target;

namespace {

// Collects the scene ids in catalogue order. The panel tests index its rows by this order, so
// ids[0] and ids[1] are the first and second rows, and the playlist expectations compare whole
// vectors against it.
std::vector<std::string> catalogueIDs() {
  std::vector<std::string> ids;
  for (const auto& type : scenes::catalogue()) ids.push_back(type.descriptor().id);
  return ids;
}

// Takes the vector by value, so the caller's list stays untouched. std::erase drops every copy of
// the id and keeps the order of the rest. An id that is absent leaves the list as it was, so the
// comparisons below fail rather than pass by accident.
std::vector<std::string> without(std::vector<std::string> ids, const std::string& id) {
  std::erase(ids, id);
  return ids;
}

// True when `w` lies wholly inside its window's rectangle and shows.
bool onScreen(QWidget* w) {
  // A widget that is not visible fails at once. The check then maps its top-left corner into
  // window coordinates and needs the whole rectangle inside the window. It does not check any
  // scroll viewport between the widget and the window.
  if (!w->isVisible()) return false;
  const QRect inWindow(w->mapTo(w->window(), QPoint(0, 0)), w->size());
  return w->window()->rect().contains(inWindow);
}

// The model is built in SetUp, but the pane is built only by open(). A test can therefore change
// the settings or the user defaults first and see what the pane makes of them when it reads them.
class Settings : public nt::GuiTest {
protected:
  // Counts calls of the callback handed to the pane. Only the Dock switch is expected to raise it;
  // every scene control leaves it at zero.
  int dockPolicyApplied = 0;
  std::unique_ptr<GeneralSettingsView> pane;
  void SetUp() override { makeModel(); }
  // Calling open() again replaces the pane. The old one is destroyed when the unique_ptr is
  // reassigned.
  void open() { pane = std::make_unique<GeneralSettingsView>(*model, defaults, [this] { ++dockPolicyApplied; }); }
};

} // namespace

// The rows run in order on one pane and one model, so each row starts from the state the previous
// one left. The first row turns shuffle on, so "shuffle" expects it off after its click. The
// playlist row starts from the empty list and expects every catalogue id but "orbs", so the empty
// list counts as all scenes on.
TEST_F(Settings, EachSceneControlEditsOneFieldAndSchedulesASave) {
  open();
  struct Row {
    const char* name;
    std::function<void()> drive;
    std::function<bool(const engine::AppSettings&)> holds;
  };
  const Row rows[] = {
      {"scene picker keeps shuffle",
       [&] {
         // Shuffle is set through the model before the picker changes, so the expectation shows
         // that picking a scene keeps shuffle on.
         model->editSettings([](auto& s) { s.shuffle = true; });
         // The picker's items carry the scene id as item data, so findData gives the index for
         // "orbs".
         pane->scenePicker()->setCurrentIndex(pane->scenePicker()->findData("orbs"));
       },
       [](const auto& s) { return s.selectedSceneID == "orbs" && s.shuffle; }},
      {"shuffle", [&] { pane->shuffleToggle()->click(); }, [](const auto& s) { return !s.shuffle; }},
      {"playlist toggle from the empty list",
       [&] { pane->playlistToggle("orbs")->click(); },
       [](const auto& s) { return s.enabledSceneIDs == without(catalogueIDs(), "orbs"); }},
      {"pause wallpaper", [&] { pane->pauseToggle()->click(); }, [](const auto& s) { return s.wallpaperPaused; }},
      {"mirrored", [&] { pane->displayModeButton(engine::DisplayMode::mirrored)->click(); },
       [](const auto& s) { return s.displayMode == engine::DisplayMode::mirrored; }},
      {"frame rate", [&] { pane->frameRateButton(120)->click(); }, [](const auto& s) { return s.frameRateCap == 120; }},
  };
  // Each row needs three things: the model holds the change at once, a save is pending, and the
  // file read back after the debounce delay holds it too. The manual scheduler runs nothing until
  // savedAfterDelay advances it.
  for (const auto& r : rows) {
    r.drive();
    EXPECT_TRUE(r.holds(model->settings())) << r.name;
    EXPECT_TRUE(model->savePending()) << r.name;
    auto saved = savedAfterDelay();
    // Without a written file there is nothing to dereference below, so this row ends the test.
    ASSERT_TRUE(saved) << r.name;
    EXPECT_TRUE(r.holds(*saved)) << r.name;
  }
  // What the pane shows follows at once.
  EXPECT_EQ(pane->displayNote()->text(), "Every display shows the same scene with the same seed.");
  // These checks read the state the rows left: 120 fps from the last row, and "orbs" off with
  // "pipes" on from the playlist row.
  EXPECT_TRUE(pane->frameRateButton(120)->isChecked());
  EXPECT_FALSE(pane->frameRateButton(60)->isChecked());
  EXPECT_FALSE(pane->playlistToggle("orbs")->isChecked());
  EXPECT_TRUE(pane->playlistToggle("pipes")->isChecked());
  pane->displayModeButton(engine::DisplayMode::independent)->click();
  EXPECT_EQ(pane->displayNote()->text(), "Each display runs its own scene with its own random seed.");
  // No scene control touched the Dock callback.
  EXPECT_EQ(dockPolicyApplied, 0);
}

// The settings hold values that no control can show. "gone-scene" is not in the catalogue, and 45
// is none of the 30, 60 and 120 buttons.
TEST_F(Settings, OpeningWritesNothingBackWhateverItShows) {
  engine::AppSettings odd = model->settings();
  odd.shuffle = true;
  odd.selectedSceneID = "gone-scene";
  odd.frameRateCap = 45;
  odd.enabledSceneIDs = {"pipes"};
  odd.displayMode = engine::DisplayMode::mirrored;
  odd.wallpaperPaused = true;
  // The settings are set before the pane exists, so anything written later would have to come from
  // opening the pane.
  model->setSettings(odd);
  // The Dock key is written now, before its timestamp is taken. A pane that wrote the user
  // defaults again while opening would change that time.
  defaults.set(app::UserDefaults::showDockIconKey, platform::PlistValue(false));
  const auto defaultsFile = defaults.file();
  const auto writtenAt = std::filesystem::last_write_time(defaultsFile);

  open();
  pane->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  // An unknown scene id leaves the picker with no current item (-1). It does not fall back to some
  // other scene, which would be a change the user never made.
  EXPECT_EQ(pane->scenePicker()->currentIndex(), -1);
  // None of the three frame-rate buttons matches 45, so all of them stay unchecked.
  for (int fps : {30, 60, 120}) EXPECT_FALSE(pane->frameRateButton(fps)->isChecked()) << fps;
  EXPECT_TRUE(pane->playlistToggle("pipes")->isChecked());
  EXPECT_FALSE(pane->playlistToggle("orbs")->isChecked());
  EXPECT_FALSE(model->savePending());
  EXPECT_EQ(model->settings(), odd);
  EXPECT_EQ(dockPolicyApplied, 0);
  EXPECT_EQ(std::filesystem::last_write_time(defaultsFile), writtenAt);
  // The scheduler is never advanced in this test, so a file on disk could only have come from a
  // write made directly.
  EXPECT_FALSE(settingsFileWritten());
}

// std::nullopt means the key is removed, and a missing key reads as on (value_or(true)). The last
// row shows what the pane does when both keys are off.
TEST_F(Settings, ThePresenceSwitchesNeverLockEachOtherOut) {
  struct Row {
    std::optional<bool> menuBar, dock;
    bool menuBarEnabled, dockEnabled;
  };
  // A switch is locked while the other one is off; both off (written outside the app) locks both.
  const Row rows[] = {{std::nullopt, std::nullopt, true, true},
                      {true, false, false, true},
                      {false, true, true, false},
                      {false, false, false, false}};
  // The pane is opened once, before the loop. Each row changes the defaults under an open pane, so
  // the switches must follow the defaults without reopening.
  open();
  for (const auto& r : rows) {
    // Each key is either written with the row's value or removed, so no row inherits a value from
    // the row before it.
    for (auto [key, v] : {std::pair{app::UserDefaults::showMenuBarExtraKey, r.menuBar},
                          std::pair{app::UserDefaults::showDockIconKey, r.dock}}) {
      if (v)
        defaults.set(key, platform::PlistValue(*v));
      else
        defaults.remove(key);
    }
    EXPECT_EQ(pane->menuBarToggle()->isChecked(), r.menuBar.value_or(true));
    EXPECT_EQ(pane->dockToggle()->isChecked(), r.dock.value_or(true));
    EXPECT_EQ(pane->menuBarToggle()->isEnabled(), r.menuBarEnabled) << r.menuBar.value_or(true) << r.dock.value_or(true);
    EXPECT_EQ(pane->dockToggle()->isEnabled(), r.dockEnabled) << r.menuBar.value_or(true) << r.dock.value_or(true);
  }
  EXPECT_EQ(dockPolicyApplied, 0);

  // From both on the user turns the Dock off and on, then the menu bar off.
  defaults.remove(app::UserDefaults::showMenuBarExtraKey);
  defaults.remove(app::UserDefaults::showDockIconKey);
  // One click writes false, applies the Dock policy once and locks the menu bar switch, because
  // its partner is now off.
  pane->dockToggle()->click();
  EXPECT_EQ(defaults.boolean(app::UserDefaults::showDockIconKey), false);
  EXPECT_EQ(dockPolicyApplied, 1);
  EXPECT_FALSE(pane->menuBarToggle()->isEnabled());
  pane->dockToggle()->click();
  EXPECT_EQ(defaults.boolean(app::UserDefaults::showDockIconKey), true);
  EXPECT_EQ(dockPolicyApplied, 2);
  // Turning the menu bar off locks the Dock switch. dockPolicyApplied stays at 2 because only the
  // Dock switch calls that callback.
  pane->menuBarToggle()->click();
  EXPECT_EQ(defaults.boolean(app::UserDefaults::showMenuBarExtraKey), false);
  EXPECT_FALSE(pane->dockToggle()->isEnabled());
  EXPECT_TRUE(pane->menuBarToggle()->isEnabled());
  EXPECT_EQ(dockPolicyApplied, 2);
  EXPECT_FALSE(model->savePending()); // the switches write the user defaults, not the settings file
}

// The settings window is a QScrollArea that holds the pane as its widget. The static_cast at the
// next step relies on that layout.
TEST_F(Settings, TheWheelLeavesTheScenePickerAloneUnlessTheUserFocusedIt) {
  AppWindows app(*model, defaults);
  app.makeSettings = &GeneralSettingsView::makeWindow;
  app.showSettings();
  QWidget* window = app.settingsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* picker = static_cast<GeneralSettingsView*>(qobject_cast<QScrollArea*>(window)->widget())->scenePicker();
  // Sends one standard wheel notch downward (an angle delta of -120) straight to the picker's
  // centre. It goes through sendEvent, so it skips the window system.
  auto turnWheel = [&] {
    const QPoint at = picker->rect().center();
    QWheelEvent wheel(at, picker->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(picker, &wheel);
  };
  // Without the focus, as the window opens, and with a focus the app gave it, not the user.
  for (bool focused : {false, true}) {
    // OtherFocusReason stands for focus the app gave. The picker still has to ignore the wheel
    // under it.
    if (focused) picker->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(picker->hasFocus(), focused);
    turnWheel();
    // "pipes" is the scene the fresh model starts with here. Any wheel step taken by the picker
    // would move it off "pipes" and schedule a save.
    EXPECT_EQ(model->settings().selectedSceneID, "pipes") << focused;
    EXPECT_FALSE(model->savePending()) << focused;
  }
  // Focused by the user (Tab), it takes the wheel.
  picker->clearFocus();
  // clearFocus comes first so that the Tab-reason setFocus is a new focus-in and the picker
  // records it as the user's.
  picker->setFocus(Qt::TabFocusReason);
  turnWheel();
  EXPECT_NE(model->settings().selectedSceneID, "pipes");
}

// The area leaves out a 24-pixel strip at the top. The expected rectangles match a window that
// lies outside the area being centred in the area less 40 pixels at its top. For "bottom cut off":
// x = (1600 - 498) / 2 = 551 and y = 64 + (936 - 571) / 2 = 246. A window taller than the room is
// cut to 936.
TEST_F(Settings, WindowsArePlacedWhollyOnTheirScreen) {
  const QRect area(0, 24, 1600, 976);
  struct Row {
    const char* name;
    QRect window, placed;
  };
  const Row rows[] = {
      {"inside stays", {100, 100, 500, 400}, {100, 100, 500, 400}},
      {"bottom cut off", {560, 444, 498, 571}, {551, 246, 498, 571}},
      {"no room for the title bar", {0, 0, 500, 400}, {550, 332, 500, 400}},
      {"taller than the screen", {0, 100, 500, 2000}, {550, 64, 500, 936}},
      {"on no screen at all", {5000, 5000, 300, 200}, {650, 432, 300, 200}},
  };
  for (const auto& r : rows) EXPECT_EQ(AppWindows::placedOnScreen(r.window, area), r.placed) << r.name;
}

// The Tab key press switches the style to keyboard focus marks. Without it a focus set in code
// might draw no ring, and the pixel checks below would prove nothing.
TEST_F(Settings, KeyboardFocusShowsOneRingOnASegment) {
  AppWindows app(*model, defaults);
  app.makeSettings = &GeneralSettingsView::makeWindow;
  app.showSettings();
  QWidget* window = app.settingsWindow();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* pane = static_cast<GeneralSettingsView*>(qobject_cast<QScrollArea*>(window)->widget());
  // The user moved the focus with the keyboard: from then on the style draws its own focus marks.
  pane->shuffleToggle()->setFocus();
  QTest::keyClick(pane->shuffleToggle(), Qt::Key_Tab);
  // The chosen segments (filled with the accent) and one beside a chosen one.
  for (QAbstractButton* segment : {pane->frameRateButton(model->settings().frameRateCap),
                                   pane->displayModeButton(model->settings().displayMode),
                                   pane->displayModeButton(engine::DisplayMode::mirrored)}) {
    // The grab reaches 4 pixels past each side of the segment, so it also takes in a ring drawn
    // outside it.
    const QRect area = QRect(segment->mapTo(window, QPoint(0, 0)), segment->size()).adjusted(-4, -4, 4, 4);
    // The focus is moved away first, so the plain image shows this segment without a ring. Both
    // captures use the Tab reason so the style treats them alike.
    pane->shuffleToggle()->setFocus(Qt::TabFocusReason); // the ring elsewhere
    const QImage plain = window->grab(area).toImage();
    segment->setFocus(Qt::TabFocusReason);
    const QImage focused = window->grab(area).toImage();
    // The ring must read against the segment's own fill: it changes pixels all along the segment to
    // a colour far from that fill (a ring in the accent around a chosen segment only makes it look
    // larger).
    const QColor fill = segment->palette().color(segment->isChecked() ? QPalette::Highlight : QPalette::Button);
    // Sum of the three channel differences, above 150. For example, white against (200, 200, 200)
    // gives 3 × 55 = 165 and counts as far; against (220, 220, 220) it gives 105 and does not.
    auto far = [](QColor a, QColor b) {
      return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 150;
    };
    int contrasting = 0;
    for (int y = 0; y < focused.height(); ++y)
      for (int x = 0; x < focused.width(); ++x) {
        const QColor now = focused.pixelColor(x, y);
        // A pixel counts only when the focus changed it and the new colour is also far from the
        // segment's fill.
        if (far(now, plain.pixelColor(x, y)) && far(now, fill)) ++contrasting;
      }
    // The bar is half the perimeter, so a ring along the sides passes and a few changed pixels do
    // not. For a 60 × 24 segment it needs more than 84 pixels.
    EXPECT_GT(contrasting, segment->width() + segment->height()) << segment->text().toStdString();
    // The ring keeps off the label: nothing the focus changed lies on or beside a pixel of its glyphs
    // (the style's own tight box over the label crossed the descender of "fps" and washed the chosen
    // label out).
    const QRect inner = QRect(QPoint(4, 4), segment->size()).adjusted(1, 1, -1, -1); // inside the border
    // focusTouchedGlyphs counts label pixels (those that differ from the most common colour in
    // plain) whose 3 × 3 neighbourhood the focus changed. Zero means the ring never reaches the
    // text.
    EXPECT_EQ(focusTouchedGlyphs(plain, focused, inner), 0) << segment->text().toStdString();
    if (segment->isChecked()) screenshot(window, ("segment-focus-" + segment->text().toStdString()).c_str());
  }
}

// The height is taken before shuffle adds the playlist toggles. qWaitFor then polls until the
// window has grown, because the resize arrives through the event loop.
TEST_F(Settings, TheWindowScrollsWhenTheContentIsTallerThanTheScreen) {
  AppWindows app(*model, defaults);
  app.makeSettings = &GeneralSettingsView::makeWindow;
  app.showSettings();
  QWidget* window = app.settingsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto* scroller = qobject_cast<QScrollArea*>(window);
  ASSERT_NE(scroller, nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Without the playlist it fits; with its 24 toggles it grows to the screen and scrolls.
  const int fitted = window->height();
  EXPECT_EQ(scroller->verticalScrollBar()->maximum(), 0);
  // A minimum height equal to the maximum pins the window to its content's height.
  EXPECT_EQ(window->minimumHeight(), window->maximumHeight()); // as tall as its content, no taller
  screenshot(window, "settings-window");
  static_cast<GeneralSettingsView*>(scroller->widget())->shuffleToggle()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->height() > fitted; }));
  EXPECT_LE(window->height(), screen.height());
  EXPECT_GT(scroller->widget()->height(), window->height());
  EXPECT_GT(scroller->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(window->minimumHeight(), window->maximumHeight());
  // The content keeps a fixed width of 480 even after a vertical scroll bar appears.
  EXPECT_EQ(scroller->widget()->width(), 480);
  // Wholly on the screen with room for a title bar, also after growing.
  EXPECT_TRUE(screen.contains(window->geometry().adjusted(0, -AppWindows::titleBarAllowance, 0, 0)))
      << window->geometry().y() << "+" << window->height();
  screenshot(window, "settings-pane");
  scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
  screenshot(window, "settings-pane-end");
  // A second showSettings must reuse the window, not create another.
  app.showSettings();
  EXPECT_EQ(app.settingsWindow(), window); // one instance, raised again
}

namespace {

// actions records the callbacks in the order they fire. screensaverStarts is read when
// startScreensaver runs, so a test can flip it between clicks.
class Panel : public nt::GuiTest {
protected:
  std::vector<std::string> actions;
  bool screensaverStarts = true;
  std::unique_ptr<MenuBarPanel> panel;
  void SetUp() override { makeModel(); }
  void open() {
    MenuBarPanel::Actions a;
    a.openMain = [this] { actions.push_back("main"); };
    a.openSettings = [this] { actions.push_back("settings"); };
    a.quit = [this] { actions.push_back("quit"); };
    a.startScreensaver = [this] {
      actions.push_back("screensaver");
      return screensaverStarts;
    };
    panel = std::make_unique<MenuBarPanel>(*model, std::move(a));
  }
  // Shows the panel of `app` and makes its window the active one.
  static bool showActive(AppWindows& app) {
    app.showPanel();
    app.panelWindow()->activateWindow();
    return QTest::qWaitForWindowActive(app.panelWindow());
  }
};

} // namespace

// Only "orbs" is in the playlist. The loop clicks its toggle in the panel and then in a settings
// pane on the same model. Both times the toggle must stay checked and the list unchanged, so the
// playlist never ends up empty.
TEST_F(Panel, TheLastSceneOfThePlaylistKeepsItsToggleOnInBothViews) {
  model->editSettings([](auto& s) {
    s.shuffle = true;
    s.enabledSceneIDs = {"orbs"};
  });
  open();
  GeneralSettingsView settings(*model, defaults, [] {});
  for (auto [view, toggle] : {std::pair{"panel", panel->playlistToggle("orbs")},
                              std::pair{"settings", settings.playlistToggle("orbs")}}) {
    ASSERT_TRUE(toggle->isChecked()) << view;
    toggle->click();
    EXPECT_TRUE(toggle->isChecked()) << view;
    EXPECT_EQ(model->settings().enabledSceneIDs, std::vector<std::string>{"orbs"});
  }
}

// The rows chain like the settings rows. The third row runs with shuffle on from the first, and
// expects picking a row to turn it off again.
TEST_F(Panel, EachControlCallsTheModel) {
  open();
  struct Row {
    const char* name;
    std::function<void()> drive;
    std::function<bool(const engine::AppSettings&)> holds;
  };
  const Row rows[] = {
      {"shuffle on", [&] { panel->shuffleToggle()->click(); }, [](const auto& s) { return s.shuffle; }},
      {"playlist toggle", [&] { panel->playlistToggle("snake")->click(); },
       [](const auto& s) { return s.enabledSceneIDs == without(catalogueIDs(), "snake"); }},
      {"a row picks the scene and ends shuffle", [&] { panel->row("orbs")->click(); },
       [](const auto& s) { return s.selectedSceneID == "orbs" && !s.shuffle; }},
  };
  for (const auto& r : rows) {
    r.drive();
    EXPECT_TRUE(r.holds(model->settings())) << r.name;
    EXPECT_TRUE(model->savePending()) << r.name;
    auto saved = savedAfterDelay();
    ASSERT_TRUE(saved) << r.name;
    EXPECT_TRUE(r.holds(*saved)) << r.name;
  }
  // After "orbs" is picked, only its row shows the checkmark. Its playlist toggle is hidden
  // because shuffle is off.
  EXPECT_TRUE(panel->rowCheckmark("orbs")->isVisibleTo(panel.get()));
  EXPECT_FALSE(panel->rowCheckmark("pipes")->isVisibleTo(panel.get()));
  EXPECT_FALSE(panel->playlistToggle("orbs")->isVisibleTo(panel.get())); // shuffle is off again
  // The status line joins the scene name and the install state with a middle dot (U+00B7).
  EXPECT_EQ(panel->statusLine()->text().toStdString(), "Orbs \u00B7 not active");

  // Pause is for a wallpaper of ours only.
  EXPECT_FALSE(panel->pauseToggle()->isEnabled());
  // The kit now names our extension as the wallpaper only. refreshInstallState makes the model
  // read that again, and only then may the pause switch be enabled.
  setOurs(false, true);
  model->refreshInstallState();
  ASSERT_TRUE(panel->pauseToggle()->isEnabled());
  panel->pauseToggle()->click();
  EXPECT_TRUE(model->settings().wallpaperPaused);
  EXPECT_TRUE(savedAfterDelay()->wallpaperPaused);

  // Next scene saves at once, then asks the extension to move on.
  center.clear();
  panel->nextSceneButton()->click();
  EXPECT_EQ(center.posted(), (std::vector<std::string>{app::settingsChangedNotification, app::nextSceneNotification}));

  panel->startScreensaverButton()->click();
  panel->openMainButton()->click();
  panel->settingsButton()->click();
  panel->quitButton()->click();
  // The four action buttons fire their callbacks in click order, once each.
  EXPECT_EQ(actions, (std::vector<std::string>{"screensaver", "main", "settings", "quit"}));
}

TEST_F(Panel, ScreenReadersNameTheRowsAndTheIconOnlyButtons) {
  open();
  struct Row {
    const char* what;
    QWidget* widget;
    const char* name;
  };
  const Row rows[] = {{"a scene row", panel->row("orbs"), "Orbs"},
                      {"another scene row", panel->row("pipes"), "Pipes"},
                      {"the gear", panel->settingsButton(), "Settings"},
                      {"the power button", panel->quitButton(), "Quit"}};
  for (const auto& r : rows) {
    // What an AT-SPI reader is handed for the widget.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(r.widget);
    ASSERT_NE(accessible, nullptr) << r.what;
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), r.name) << r.what;
    EXPECT_EQ(accessible->role(), QAccessible::Button) << r.what;
  }
}

// The note shows after a start that fails, and hides again after one that succeeds.
TEST_F(Panel, AScreenSaverThatCannotStartIsToldInThePanelUntilItCloses) {
  open();
  panel->show();
  QLabel* note = panel->startFailedNote();
  EXPECT_FALSE(note->isVisibleTo(panel.get()));
  screensaverStarts = false;
  panel->startScreensaverButton()->click();
  EXPECT_TRUE(note->isVisibleTo(panel.get()));
  EXPECT_EQ(note->text().toStdString(), app::ViewTexts::screensaverNotStarted());
  screensaverStarts = true;
  panel->startScreensaverButton()->click();
  EXPECT_FALSE(note->isVisibleTo(panel.get()));

  screensaverStarts = false;
  panel->startScreensaverButton()->click();
  // Hiding and showing the panel clears a failure that was still on screen.
  panel->hide();
  panel->show();
  EXPECT_FALSE(note->isVisibleTo(panel.get())); // a new opening starts clean
}

TEST_F(Panel, TheStartNoteKeepsTheNamesOfCommandsAndPackagesWhole) {
  open();
  panel->show();
  screensaverStarts = false;
  panel->startScreensaverButton()->click();
  QApplication::processEvents();
  screenshot(panel.get(), "panel-start-failed");
  NoteLabel* note = panel->startFailedNote();
  const QString text = QString::fromStdString(app::ViewTexts::screensaverNotStarted());
  // At the panel's width, then at every narrower one down to the widest name (the lines of a note
  // laid out apart from the panel).
  NoteLabel apart(text);
  apart.setWordWrap(true);
  apart.setFont(note->font());
  std::vector<std::pair<int, QStringList>> layouts{{note->width(), note->lines()}};
  const char* const names[] = {"xdg-screensaver", "xdg-utils", "xset", "x11-xserver-utils"};
  // The widest word that holds a name, with the punctuation that goes with it.
  int widestName = 0;
  for (const QString& word : text.split(' '))
    if (std::any_of(std::begin(names), std::end(names), [&](const char* name) { return word.contains(name); }))
      widestName = std::max(widestName, static_cast<int>(std::ceil(QFontMetricsF(note->font()).horizontalAdvance(word))));
  for (int width = note->width() - 1; width > widestName; --width) {
    apart.resize(width, apart.heightForWidth(width));
    layouts.emplace_back(width, apart.lines());
  }
  // The note must wrap inside the panel, otherwise the line checks below would pass on a single
  // line.
  ASSERT_GT(layouts.front().second.size(), 1) << "the note wraps in the panel";
  for (const auto& [width, lines] : layouts) {
    // The lines join back to the exact text. No character, spaces included, is lost or added at a
    // break.
    EXPECT_EQ(lines.join(""), text) << width;
    // Each name lies within exactly one line, so no break falls inside it. The failure message
    // prints the lines split at "|".
    for (const char* name : names)
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(name); }), 1)
          << name << " at " << width << ": " << lines.join("|").toStdString();
  }
  // The label draws what it lays out: as tall as its lines.
  EXPECT_EQ(note->height(), note->heightForWidth(note->width()));
  // A screen reader reads the text as it is, with the command's exact name.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(note);
  // The reader's name must equal the text, with no break characters inserted by the layout.
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name), text);
}

// installWorker only queues jobs. Both installs therefore wait in installJobs until finishInstalls
// runs them and delivers their results.
TEST_F(Panel, InstallButtonsStayEnabledWhileAnInstallRunsAndASecondRequestRunsAfterIt) {
  model->setSelectedSceneID("orbs");
  open();
  EXPECT_TRUE(panel->useAsScreensaverButton()->isVisibleTo(panel.get()));
  EXPECT_TRUE(panel->useAsWallpaperButton()->isVisibleTo(panel.get()));
  EXPECT_FALSE(panel->progress()->isVisibleTo(panel.get()));

  panel->useAsScreensaverButton()->click();
  EXPECT_EQ(model->installStatus(), app::InstallStatus::working());
  EXPECT_TRUE(panel->progress()->isVisibleTo(panel.get()));
  // Width is capped at 20 pixels.
  EXPECT_LE(panel->progress()->width(), 20); // a small indicator, not a bar across the panel
  EXPECT_TRUE(panel->useAsScreensaverButton()->isEnabled());
  EXPECT_TRUE(panel->useAsWallpaperButton()->isEnabled());
  panel->useAsWallpaperButton()->click();
  // The second request while the first is working is queued, not refused.
  EXPECT_EQ(installJobs.size(), 2u);

  finishInstalls();
  EXPECT_FALSE(panel->progress()->isVisibleTo(panel.get()));
  // Once the kit names our extension in both slots, both install buttons hide and the status names
  // both.
  EXPECT_FALSE(panel->useAsScreensaverButton()->isVisibleTo(panel.get())); // ours now
  EXPECT_FALSE(panel->useAsWallpaperButton()->isVisibleTo(panel.get()));
  EXPECT_EQ(panel->statusLine()->text().toStdString(), "Orbs \u00B7 screensaver + wallpaper");
  EXPECT_TRUE(panel->rowCheckmark("orbs")->isVisibleTo(panel.get()));

  setOurs(true, false);
  model->refreshInstallState();
  // The kit fails the next write. After the failed wallpaper install, the progress indicator must
  // go and the button must be usable again.
  kit->failWith = kit::MossplateError::sonomaRequired();
  panel->useAsWallpaperButton()->click();
  finishInstalls();
  EXPECT_FALSE(panel->progress()->isVisibleTo(panel.get())); // gone after a failure too
  EXPECT_TRUE(panel->useAsWallpaperButton()->isEnabled());
  // There are three writes: screen saver and desktop from the first round, then the failing
  // desktop write, which the kit records too.
  ASSERT_EQ(kit->writes.size(), 3u);
  EXPECT_EQ(kit->writes[0].slot, kit::WallpaperExtensionSlot::screensaver);
  EXPECT_EQ(kit->writes[1].slot, kit::WallpaperExtensionSlot::desktop);
  EXPECT_EQ(kit->writes[2].slot, kit::WallpaperExtensionSlot::desktop);
}

TEST_F(Panel, ScrollsItsListsAndKeepsControlsAndQuitInView) {
  model->editSettings([](auto& s) { s.shuffle = true; }); // 24 rows and 24 playlist toggles
  AppWindows app(*model, defaults);
  app.showPanel();
  QWidget* window = app.panelWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  MenuBarPanel* shown = app.panel();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(window->height(), screen.height());
  // The panel wants more height than the screen has, yet its window stays within the screen and
  // the list scrolls instead.
  EXPECT_GT(shown->preferredHeight(), screen.height());
  EXPECT_GT(shown->scroller()->verticalScrollBar()->maximum(), 0);
  for (QWidget* w : std::initializer_list<QWidget*>{shown->quitButton(), shown->settingsButton(), shown->openMainButton(),
                                                    shown->nextSceneButton(), shown->startScreensaverButton(),
                                                    shown->pauseToggle(), shown->useAsScreensaverButton()})
    EXPECT_TRUE(onScreen(w)) << w->metaObject()->className();
  EXPECT_EQ(window->width(), 320);
  screenshot(window, "panel-shuffle");
  EXPECT_FALSE(model->savePending()); // showing the panel writes nothing
}

// The expected rectangles match a panel centred under the icon's centre and 4 pixels below its
// bottom edge. For the first row: x = (1400 + 1423) / 2 − 160 = 1251 and y = 25 + 1 + 4 = 30. Near
// the right edge x is clamped to 1600 − 320 = 1280. With no icon the panel sits 8 pixels in from
// the top right, 984 tall.
TEST_F(Panel, OpensBesideTheTrayIconOnItsScreenAsTallAsItsContentAllows) {
  const QRect area(0, 0, 1600, 1000);
  struct Row {
    const char* name;
    QSize wanted;
    QRect icon, placed;
  };
  const Row rows[] = {
      {"below an icon at the top", {320, 600}, {1400, 2, 24, 24}, {1251, 30, 320, 600}},
      {"cut to the room below, never over the icon", {320, 1400}, {1400, 2, 24, 24}, {1251, 30, 320, 970}},
      {"above an icon at the bottom", {320, 600}, {1400, 974, 24, 24}, {1251, 370, 320, 600}},
      {"kept on the screen at its right edge", {320, 600}, {1580, 2, 20, 24}, {1280, 30, 320, 600}},
      {"no icon: top right", {320, 1400}, {}, {1272, 8, 320, 984}},
  };
  for (const auto& r : rows) EXPECT_EQ(AppWindows::panelGeometry(r.wanted, r.icon, area), r.placed) << r.name;
}

TEST_F(Panel, TheShuffleSwitchShowsHoweverLongTheSceneList) {
  AppWindows app(*model, defaults);
  app.showPanel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.panelWindow()));
  MenuBarPanel* shown = app.panel();
  EXPECT_GT(shown->scroller()->verticalScrollBar()->maximum(), 0); // the scene list scrolls
  EXPECT_TRUE(onScreen(shown->shuffleToggle()));
  // The shuffle switch lies outside the scene list's scroll content, so no list length can push it
  // out of view.
  EXPECT_FALSE(shown->scroller()->widget()->isAncestorOf(shown->shuffleToggle()));
  screenshot(app.panelWindow(), "panel");
}

// The first row is checked as well as the third, so a ring on the top row is not clipped by the
// top of the list.
TEST_F(Panel, KeyboardFocusShowsTheWholeRingOnTheFirstRowOfEachList) {
  model->editSettings([](auto& s) { s.shuffle = true; });
  AppWindows app(*model, defaults);
  ASSERT_TRUE(showActive(app));
  QWidget* window = app.panelWindow();
  MenuBarPanel* shown = app.panel();
  const std::vector<std::string> ids = catalogueIDs();
  struct Row {
    const char* name;
    QWidget* control;
  };
  const Row rows[] = {{"first scene row", shown->row(ids[0])},
                      {"third scene row", shown->row(ids[2])},
                      {"first playlist toggle", shown->playlistToggle(ids[0])},
                      {"third playlist toggle", shown->playlistToggle(ids[2])}};
  for (const auto& r : rows) {
    constexpr int margin = 4;
    const QRect area =
        QRect(r.control->mapTo(window, QPoint(0, 0)), r.control->size()).adjusted(-margin, -margin, margin, margin);
    shown->nextSceneButton()->setFocus(Qt::TabFocusReason); // the ring elsewhere
    const QImage plain = window->grab(area).toImage();
    r.control->setFocus(Qt::TabFocusReason);
    const QImage focused = window->grab(area).toImage();
    // Along each side of the control, the focus changed a pixel in the band just outside it (or on
    // its edge) nearly everywhere: the ring is closed.
    const QRect control(QPoint(margin, margin), r.control->size());
    auto changed = [&](int x, int y) { return plain.pixel(x, y) != focused.pixel(x, y); };
    // Checks whether any pixel across the band, from the edge out to the margin, changed at one
    // position along a side.
    auto band = [&](bool horizontal, int along, int from, int to) {
      for (int across = from; across <= to; ++across)
        if (horizontal ? changed(along, across) : changed(across, along)) return true;
      return false;
    };
    struct Side {
      const char* name;
      bool horizontal;
      int from, to, length;
    };
    const Side sides[] = {
        {"top", true, control.top() - margin, control.top(), control.width()},
        {"bottom", true, control.bottom(), control.bottom() + margin, control.width()},
        {"left", false, control.left() - margin, control.left(), control.height()},
        {"right", false, control.right(), control.right() + margin, control.height()},
    };
    for (const auto& side : sides) {
      const int start = side.horizontal ? control.left() : control.top();
      int marked = 0;
      // Four pixels are skipped at each end to leave out the rounded corners. Of the remaining
      // length − 8 positions, 90% must be marked. For a 300-pixel side that is 262 of 292.
      for (int along = start + 4; along < start + side.length - 4; ++along)
        marked += band(side.horizontal, along, side.from, side.to);
      EXPECT_GE(marked, (side.length - 8) * 9 / 10) << r.name << ": " << side.name;
    }
  }
  shown->row(ids[0])->setFocus(Qt::TabFocusReason);
  screenshot(window, "panel-focus-first-row");
}

TEST_F(Panel, EachListIsOneTabStopWithTheArrowKeysInsideItAndTheRingOnTheFocusedRow) {
  const std::vector<std::string> ids = catalogueIDs();
  model->editSettings([&](auto& s) { s.selectedSceneID = ids[1]; });
  AppWindows app(*model, defaults);
  ASSERT_TRUE(showActive(app));
  QWidget* window = app.panelWindow();
  MenuBarPanel* shown = app.panel();
  QWindow* handle = window->windowHandle();
  // The keys go to the window handle, as real key presses would, and each call returns the widget
  // that has focus afterwards.
  auto focused = [] { return QApplication::focusWidget(); };
  auto key = [&](Qt::Key k) {
    QTest::keyClick(handle, k);
    return focused();
  };
  auto row = [&](size_t i) -> QWidget* { return shown->row(ids[i]); };
  QScrollArea* list = shown->scroller();
  auto wholeInView = [&](QWidget* w) {
    return list->viewport()->rect().contains(QRect(w->mapTo(list->viewport(), QPoint(0, 0)), w->size()));
  };
  // How many pixels just outside `w` its focus changes, against the focus on Next Scene.
  auto ringPixels = [&](QWidget* w) {
    constexpr int margin = 3;
    const QRect area = QRect(w->mapTo(window, QPoint(0, 0)), w->size()).adjusted(-margin, -margin, margin, margin);
    const QImage focusedImage = window->grab(area).toImage();
    shown->nextSceneButton()->setFocus(Qt::TabFocusReason);
    const QImage plain = window->grab(area).toImage();
    w->setFocus(Qt::TabFocusReason);
    const QRect inside = QRect(QPoint(margin, margin), w->size()).adjusted(1, 1, -1, -1);
    int outside = 0;
    for (int y = 0; y < plain.height(); ++y)
      for (int x = 0; x < plain.width(); ++x) outside += !inside.contains(x, y) && plain.pixel(x, y) != focusedImage.pixel(x, y);
    return outside;
  };

  // The user scrolled the playing scene away; Tab from Quit comes round into the list at it, in view
  // with its ring, and one Tab leaves the list.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  ASSERT_FALSE(wholeInView(row(1)));
  shown->quitButton()->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(key(Qt::Key_Tab), row(1));
  EXPECT_TRUE(wholeInView(row(1)));
  EXPECT_GT(ringPixels(row(1)), row(1)->width() + row(1)->height());
  struct Step {
    Qt::Key key;
    QWidget* to;
  };
  // Up at the first row stays there. Left and Right move like Up and Down. Tab leaves the whole
  // list in one step, and Backtab comes back to row 1.
  const Step steps[] = {
      {Qt::Key_Down, row(2)}, {Qt::Key_Up, row(1)},   {Qt::Key_Up, row(0)},
      {Qt::Key_Up, row(0)}, // the edges hold
      {Qt::Key_Left, row(0)}, {Qt::Key_Right, row(1)}, {Qt::Key_Tab, shown->shuffleToggle()},
      {Qt::Key_Backtab, row(1)}, // back at the playing scene
  };
  for (size_t i = 0; i < std::size(steps); ++i)
    EXPECT_EQ(key(steps[i].key), steps[i].to) << i << ": " << QKeySequence(steps[i].key).toString().toStdString();
  // Down to the last row scrolls it into view with its ring, and holds there.
  for (size_t i = 2; i < ids.size(); ++i) ASSERT_EQ(key(Qt::Key_Down), row(i)) << i;
  EXPECT_EQ(key(Qt::Key_Down), row(ids.size() - 1));
  EXPECT_TRUE(wholeInView(row(ids.size() - 1)));
  EXPECT_GT(ringPixels(row(ids.size() - 1)), row(1)->width() + row(1)->height());
  // Home and End go to the ends, and the page keys as many rows as the list shows; in view.
  auto yOf = [&](size_t i) { return row(i)->mapTo(list->widget(), QPoint(0, 0)).y(); };
  // Rows per page is the viewport height divided by the row pitch. For example, a 300-pixel
  // viewport with rows 36 apart gives 8. The asserts make sure two pages land on distinct rows
  // before the end.
  const size_t perPage = static_cast<size_t>(list->viewport()->height() / (yOf(1) - yOf(0)));
  ASSERT_GE(perPage, 2u);
  ASSERT_LT(perPage, ids.size() - 1);
  // The second PageDown is clamped to the last row when two pages run past it.
  const size_t second = std::min(2 * perPage, ids.size() - 1);
  const Step ends[] = {{Qt::Key_Home, row(0)}, {Qt::Key_PageDown, row(perPage)}, {Qt::Key_PageDown, row(second)},
                       {Qt::Key_PageUp, row(second - perPage)}, {Qt::Key_End, row(ids.size() - 1)}};
  for (const auto& step : ends) {
    // Before each key the list is scrolled to the far end from the target: the bottom for Home,
    // the top otherwise. wholeInView then shows that the key scrolled the target into view.
    list->verticalScrollBar()->setValue(step.key == Qt::Key_Home ? list->verticalScrollBar()->maximum() : 0);
    EXPECT_EQ(key(step.key), step.to) << QKeySequence(step.key).toString().toStdString();
    EXPECT_TRUE(wholeInView(step.to)) << QKeySequence(step.key).toString().toStdString();
  }
  screenshot(window, "panel-focus-last-row");
  EXPECT_EQ(model->settings().selectedSceneID, ids[1]); // moving the focus plays nothing
  EXPECT_FALSE(model->savePending());
  // Up from the last row, then Space, picks the second-to-last scene. Only Space plays a scene.
  key(Qt::Key_Up);
  key(Qt::Key_Space);
  EXPECT_EQ(model->settings().selectedSceneID, ids[ids.size() - 2]);

  // With shuffle on, the whole way round the panel: each list one stop (Pause is off: no wallpaper
  // of ours).
  shown->shuffleToggle()->setFocus(Qt::TabFocusReason);
  // Space on the focused shuffle switch turns shuffle on, which brings the playlist into the tab
  // cycle.
  key(Qt::Key_Space);
  ASSERT_TRUE(model->settings().shuffle);
  std::vector<QWidget*> stops;
  shown->quitButton()->setFocus(Qt::TabFocusReason);
  while (stops.size() < 100 && key(Qt::Key_Tab) != shown->quitButton()) stops.push_back(focused());
  const std::vector<QWidget*> expected{row(0), // no scene is marked: the first
                                       shown->shuffleToggle(),
                                       shown->playlistToggle(ids[0]),
                                       shown->nextSceneButton(),
                                       shown->startScreensaverButton(),
                                       shown->useAsScreensaverButton(),
                                       shown->useAsWallpaperButton(),
                                       shown->openMainButton(),
                                       shown->settingsButton()};
  EXPECT_EQ(stops, expected) << stops.size() << " stops";
  // The arrows inside the playlist, and Space toggles the focused scene only.
  shown->playlistToggle(ids[0])->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(key(Qt::Key_Down), shown->playlistToggle(ids[1]));
  key(Qt::Key_Space);
  EXPECT_EQ(model->settings().enabledSceneIDs, without(ids, ids[1]));
  screenshot(window, "panel-focus-playlist");
}

TEST_F(Panel, FivePartsInOrderWithADividerBetweenEach) {
  model->editSettings([](auto& s) { s.shuffle = true; });
  open();
  panel->resize(320, panel->preferredHeight());
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  auto top = [&](QWidget* w) { return w->mapTo(panel.get(), QPoint(0, 0)).y(); };
  // Header; scene list; "Shuffle playlist" over its toggles; controls; footer.
  QWidget* parts[] = {panel->statusLine(), panel->scroller(), panel->shuffleToggle(), panel->playlistScroller(),
                      panel->nextSceneButton(), panel->openMainButton()};
  // The six widgets must come in this order by their top edge.
  for (size_t i = 1; i < std::size(parts); ++i) EXPECT_LT(top(parts[i - 1]), top(parts[i])) << i;
  std::vector<int> dividers;
  for (auto* line : panel->findChildren<QFrame*>())
    if (line->frameShape() == QFrame::HLine && line->isVisible()) dividers.push_back(top(line));
  std::sort(dividers.begin(), dividers.end());
  ASSERT_EQ(dividers.size(), 4u);
  // One divider between each two parts, none inside a part.
  const int bounds[][2] = {{top(parts[0]), top(parts[1])},
                           {top(parts[1]) + parts[1]->height(), top(parts[2])},
                           {top(parts[3]) + parts[3]->height(), top(parts[4])},
                           {top(parts[4]) + parts[4]->height(), top(parts[5])}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_GT(dividers[i], bounds[i][0]) << i;
    EXPECT_LT(dividers[i], bounds[i][1]) << i;
  }
  // The playlist toggles are the playlist's, not inside the scene list's scroller.
  EXPECT_FALSE(panel->scroller()->widget()->isAncestorOf(panel->playlistToggle("orbs")));
  EXPECT_TRUE(panel->playlistScroller()->widget()->isAncestorOf(panel->playlistToggle("orbs")));
}

TEST_F(Panel, ItsMarkIsAnAccentCheckAndItsSymbolsAreInTheTextColour) {
  // With the desktop's theme, whose symbolic images are grey.
  const QString theme = QIcon::themeName();
  QIcon::setThemeName("Adwaita");
  open();
  // Collects the RGB of fully opaque pixels only. Anti-aliased edges, which blend into
  // transparency, would otherwise add colours.
  auto colours = [](const QPixmap& pixmap) {
    std::set<QRgb> out;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) == 255) out.insert(QColor(image.pixel(x, y)).rgb());
    return out;
  };
  const QRgb accent = panel->palette().color(QPalette::Highlight).rgb();
  const QRgb text = panel->palette().color(QPalette::WindowText).rgb();
  EXPECT_EQ(colours(panel->rowCheckmark("pipes")->pixmap()), std::set<QRgb>{accent});
  const std::pair<const char*, QIcon> icons[] = {
      {"shuffle", panel->shuffleToggle()->icon()},      {"next", panel->nextSceneButton()->icon()},
      {"play", panel->startScreensaverButton()->icon()}, {"pause", panel->pauseToggle()->icon()},
      {"settings", panel->settingsButton()->icon()},    {"quit", panel->quitButton()->icon()},
  };
  for (const auto& [what, icon] : icons) EXPECT_EQ(colours(icon.pixmap(16, 16)), std::set<QRgb>{text}) << what;
  // A new panel is opened for the screenshot, replacing the one whose icons were checked.
  open();
  panel->show();
  screenshot(panel.get(), "panel-parts");
  // The theme is set back, so later tests see the one they started with.
  QIcon::setThemeName(theme);
}

TEST_F(Panel, OpeningWritesNothingBack) {
  engine::AppSettings odd = model->settings();
  odd.shuffle = true;
  odd.selectedSceneID = "gone-scene";
  odd.enabledSceneIDs = {"pipes"};
  odd.wallpaperPaused = true;
  model->setSettings(odd);
  open();
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  // With shuffle on the status names Shuffle. An unknown selected id marks no row.
  EXPECT_EQ(panel->statusLine()->text().toStdString(), "Shuffle \u00B7 not active");
  for (const auto& id : catalogueIDs()) EXPECT_FALSE(panel->rowCheckmark(id)->isVisibleTo(panel.get())) << id;
  EXPECT_TRUE(panel->pauseToggle()->isChecked());
  EXPECT_FALSE(model->savePending());
  EXPECT_EQ(model->settings(), odd);
  panel->hide();
  // The kit changes while the panel is hidden, and refreshInstallState is not called. The status
  // after show can only come from the panel reading the install state when it shows.
  setOurs(true, true);
  panel->show(); // each showing re-reads the install state
  EXPECT_EQ(panel->statusLine()->text().toStdString(), "Shuffle \u00B7 screensaver + wallpaper");
  EXPECT_FALSE(panel->useAsScreensaverButton()->isVisibleTo(panel.get()));
  EXPECT_FALSE(panel->useAsWallpaperButton()->isVisibleTo(panel.get()));
  EXPECT_FALSE(model->savePending());
}
