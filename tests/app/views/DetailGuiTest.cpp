// The scene detail pane and its settings form under an X server: a control per setting kind, each
// control's write through the model and the save it schedules, the text field's own text while it is
// edited, the slider label in two locales, the install actions and the status line, and the one focus
// mark of the style-sheeted buttons.
#include "app/preview/FullscreenPreview.h"
#include "app/preview/ScenePreviewView.h"
#include "app/views/AppWindows.h"
#include "app/views/MainWindow.h"
#include "app/ViewTexts.h"
#include "app/views/SceneDetailView.h"
#include "app/views/SettingsFormView.h"
#include "tests/app/views/GuiFixture.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolBar>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <cmath>

using namespace noctivar;
using namespace noctivar::views;
namespace nt = noctivar::testing;
using engine::SettingSpec;
using engine::SettingValue;
using Control = SettingsFormView::Control;

namespace {

// A scene the catalogue does not hold, with one setting of each kind: playback speed first;
// sliders with and without a unit; a continuous slider (step 0); a slider whose range runs from 5
// down to 1; a toggle; a text of at most 5 characters; choices of 3 and 4 options; and a colour.
// The Detail fixture falls back to it for any id the registry lacks.
engine::SceneDescriptor formScene() {
  engine::SceneDescriptor d{"form-test", "Form Test", "NOCTIVAR", "1.0", "Every kind of setting.", {}, 0};
  d.settings = {
      engine::playbackSpeedSpec(),
      {"count", "Count", SettingSpec::Kind::slider(1, 50, 1, "fps"), SettingValue::number(12), "How many at once"},
      {"smooth", "Smoothness", SettingSpec::Kind::slider(0, 1, 0), SettingValue::number(0.5), std::nullopt},
      {"broken", "Broken", SettingSpec::Kind::slider(5, 1, 1), SettingValue::number(3), std::nullopt},
      {"show", "Show it", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
      {"label", "Label", SettingSpec::Kind::text(5), SettingValue::text("HELLO"), std::nullopt},
      {"size", "Size", SettingSpec::Kind::choice({{"s", "Small"}, {"m", "Medium"}, {"l", "Large"}}),
       SettingValue::choice("m"), std::nullopt},
      {"theme", "Theme", SettingSpec::Kind::choice({{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}}),
       SettingValue::choice("a"), std::nullopt},
      {"tint", "Tint", SettingSpec::Kind::color(), SettingValue::color({0, 0.5, 1, 1}), std::nullopt},
  };
  return d;
}

// A linear search by key. An unknown key throws out_of_range carrying the key, so a mistyped row
// fails with its name instead of reading some other setting.
const SettingSpec& spec(const engine::SceneDescriptor& d, const std::string& key) {
  for (const auto& s : d.settings)
    if (s.key == key) return s;
  throw std::out_of_range(key);
}

// Before each test this fixture makes the model (from GuiTest) and a form over formScene. Its
// helpers then read a setting as the model resolves it, as stored in memory, or as written to the
// file.
class Form : public nt::GuiTest {
protected:
  engine::SceneDescriptor scene = formScene();
  std::unique_ptr<SettingsFormView> form;

  void SetUp() override {
    makeModel();
    form = std::make_unique<SettingsFormView>(*model, scene);
  }
  SettingValue value(const std::string& key) { return model->value(spec(scene, key), scene); }
  // Reads the raw map, not a resolved value. It returns nullopt when the scene has no entry at
  // all, which is how a reset that drops the scene shows up.
  std::optional<SettingValue> stored(const std::string& key) {
    const auto& values = model->settings().sceneValues;
    auto s = values.find(scene.id);
    if (s == values.end()) return std::nullopt;
    auto v = s->second.find(key);
    return v == s->second.end() ? std::nullopt : std::optional(v->second);
  }
  // savedAfterDelay lets the save timer run and reads the resulting file. Nothing written, no
  // scene entry or no key all give nullopt.
  std::optional<SettingValue> savedValue(const std::string& key) {
    auto file = savedAfterDelay();
    if (!file || !file->sceneValues.contains(scene.id) || !file->sceneValues.at(scene.id).contains(key)) return std::nullopt;
    return file->sceneValues.at(scene.id).at(key);
  }
  // Waits until the window is active, because the text-field test gives the field focus and types
  // into it.
  void showActive() {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
};

} // namespace

// For each key, the test checks the control kind the spec maps to and that the widget exists. The
// tooltip is the description where there is one ("count", playback speed) and the title otherwise.
// The title label and the accessible name both carry the title.
TEST_F(Form, OneControlPerKindWithItsTitleAndTooltip) {
  struct Row {
    const char* key;
    Control control;
    QWidget* widget;
    const char* tooltip;
  };
  // The conditional keeps a missing segmented control as nullptr, so the EXPECT_NE below reports
  // it instead of dereferencing null. The check uses the group's first button.
  const Row rows[] = {
      {"playbackSpeed", Control::slider, form->slider("playbackSpeed"), "Speeds up or slows down the whole animation"},
      {"count", Control::slider, form->slider("count"), "How many at once"},
      {"show", Control::toggle, form->toggle("show"), "Show it"},
      {"label", Control::text, form->textField("label"), "Label"},
      {"size", Control::segmented, form->segments("size") ? form->segments("size")->buttons().value(0) : nullptr, "Size"},
      {"theme", Control::popUpMenu, form->popUp("theme"), "Theme"},
      {"tint", Control::colorWell, form->colorWell("tint"), "Tint"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(SettingsFormView::control(spec(scene, r.key)), r.control) << r.key;
    EXPECT_NE(r.widget, nullptr) << r.key;
    EXPECT_EQ(form->controlWidget(r.key)->toolTip().toStdString(), r.tooltip) << r.key;
    EXPECT_EQ(form->titleLabel(r.key)->text().toStdString(), spec(scene, r.key).title) << r.key;
    EXPECT_EQ(form->controlWidget(r.key)->accessibleName().toStdString(), spec(scene, r.key).title) << r.key;
  }
  // A choice of exactly 3 options is segmented, of 4 a pop-up menu, in the spec's order.
  EXPECT_EQ(form->segments("size")->buttons().size(), 3);
  EXPECT_EQ(form->segments("size")->button(2)->text(), "Large");
  EXPECT_EQ(form->popUp("theme")->count(), 4);
  EXPECT_EQ(form->popUp("theme")->itemText(3), "D");
  EXPECT_EQ(form->textField("label")->placeholderText(), "Label");
  EXPECT_LE(form->textField("label")->maximumWidth(), 320);
  // Step 0 is continuous; a range whose maximum is below its minimum cannot be edited.
  EXPECT_EQ(form->slider("smooth")->maximum(), 1000);
  EXPECT_EQ(form->slider("playbackSpeed")->maximum(), 55);
  EXPECT_FALSE(form->slider("broken")->isEnabled());
  EXPECT_TRUE(form->slider("count")->isEnabled());
  // Building the form reads values without writing any, so no save is scheduled.
  EXPECT_FALSE(model->savePending());
}

// At a 760-point-wide window the field reaches its 320-point cap, the maximum checked in the
// previous test.
TEST_F(Form, TheTextFieldGrowsToItsFullWidthWhereThereIsRoom) {
  form->resize(760, 600);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  EXPECT_EQ(form->textField("label")->width(), 320);
}

// Each slider position maps to minimum + position × step. "count" gives 1 + 19 × 1 = 20, and
// "smooth" gives 250 / 1000 = 0.25 over its 1000 positions. Every setValue writes into the model
// at once and schedules a save.
TEST_F(Form, SlidersWriteEachPositionAndLabelTheirValue) {
  struct Row {
    const char* key;
    const char* shownFirst;
    int position;
    double written;
    const char* shownAfter;
  };
  const Row rows[] = {
      {"playbackSpeed", "1.00 \u00D7", 35, 2.0, "2.00 \u00D7"},
      {"count", "12 fps", 19, 20, "20 fps"},
      {"smooth", "0.50", 250, 0.25, "0.25"},
  };
  form->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  for (const auto& r : rows) {
    EXPECT_EQ(form->valueLabel(r.key)->text().toStdString(), r.shownFirst) << r.key;
    form->slider(r.key)->setValue(r.position);
    ASSERT_TRUE(stored(r.key)) << r.key;
    EXPECT_NEAR(*stored(r.key)->asNumber(), r.written, 1e-9) << r.key;
    EXPECT_EQ(form->valueLabel(r.key)->text().toStdString(), r.shownAfter) << r.key;
    EXPECT_TRUE(model->savePending()) << r.key;
  }
  // A drag is one burst: one write, holding the last position.
  auto saved = savedAfterDelay();
  ASSERT_TRUE(saved);
  EXPECT_NEAR(*saved->sceneValues.at("form-test").at("smooth").asNumber(), 0.25, 1e-9);
  EXPECT_EQ(center.posted(), std::vector<std::string>{app::settingsChangedNotification});

  // The label follows the widget's locale.
  form->setLocale(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(form->valueLabel("playbackSpeed")->text().toStdString(), "2,00 \u00D7");
  EXPECT_EQ(form->valueLabel("smooth")->text().toStdString(), "0,25");
}

TEST(SliderLabel, FractionDigitsByStepInTwoLocales) {
  const QLocale en(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
  struct Row {
    double value, step;
    std::optional<std::string> unit;
    const char *english, *german;
  };
  const Row rows[] = {
      {1, 0.05, std::nullopt, "1.00", "1,00"},    {12, 1, "fps", "12 fps", "12 fps"},
      {15, 5, std::nullopt, "15", "15"},          {0.3, 0.1, std::nullopt, "0.3", "0,3"},
      {0.333, 0, std::nullopt, "0.33", "0,33"},   {0.5, -1, std::nullopt, "0.50", "0,50"},
      {1234.5, 0.1, "px", "1,234.5 px", "1.234,5 px"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(SettingsFormView::format(r.value, r.step, r.unit, en).toStdString(), r.english) << r.value;
    EXPECT_EQ(SettingsFormView::format(r.value, r.step, r.unit, de).toStdString(), r.german) << r.value;
  }
}

// Each control writes straight into the model on the click or index change. The segmented buttons
// are exclusive, so checking the third one unchecks the second.
TEST_F(Form, ToggleChoicesAndColourWriteThroughTheModel) {
  form->toggle("show")->click();
  EXPECT_EQ(stored("show"), SettingValue::boolean(false));
  form->segments("size")->button(2)->click();
  EXPECT_EQ(stored("size"), SettingValue::choice("l"));
  EXPECT_TRUE(form->segments("size")->button(2)->isChecked());
  EXPECT_FALSE(form->segments("size")->button(1)->isChecked());
  form->popUp("theme")->setCurrentIndex(3);
  EXPECT_EQ(stored("theme"), SettingValue::choice("d"));

  // The well opens a live panel without opacity; a picked colour is stored opaque, in sRGB.
  EXPECT_EQ(form->colorPanel("tint"), nullptr);
  form->colorWell("tint")->click();
  QColorDialog* panel = form->colorPanel("tint");
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->testOption(QColorDialog::ShowAlphaChannel));
  // The stored default {0, 0.5, 1} appears as (0, 128, 255): 0.5 × 255 = 127.5 rounds to 128.
  EXPECT_EQ(panel->currentColor().rgb(), qRgb(0, 128, 255));
  // Half-transparent red is stored with alpha 1, since the panel has no opacity control.
  panel->setCurrentColor(QColor(255, 0, 0, 128));
  EXPECT_EQ(stored("tint"), SettingValue::color({1, 0, 0, 1}));
  // Hue 0.5 is 180 degrees, which at full saturation and value is cyan, stored as {0, 1, 1, 1}.
  panel->setCurrentColor(QColor::fromHsvF(0.5f, 1, 1));
  EXPECT_EQ(stored("tint"), SettingValue::color({0, 1, 1, 1}));
  panel->accept(); // OK keeps the last colour
  EXPECT_EQ(stored("tint"), SettingValue::color({0, 1, 1, 1}));
  // Cancel or closing the panel puts back the colour it opened with, after applying each one live.
  for (const char* how : {"cancel", "close"}) {
    form->colorWell("tint")->click();
    panel->setCurrentColor(QColor(0, 255, 0));
    EXPECT_EQ(stored("tint"), SettingValue::color({0, 1, 0, 1})) << how;
    if (std::string(how) == "cancel")
      panel->reject();
    else
      panel->close();
    EXPECT_EQ(stored("tint"), SettingValue::color({0, 1, 1, 1})) << how;
    // The panel itself shows the restored cyan as well, not the green last picked in it.
    EXPECT_EQ(panel->currentColor().rgb(), qRgb(0, 255, 255)) << how;
  }

  // The file holds only the final values, none of the colours applied live along the way.
  auto saved = savedAfterDelay();
  ASSERT_TRUE(saved);
  const auto& values = saved->sceneValues.at("form-test");
  EXPECT_EQ(values.at("show"), SettingValue::boolean(false));
  EXPECT_EQ(values.at("size"), SettingValue::choice("l"));
  EXPECT_EQ(values.at("theme"), SettingValue::choice("d"));
  EXPECT_EQ(values.at("tint"), SettingValue::color({0, 1, 1, 1}));
}

TEST_F(Form, TheTextFieldKeepsItsOwnTextWhileEditedAndSavesTheResolvedValue) {
  showActive();
  QLineEdit* field = form->textField("label");
  EXPECT_EQ(field->text(), "HELLO");
  field->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));

  // A typed trailing space stays in the field; the value stored is the resolved one.
  field->selectAll();
  // The field shows the typed text with its trailing space; the model holds it trimmed.
  QTest::keyClicks(field, "ab ");
  EXPECT_EQ(field->text(), "ab ");
  EXPECT_EQ(stored("label"), SettingValue::text("ab"));
  EXPECT_TRUE(model->savePending());

  // Clearing leaves the field empty; the setting falls back to its default.
  field->selectAll();
  // An empty field resolves to the default, but the field is not refilled while it is being
  // edited.
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(stored("label"), SettingValue::text("HELLO"));

  // A paste longer than the limit keeps its first 5 user-perceived characters.
  const QString pasted = QString::fromUtf8("e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467ab\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7xyz");
  const QString cut = QString::fromUtf8("e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467ab\U0001F1E9\U0001F1EA");
  field->insert(pasted);
  EXPECT_EQ(field->text(), cut);
  EXPECT_EQ(stored("label"), SettingValue::text(cut.toStdString()));
  // The cut text also reaches the file once the save delay has passed.
  EXPECT_EQ(savedValue("label"), SettingValue::text(cut.toStdString()));

  // A change from elsewhere while the field is focused shows.
  form->resetButton()->click();
  EXPECT_EQ(field->text(), "HELLO");

  // Leaving the field shows the value as stored.
  field->selectAll();
  QTest::keyClicks(field, "Hi ");
  EXPECT_EQ(field->text(), "Hi ");
  form->resetButton()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !field->hasFocus(); }));
  // Once focus leaves, the field shows the stored, trimmed value.
  EXPECT_EQ(field->text(), "Hi");
}

// Four kinds of controls are edited so the file holds an entry for the scene before the reset.
TEST_F(Form, ResetShowsEveryDefaultAndTheFileDropsTheScene) {
  form->toggle("show")->click();
  form->slider("count")->setValue(40);
  form->popUp("theme")->setCurrentIndex(2);
  form->textField("label")->setText("Bye");
  ASSERT_TRUE(savedAfterDelay()->sceneValues.contains("form-test"));

  // A reset removes the scene's whole entry instead of storing its defaults. The controls show the
  // defaults, with the count slider at position (12 − 1) / 1 = 11.
  form->resetButton()->click();
  EXPECT_FALSE(model->settings().sceneValues.contains("form-test"));
  EXPECT_TRUE(form->toggle("show")->isChecked());
  EXPECT_EQ(form->slider("count")->value(), 11);
  EXPECT_EQ(form->valueLabel("count")->text(), "12 fps");
  EXPECT_EQ(form->popUp("theme")->currentIndex(), 0);
  EXPECT_EQ(form->textField("label")->text(), "HELLO");
  EXPECT_TRUE(form->segments("size")->button(1)->isChecked());
  // The next save writes a file without the scene.
  auto saved = savedAfterDelay();
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->sceneValues.contains("form-test"));
}

// Stored values outside what the specs accept: 500 above the 1-to-50 range, padded text, a choice
// id that is not an option, a number where a toggle is expected and colour channels outside 0 to
// 1. The form shows them clamped, trimmed or falling back to the first option. The settings still
// equal the raw values afterwards, with no save pending.
TEST_F(Form, OpeningShowsResolvedValuesAndWritesNothingBack) {
  // Stored values that the specs do not take as they are: the form shows them resolved and leaves them.
  engine::AppSettings raw = model->settings();
  raw.sceneValues["form-test"] = {{"count", SettingValue::number(500)},
                                  {"label", SettingValue::text("  pad  ")},
                                  {"theme", SettingValue::choice("gone")},
                                  {"show", SettingValue::number(1)},
                                  {"tint", SettingValue::color({2, -1, 0.5, 0.3})}};
  model->setSettings(raw);
  SettingsFormView opened(*model, scene);
  opened.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&opened));
  EXPECT_EQ(opened.valueLabel("count")->text(), "50 fps");
  EXPECT_EQ(opened.textField("label")->text(), "pad");
  EXPECT_EQ(opened.popUp("theme")->currentIndex(), 0);
  EXPECT_TRUE(opened.toggle("show")->isChecked());
  EXPECT_FALSE(model->savePending());
  EXPECT_EQ(model->settings(), raw);

  // Every scene of the catalogue opens without a save.
  for (const auto& type : scenes::catalogue()) {
    SettingsFormView each(*model, type.descriptor());
    each.setLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_FALSE(model->savePending()) << type.descriptor().id;
    // Every form begins with the playback speed, labelled with 2 fraction digits.
    ASSERT_NE(each.slider("playbackSpeed"), nullptr) << type.descriptor().id;
    EXPECT_EQ(each.valueLabel("playbackSpeed")->text(), QString::fromUtf8("1,00 \u00D7"));
  }
  // No settings file is written at any point in this test.
  EXPECT_FALSE(settingsFileWritten());
}

namespace {

// pane builds a detail view for a catalogue id. For an id the registry lacks, such as "form-test",
// it uses formScene, giving a pane for a scene that cannot be rendered.
class Detail : public nt::GuiTest {
protected:
  void SetUp() override { makeModel(); }
  std::unique_ptr<SceneDetailView> pane(const std::string& id) {
    const auto* type = engine::SceneRegistry::type(scenes::catalogue(), id);
    return std::make_unique<SceneDetailView>(*model, scenes::catalogue(),
                                             type ? type->descriptor() : formScene());
  }
};

} // namespace

// While an install runs, the two main buttons are disabled but the menu actions stay enabled, so a
// second request queues behind the first. The fixture gathers install jobs in installJobs, and the
// test runs them by hand to control their order.
TEST_F(Detail, HoldsTheFormAndTheMainButtonsWaitForTheRunningInstall) {
  model->setSelectedSceneID("orbs");
  auto detail = pane("orbs");
  ASSERT_NE(detail->form(), nullptr);
  EXPECT_EQ(detail->form()->descriptor().id, "orbs");
  EXPECT_EQ(detail->column()->indexOf(detail->form()), detail->column()->count() - 2); // then the stretch
  EXPECT_FALSE(model->savePending()); // opening the pane writes nothing

  detail->screensaverButton()->click();
  EXPECT_EQ(model->installStatus(), app::InstallStatus::working());
  for (QWidget* w : {static_cast<QWidget*>(detail->screensaverButton()), static_cast<QWidget*>(detail->wallpaperButton())})
    EXPECT_FALSE(w->isEnabled());
  // The menu and its "Set as Screensaver and Wallpaper" stay: a second request is taken and runs
  // after the first; the status waits for the last one.
  for (QAction* a : {detail->bothAction(), detail->chooseAction()}) EXPECT_TRUE(a->isEnabled());
  EXPECT_TRUE(detail->moreButton()->isEnabled());
  EXPECT_TRUE(detail->fullScreenButton()->isEnabled());
  detail->bothAction()->trigger();
  ASSERT_EQ(installJobs.size(), 2u);
  // Cleared after the move because a moved-from vector's contents are unspecified, and later
  // installs append to it.
  auto jobs = std::move(installJobs);
  installJobs.clear();
  // After the first job and its main-thread follow-up, the status is still working, because the
  // queued request has not run yet.
  jobs[0]();
  scheduler.runReady();
  EXPECT_EQ(model->installStatus(), app::InstallStatus::working());
  EXPECT_TRUE(detail->statusBusy()->isVisibleTo(detail.get()));
  EXPECT_FALSE(detail->screensaverButton()->isEnabled());
  // Only the last job's completion sets the done status, using that job's message.
  jobs[1]();
  scheduler.runReady();
  EXPECT_EQ(model->installStatus(), app::InstallStatus::done("Orbs is now your screensaver and wallpaper."));
  EXPECT_TRUE(detail->screensaverButton()->isEnabled());
  EXPECT_TRUE(detail->bothAction()->isEnabled());

  // Each row presses one control and runs its install to the end. The slot of the last write shows
  // which target that control asks for.
  struct Row {
    std::function<void()> press;
    kit::WallpaperExtensionSlot slot;
  };
  const Row rows[] = {{[&] { detail->wallpaperButton()->click(); }, kit::WallpaperExtensionSlot::desktop},
                      {[&] { detail->bothAction()->trigger(); }, kit::WallpaperExtensionSlot::both}};
  for (const auto& r : rows) {
    r.press();
    finishInstalls();
    ASSERT_FALSE(kit->writes.empty());
    EXPECT_EQ(kit->writes.back().slot, r.slot);
  }
  // Four writes: the two queued above, in the order they were requested, then one per row.
  ASSERT_EQ(kit->writes.size(), 4u);
  EXPECT_EQ(kit->writes[0].slot, kit::WallpaperExtensionSlot::screensaver); // in the order asked for
  EXPECT_EQ(kit->writes[1].slot, kit::WallpaperExtensionSlot::both);
}

// Choosing selects the scene and saves the choice without starting an install, so the status stays
// as it was. The two settings items open their desktop panes and write nothing. The note stays
// hidden while the desktop has those settings.
TEST_F(Detail, MenuItemsChooseAndOpenSystemSettings) {
  auto detail = pane("snake");
  const auto before = model->installStatus();
  detail->chooseAction()->trigger();
  EXPECT_EQ(model->settings().selectedSceneID, "snake");
  EXPECT_EQ(model->installStatus(), before);
  EXPECT_EQ(savedAfterDelay()->selectedSceneID, "snake");
  detail->openScreenSaverSettingsAction()->trigger();
  detail->openWallpaperSettingsAction()->trigger();
  using Pane = app::ScreensaverInstaller::Pane;
  EXPECT_EQ(openedPanes, (std::vector<Pane>{Pane::screenSaver, Pane::wallpaper}));
  EXPECT_TRUE(kit->writes.empty());
  EXPECT_FALSE(detail->settingsNotFoundNote()->isVisibleTo(detail.get()));
}

// With desktopHasSettings false, every way of opening settings shows the note, with the text for
// the pane it tried. The failed install's by-hand link asks for the screen saver pane. Once
// settings can be opened again, a successful open hides the note.
TEST_F(Detail, SettingsTheDesktopCannotOpenAreToldInThePane) {
  auto detail = pane("snake");
  QLabel* note = detail->settingsNotFoundNote();
  using Pane = app::ScreensaverInstaller::Pane;
  desktopHasSettings = false;
  struct Row {
    const char* what;
    std::function<void()> press;
    Pane pane;
  };
  const Row rows[] = {{"screen saver item", [&] { detail->openScreenSaverSettingsAction()->trigger(); }, Pane::screenSaver},
                      {"wallpaper item", [&] { detail->openWallpaperSettingsAction()->trigger(); }, Pane::wallpaper},
                      {"the failed install's link", [&] { detail->chooseByHandButton()->click(); }, Pane::screenSaver}};
  for (const auto& r : rows) {
    r.press();
    EXPECT_TRUE(note->isVisibleTo(detail.get())) << r.what;
    EXPECT_EQ(note->text().toStdString(), app::ViewTexts::settingsNotFound(r.pane)) << r.what;
  }
  desktopHasSettings = true;
  detail->openWallpaperSettingsAction()->trigger();
  EXPECT_FALSE(note->isVisibleTo(detail.get()));
}

namespace {

// What a status mark looks like: the colour and opacity of its most opaque pixel, and whether its
// inside is filled (most of the pixels within two thirds of its radius painted) or an outline.
struct Mark {
  QRgb color = 0;
  int alpha = 0;
  bool filled = false;
};

// The pixmap is converted to ARGB32 so qAlpha reads real opacity. The colour kept is that of the
// first pixel with the highest alpha, since only a strictly greater alpha replaces it. Pixels
// whose centres lie within two thirds of half the width from the centre count as inside. The mark
// is filled when more than half of them have alpha above 128, for example 51 of 100.
Mark markOf(const QLabel* label) {
  const QImage image = label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  Mark mark;
  int inside = 0, painted = 0;
  const double r = image.width() / 2.0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = image.pixel(x, y);
      if (qAlpha(px) > mark.alpha) {
        mark.alpha = qAlpha(px);
        // QColor built from a QRgb drops the alpha, so rgb() compares the colour alone against
        // qRgb values.
        mark.color = QColor(px).rgb();
      }
      if (std::hypot(x + 0.5 - r, y + 0.5 - r) < r * 2 / 3) {
        ++inside;
        if (qAlpha(px) > 128) ++painted;
      }
    }
  mark.filled = painted * 2 > inside;
  return mark;
}

} // namespace

// The rows run in order and build on each other. The working row starts a wallpaper install, and
// the done row finishes it. A mark's alpha must be above 100 but at most the row's bound, so a
// dimmed outline passes at up to 200.
TEST_F(Detail, StatusLineFollowsTheInstallAndTheCurrentUse) {
  using Target = app::ScreensaverInstaller::Target;
  model->setSelectedSceneID("orbs");
  auto detail = pane("orbs");
  const QRgb text = detail->palette().color(QPalette::WindowText).rgb();
  const QRgb green = qRgb(30, 150, 60);
  struct Row {
    const char* name;
    std::function<void()> arrange;
    bool shown, busy, byHand;
    const char* text;
    std::optional<Mark> mark; // alpha: at most this opaque
  };
  // The current use: an outline check in the secondary (dimmed text) colour; done: a filled green one.
  const Mark current{text, 200, false}, done{green, 255, true};
  const Row rows[] = {
      {"idle, not ours", [] {}, false, false, false, "", {}},
      {"idle, both ours", [&] { setOurs(true, true); model->refreshInstallState(); }, true, false, false,
       "NOCTIVAR is your current screensaver and wallpaper.", current},
      {"idle, screensaver", [&] { setOurs(true, false); model->refreshInstallState(); }, true, false, false,
       "NOCTIVAR is your current screensaver.", current},
      {"working", [&] { model->install(Target::wallpaper); }, true, true, false, "Updating system settings\u2026", {}},
      {"done", [&] { finishInstalls(); }, true, false, false, "Orbs is now your wallpaper.", done},
      {"failed wallpaper",
       [&] {
         kit->failWith = kit::MossplateError::permissionDenied("Index.plist");
         model->install(Target::wallpaper);
         finishInstalls();
       },
       true, false, true, "Couldn't set the screensaver: Permission denied: Index.plist", {}},
  };
  for (const auto& r : rows) {
    r.arrange();
    EXPECT_EQ(detail->statusLine()->isVisibleTo(detail.get()), r.shown) << r.name;
    if (!r.shown) continue;
    EXPECT_EQ(detail->statusLabel()->text().toStdString(), r.text) << r.name;
    EXPECT_EQ(detail->statusBusy()->isVisibleTo(detail.get()), r.busy) << r.name;
    EXPECT_EQ(detail->chooseByHandButton()->isVisibleTo(detail.get()), r.byHand) << r.name;
    if (!r.mark) continue;
    ASSERT_TRUE(detail->statusIcon()->isVisibleTo(detail.get())) << r.name;
    const Mark shown = markOf(detail->statusIcon());
    EXPECT_EQ(shown.color, r.mark->color) << r.name;
    EXPECT_LE(shown.alpha, r.mark->alpha) << r.name;
    EXPECT_GT(shown.alpha, 100) << r.name;
    EXPECT_EQ(shown.filled, r.mark->filled) << r.name;
  }
  // The failed row left the by-hand button visible. Clicking it opens the screen saver pane, and
  // the main button is enabled again.
  detail->chooseByHandButton()->click();
  EXPECT_EQ(openedPanes, std::vector<app::ScreensaverInstaller::Pane>{app::ScreensaverInstaller::Pane::screenSaver});
  EXPECT_TRUE(detail->screensaverButton()->isEnabled()); // a failed install can be retried
}

// The renderer's key takes the new speed at once. The file is written only when scheduler time
// passes the save delay: not at 0.29 seconds, and at 0.30 it is.
TEST_F(Detail, FormEditsReachThePreviewAtOnceAndTheFileAfterTheDelay) {
  auto detail = pane("pipes");
  detail->form()->slider("playbackSpeed")->setValue(35);
  const auto& key = detail->preview()->renderer().key();
  ASSERT_TRUE(key);
  EXPECT_NEAR(*key->settings.values().at("playbackSpeed").asNumber(), 2.0, 1e-9);
  EXPECT_FALSE(settingsFileWritten());
  scheduler.advance(0.29);
  EXPECT_FALSE(settingsFileWritten());
  scheduler.advance(0.01);
  EXPECT_TRUE(settingsFileWritten());
}

// The scroll area is kept small enough to scroll. release hands the pane to setWidget, which owns
// it from then on; keeping it in the unique_ptr as well would delete it twice.
TEST_F(Detail, TheWheelScrollsThePaneOverAControlWithoutFocusAndMovesAFocusedOne) {
  QScrollArea area;
  area.setWidgetResizable(true);
  area.resize(700, 420);
  auto* detail = pane("form-test").release();
  area.setWidget(detail);
  area.show();
  area.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
  QScrollBar* bar = area.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // One notch down over the control, as the window system delivers it.
  auto wheel = [](QWidget* w) {
    const QPointF at = QRectF(w->rect()).center();
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Spontaneous, as from the window system: only such events go on to the parents when ignored
    // (sendEvent would clear the flag).
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(w, &event);
  };
  struct Row {
    const char* name;
    QWidget* control;
    std::function<int()> value;
  };
  QSlider* slider = detail->form()->slider("count");
  QComboBox* popUp = detail->form()->popUp("theme");
  const Row rows[] = {{"slider", slider, [&] { return slider->value(); }},
                      {"pop-up menu", popUp, [&] { return popUp->currentIndex(); }}};
  for (const auto& r : rows) {
    // Brings the control into view, then leaves at least 20 units of scroll range so the wheel has
    // room to move the bar.
    area.ensureWidgetVisible(r.control, 0, 10);
    bar->setValue(std::min(bar->value(), bar->maximum() - 20)); // room to scroll on
    // Clears any focus so the first wheel event meets an unfocused control.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    const int before = r.value();
    const int scrolled = bar->value();
    wheel(r.control);
    EXPECT_EQ(r.value(), before) << r.name;
    EXPECT_GT(bar->value(), scrolled) << r.name; // the pane scrolled instead
    EXPECT_FALSE(r.control->hasFocus()) << r.name; // and the wheel gave no focus
    EXPECT_FALSE(model->savePending()) << r.name;

    r.control->setFocus(Qt::MouseFocusReason); // the user clicked it
    ASSERT_TRUE(r.control->hasFocus()) << r.name;
    const int at = bar->value();
    wheel(r.control);
    EXPECT_NE(r.value(), before) << r.name; // a focused control still takes the wheel
    EXPECT_EQ(bar->value(), at) << r.name;
    EXPECT_TRUE(model->savePending()) << r.name;
    // Runs the pending save so the next row's savePending check starts from false.
    scheduler.advance(app::LibraryModel::saveDelay);
  }
}

// "form-test" is not in the catalogue, so the preview renderer gets no key and the full-screen
// button starts no session.
TEST_F(Detail, AnUnknownSceneShowsBlackAndPreviewsNothing) {
  auto detail = pane("form-test");
  EXPECT_FALSE(detail->preview()->renderer().key());
  detail->fullScreenButton()->click();
  EXPECT_FALSE(FullscreenPreview::shared().running());
}

// screens is replaced by two copies of the primary screen so the session makes two seeds. The
// independent mode must give different seeds, and the mirrored mode equal ones. The speed set in
// the form must reach the full-screen view. The real screen list is restored at the end.
TEST_F(Detail, PreviewFullScreenRunsTheSceneWithItsSettingsMirroredWhenTheModeIs) {
  FullscreenPreview& full = FullscreenPreview::shared();
  full.screens = [] { return QList<QScreen*>{QGuiApplication::primaryScreen(), QGuiApplication::primaryScreen()}; };
  auto detail = pane("pipes");
  detail->form()->slider("playbackSpeed")->setValue(35);
  for (auto mode : {engine::DisplayMode::independent, engine::DisplayMode::mirrored}) {
    model->editSettings([&](engine::AppSettings& s) { s.displayMode = mode; });
    detail->fullScreenButton()->click();
    ASSERT_TRUE(full.running());
    ASSERT_EQ(full.seeds().size(), 2u);
    EXPECT_EQ(full.seeds()[0] == full.seeds()[1], mode == engine::DisplayMode::mirrored);
    auto* view = full.windows().front()->findChild<ScenePreviewView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->renderer().key());
    EXPECT_NEAR(*view->renderer().key()->settings.values().at("playbackSpeed").asNumber(), 2.0, 1e-9);
    full.stop();
  }
  full.screens = [] { return QGuiApplication::screens(); };
}

// setOurs(true, false) makes the status line show. Selecting each id swaps the main window's
// detail pane. The test waits up to 20 seconds for two drawn frames, then checks that the preview
// stays 16:9 within one point and that the whole form fits inside the pane.
TEST_F(Detail, EachKindOfSettingsShowsUnderASixteenByNinePreview) {
  setOurs(true, false);
  model->refreshInstallState();
  auto windows = std::make_unique<AppWindows>(*model, defaults);
  windows->start();
  MainWindow* main = windows->mainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  // pipes: choices; corner-bounce: text, segmented, switch; text-3d: text, pop-up, colour;
  // flip-clock: switches and a pop-up; snake: segmented and a switch.
  for (const char* id : {"pipes", "corner-bounce", "text-3d", "flip-clock", "snake"}) {
    model->setSelectedSceneID(id);
    SceneDetailView* detail = main->detail();
    ASSERT_EQ(detail->descriptor().id, id);
    ScenePreviewView* preview = detail->preview();
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview->framesDrawn() >= 2; }, 20000)) << id;
    EXPECT_NEAR(preview->height(), preview->width() * 9 / 16, 1) << id; // never squeezed by the form below
    EXPECT_GE(detail->height(), detail->form()->geometry().bottom()) << id;
    screenshot(detail, (std::string("detail-") + id).c_str());
  }
  screenshot(main, "main-window-detail");
  EXPECT_FALSE(model->savePending());
}

// Counts grabbed pixels that exactly equal the highlight colour: more than half of the prominent
// button must be accent. A pixel three rows down in the middle of the plain wallpaper button must
// not be.
TEST_F(Detail, SetAsScreensaverIsFilledWithTheAccentColourAndTheSpinnerShowsDuringAnInstall) {
  model->setSelectedSceneID("orbs");
  auto windows = std::make_unique<AppWindows>(*model, defaults);
  windows->start();
  MainWindow* main = windows->mainWindow();
  main->resize(1600, 1000);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  SceneDetailView* detail = main->detail();
  QPushButton* prominent = detail->screensaverButton();
  const QImage button = prominent->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb accent = prominent->palette().color(QPalette::Highlight).rgb();
  int filled = 0;
  for (int y = 0; y < button.height(); ++y)
    for (int x = 0; x < button.width(); ++x) filled += button.pixel(x, y) == accent;
  EXPECT_GT(filled, button.width() * button.height() / 2);
  // The plain buttons beside it are not filled with it.
  const QImage plain = detail->wallpaperButton()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_NE(plain.pixel(plain.width() / 2, 3), accent);

  prominent->click();
  ASSERT_EQ(model->installStatus(), app::InstallStatus::working());
  EXPECT_TRUE(detail->statusBusy()->isVisible());
  QTest::qWait(200);
  screenshot(main, "detail-during-install");
  finishInstalls();
  screenshot(main, "main-window-1600x1000");
}

// One Tab key press tells the style that focus is moving by keyboard. For each button the test
// grabs the area around it, with a 4-pixel margin, before and after giving it focus. It counts the
// changed pixels inside and around the button against width + height. The border value is the
// inset inside which no change may touch the icon or label.
TEST_F(Detail, KeyboardFocusShowsOneMarkOnTheActionButtons) {
  model->setSelectedSceneID("orbs");
  auto windows = std::make_unique<AppWindows>(*model, defaults);
  windows->start();
  MainWindow* main = windows->mainWindow();
  main->resize(1600, 1000);
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main));
  SceneDetailView* detail = main->detail();
  // The user moved the focus with the keyboard: from then on the style draws its own focus marks.
  QPushButton* elsewhere = detail->fullScreenButton();
  elsewhere->setFocus();
  QTest::keyClick(elsewhere, Qt::Key_Tab);
  struct Row {
    const char* name;
    QAbstractButton* button;
    int border; // how far in from its edge the label's area begins (past its border's rounded corners)
    bool ownMark; // its :focus rule is the mark, so nothing around it changes
  };
  const Row rows[] = {
      {"Set as Screensaver", detail->screensaverButton(), 6, true},
      {"link", detail->form()->resetButton(), 0, false},
      {"More", detail->moreButton(), 3, false},
      {"toolbar Settings", qobject_cast<QAbstractButton*>(
                               main->findChild<QToolBar*>()->widgetForAction(main->settingsAction())), 3, false},
  };
  for (const auto& r : rows) {
    constexpr int margin = 4;
    const QRect area =
        QRect(r.button->mapTo(main, QPoint(0, 0)), r.button->size()).adjusted(-margin, -margin, margin, margin);
    elsewhere->setFocus(Qt::TabFocusReason);
    const QImage plain = main->grab(area).toImage();
    r.button->setFocus(Qt::TabFocusReason);
    const QImage focused = main->grab(area).toImage();
    const QRect button(QPoint(margin, margin), r.button->size());
    int changedInside = 0, changedAround = 0;
    for (int y = 0; y < plain.height(); ++y)
      for (int x = 0; x < plain.width(); ++x)
        if (plain.pixel(x, y) != focused.pixel(x, y)) ++(button.contains(x, y) ? changedInside : changedAround);
    // The focus shows, once: the prominent button's own edge in the text colour, the ring around the link.
    EXPECT_GT(r.ownMark ? changedInside : changedAround, r.button->width() + r.button->height()) << r.name;
    if (r.ownMark) { EXPECT_EQ(changedAround, 0) << r.name; }
    // The style's own tight box around the icon and label is not drawn: nothing the focus changed lies
    // on or beside a pixel of them.
    const QRect inner = button.adjusted(r.border, r.border, -r.border, -r.border);
    EXPECT_EQ(focusTouchedGlyphs(plain, focused, inner), 0) << r.name;
    screenshot(main, (std::string("detail-focus-") + r.name).c_str());
  }
}

// Each row reaches its button by Backtab from More and presses Space. While the install runs, the
// disabled button loses focus to More, unless the user Tabs on. When the install ends, focus
// returns to the button only if the user did not move it, and the button's surroundings look
// exactly as before the press. failWith is reset to nullopt for rows that should succeed.
TEST_F(Detail, TheFocusComesBackToTheButtonPressedWhenItIsEnabledAgain) {
  model->setSelectedSceneID("orbs");
  auto windows = std::make_unique<AppWindows>(*model, defaults);
  windows->start();
  MainWindow* main = windows->mainWindow();
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main));
  QWindow* window = main->windowHandle();
  SceneDetailView* detail = main->detail();
  auto focused = [] { return QApplication::focusWidget(); };
  struct Row {
    const char* name;
    QPushButton* button;
    int backtabs; // from More
    bool fails;
    QWidget* movedTo; // where the user Tabs on while the install runs; null: nowhere
  };
  const Row rows[] = {
      {"Set as Screensaver", detail->screensaverButton(), 2, false, nullptr},
      {"Set as Wallpaper, failing", detail->wallpaperButton(), 1, true, nullptr},
      {"moved on while it runs", detail->wallpaperButton(), 1, false, detail->fullScreenButton()},
  };
  for (const auto& r : rows) {
    // Reached with the keyboard, pressed with Space.
    detail->moreButton()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < r.backtabs; ++i) QTest::keyClick(window, Qt::Key_Backtab);
    ASSERT_EQ(focused(), r.button) << r.name;
    auto around = [&] {
      constexpr int margin = 4;
      return main->grab(QRect(r.button->mapTo(main, QPoint(0, 0)), r.button->size()).adjusted(-margin, -margin, margin, margin))
          .toImage();
    };
    const QImage before = around();
    kit->failWith = r.fails ? std::optional(kit::MossplateError::sonomaRequired()) : std::nullopt;
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_EQ(model->installStatus(), app::InstallStatus::working()) << r.name;
    EXPECT_FALSE(r.button->isEnabled()) << r.name;
    EXPECT_NE(focused(), r.button) << r.name;
    if (r.movedTo) QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(focused(), r.movedTo ? r.movedTo : detail->moreButton()) << r.name;
    finishInstalls();
    ASSERT_TRUE(r.button->isEnabled()) << r.name;
    if (r.movedTo) {
      EXPECT_EQ(focused(), r.movedTo) << r.name; // the user's move holds
      continue;
    }
    EXPECT_EQ(focused(), r.button) << r.name;
    // With the mark it had when it was pressed.
    EXPECT_EQ(around(), before) << r.name;
    screenshot(main, (std::string("detail-focus-back-") + r.name).c_str());
  }
}
