/*
 * Builds the settings pane and the scrolling window that holds it. Controls write on user action:
 * scene, shuffle, wallpaper pause, display mode and frame rate go through model_.editSettings()
 * and then scheduleSave(), and the menu-bar and Dock switches write user defaults. refresh()
 * copies the current state back into every control with its signals blocked, so filling the
 * controls never runs those writers. It runs at construction and whenever the model's settings or
 * either defaults key changes. makeWindow() puts the pane in a fixed-width scroll area whose
 * height follows the pane through a layout-request filter.
 */
#include "app/views/GeneralSettingsView.h"

#include "app/AppPresentation.h"
#include "app/SceneCategories.h"
#include "app/ViewTexts.h"
#include "app/views/AppWindows.h"
#include "app/views/ViewKit.h"
#include "platform/log/Log.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace noctivar::views {

namespace {

// These are the only caps with a segment button; any other stored cap leaves the frame-rate
// control with no matching button.
constexpr std::array<int, 3> frameRates{30, 60, 120};

QLabel* note(const QString& text, QWidget* parent) {
  auto* label = plainLabel(text, parent);
  label->setWordWrap(true);
  styleFont(label, 0.85);
  dimText(label);
  return label;
}

// Calls back whenever the watched widget's layout is redone.
class LayoutWatcher : public QObject {
public:
  LayoutWatcher(std::function<void()> onLayout, QObject* parent) : QObject(parent), onLayout_(std::move(onLayout)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt posts LayoutRequest when a child is shown or hidden or a size hint changes, e.g. when the
    // playlist appears with shuffle; the base call returns false, so the event still reaches the
    // widget.
    if (event->type() == QEvent::LayoutRequest) onLayout_();
    return QObject::eventFilter(watched, event);
  }

private:
  std::function<void()> onLayout_;
};

} // namespace

GeneralSettingsView::GeneralSettingsView(app::LibraryModel& model, app::UserDefaults& defaults,
                                         std::function<void()> applyDockPolicy, QWidget* parent)
    : QWidget(parent), model_(model), defaults_(defaults), applyDockPolicy_(std::move(applyDockPolicy)),
      descriptors_(app::SceneCategories::descriptors(model.catalogue())) {
  setFixedWidth(480);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(14);

  // Screensaver
  auto* screensaver = new QGroupBox("Screensaver", this);
  auto* ssLayout = new QVBoxLayout(screensaver);
  auto* sceneRow = new QFormLayout();
  scene_ = new QComboBox(screensaver);
  guardWheel(scene_); // the window scrolls on a short screen
  // Each item's data is the scene id, which the handler writes and refresh() looks up with
  // findData().
  for (const auto& d : descriptors_) scene_->addItem(qs(d.name), qs(d.id));
  sceneRow->addRow("Scene", scene_);
  ssLayout->addLayout(sceneRow);
  connect(scene_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // An index of -1 means nothing is selected, and nothing is written for it.
    if (index < 0) return;
    const std::string id = scene_->itemData(index).toString().toStdString();
    model_.editSettings([&](engine::AppSettings& s) { s.selectedSceneID = id; });
    model_.scheduleSave();
  });
  shuffle_ = new QCheckBox("Shuffle scenes each time the screensaver starts", screensaver);
  connect(shuffle_, &QCheckBox::toggled, this, [this](bool on) {
    model_.editSettings([&](engine::AppSettings& s) { s.shuffle = on; });
    model_.scheduleSave();
  });
  ssLayout->addWidget(shuffle_);
  // An indented container for the per-scene boxes, visible only while the stored shuffle flag is
  // on.
  playlist_ = new QWidget(screensaver);
  auto* toggles = new QVBoxLayout(playlist_);
  toggles->setContentsMargins(16, 0, 0, 0);
  toggles->setSpacing(2);
  for (const auto& d : descriptors_) {
    auto* toggle = new QCheckBox(qs(d.name), playlist_);
    bindPlaylistToggle(toggle, model_, d);
    toggles->addWidget(toggle);
    // Kept by scene id so that refresh() and playlistToggle() can reach each box.
    toggles_[d.id] = toggle;
  }
  ssLayout->addWidget(playlist_);
  column->addWidget(screensaver);

  // App
  auto* appBox = new QGroupBox("App", this);
  auto* appLayout = new QVBoxLayout(appBox);
  menuBar_ = new QCheckBox("Show in menu bar", appBox);
  dock_ = new QCheckBox("Show in Dock", appBox);
  // A failed write is logged and not rethrown; the refresh() that follows then shows whatever is
  // stored.
  auto writeDefault = [this](const char* key, bool on) {
    try {
      defaults_.set(key, platform::PlistValue(on));
    } catch (const std::exception& e) {
      platform::Log::app().error(std::string("user defaults not written: ") + e.what());
    }
  };
  connect(menuBar_, &QCheckBox::toggled, this, [this, writeDefault](bool on) {
    writeDefault(app::UserDefaults::showMenuBarExtraKey, on);
    // refresh() after the write updates which of the two boxes is locked.
    refresh();
  });
  connect(dock_, &QCheckBox::toggled, this, [this, writeDefault](bool on) {
    writeDefault(app::UserDefaults::showDockIconKey, on);
    // Runs after the default is written, so the policy reads the new value.
    if (applyDockPolicy_) applyDockPolicy_();
    refresh();
  });
  appLayout->addWidget(menuBar_);
  appLayout->addWidget(dock_);
  appLayout->addWidget(note("Turn off the Dock icon to run NOCTIVAR from the menu bar only.", appBox));
  column->addWidget(appBox);

  // Wallpaper
  auto* wallpaper = new QGroupBox("Wallpaper", this);
  auto* wpLayout = new QVBoxLayout(wallpaper);
  pause_ = new QCheckBox("Pause wallpaper", wallpaper);
  connect(pause_, &QCheckBox::toggled, this, [this](bool on) {
    model_.editSettings([&](engine::AppSettings& s) { s.wallpaperPaused = on; });
    model_.scheduleSave();
  });
  wpLayout->addWidget(pause_);
  wpLayout->addWidget(note("Applies when NOCTIVAR is your desktop wallpaper. It always runs at up to 30 fps and "
                           "pauses while windows cover the desktop.",
                           wallpaper));
  column->addWidget(wallpaper);

  // Displays
  auto* displays = new QGroupBox("Displays", this);
  auto* dLayout = new QVBoxLayout(displays);
  auto* dForm = new QFormLayout();
  // Button ids are the DisplayMode values cast to int, so idClicked casts straight back.
  modes_ = new QButtonGroup(displays);
  dForm->addRow("Multiple displays",
                segmented(modes_, {{"Independent", int(engine::DisplayMode::independent)},
                                   {"Mirrored", int(engine::DisplayMode::mirrored)}},
                          displays));
  dLayout->addLayout(dForm);
  displayNote_ = note({}, displays);
  dLayout->addWidget(displayNote_);
  connect(modes_, &QButtonGroup::idClicked, this, [this](int id) {
    model_.editSettings([&](engine::AppSettings& s) { s.displayMode = static_cast<engine::DisplayMode>(id); });
    model_.scheduleSave();
  });
  column->addWidget(displays);

  // Energy
  auto* energy = new QGroupBox("Energy", this);
  auto* eLayout = new QVBoxLayout(energy);
  auto* eForm = new QFormLayout();
  rates_ = new QButtonGroup(energy);
  // Button ids are the rates themselves, e.g. the 60 fps button has id 60 and writes frameRateCap
  // = 60.
  eForm->addRow("Frame rate", segmented(rates_, {{"30 fps", 30}, {"60 fps", 60}, {"120 fps", 120}}, energy));
  eLayout->addLayout(eForm);
  eLayout->addWidget(note("Drops to 30 fps on battery, in Low Power Mode and under thermal pressure. A covered "
                          "desktop wallpaper pauses.",
                          energy));
  connect(rates_, &QButtonGroup::idClicked, this, [this](int fps) {
    model_.editSettings([&](engine::AppSettings& s) { s.frameRateCap = fps; });
    model_.scheduleSave();
  });
  column->addWidget(energy);
  column->addStretch(1);

  // Any settings change reruns refresh(), including changes made by this pane's own handlers; the
  // subscriptions are held for the pane's lifetime.
  subscriptions_.push_back(model_.observe(app::LibraryModel::Member::settings, [this] { refresh(); }));
  for (const char* key : {app::UserDefaults::showMenuBarExtraKey, app::UserDefaults::showDockIconKey})
    subscriptions_.push_back(defaults_.observe(key, [this] { refresh(); }));
  refresh();
}

QCheckBox* GeneralSettingsView::playlistToggle(const std::string& id) const {
  auto it = toggles_.find(id);
  // Null for an id not among the descriptors read at construction.
  return it == toggles_.end() ? nullptr : it->second;
}

QAbstractButton* GeneralSettingsView::displayModeButton(engine::DisplayMode mode) const {
  // Null when no segment has that mode's id.
  return modes_->button(int(mode));
}

// Null for any rate other than 30, 60 or 120.
QAbstractButton* GeneralSettingsView::frameRateButton(int fps) const { return rates_->button(fps); }

void GeneralSettingsView::refresh() {
  const auto& s = model_.settings();
  {
    QSignalBlocker block(scene_);
    // Blocked so that setting the index does not run the handler and write the same id back.
    scene_->setCurrentIndex(scene_->findData(qs(s.selectedSceneID))); // -1: no option selected
  }
  {
    QSignalBlocker block(shuffle_);
    shuffle_->setChecked(s.shuffle);
  }
  // Follows the stored flag rather than the checkbox, so both agree after each refresh.
  playlist_->setVisible(s.shuffle);
  for (auto& [id, toggle] : toggles_) {
    QSignalBlocker block(toggle);
    toggle->setChecked(app::ViewTexts::inPlaylist(s, id));
  }
  const bool menuBar = app::AppPresentation::showMenuBarExtra(defaults_);
  // An unset key counts as showing the Dock icon.
  const bool dock = defaults_.boolean(app::UserDefaults::showDockIconKey, true);
  {
    QSignalBlocker a(menuBar_), b(dock_);
    menuBar_->setChecked(menuBar);
    dock_->setChecked(dock);
  }
  // Each is locked while the other is off, so that one always stays on.
  menuBar_->setEnabled(dock);
  dock_->setEnabled(menuBar);
  {
    QSignalBlocker block(pause_);
    pause_->setChecked(s.wallpaperPaused);
  }
  selectSegment(modes_, int(s.displayMode));
  displayNote_->setText(s.displayMode == engine::DisplayMode::mirrored
                            ? "Every display shows the same scene with the same seed."
                            : "Each display runs its own scene with its own random seed.");
  // A cap outside the list, e.g. 45, passes -1, which is no button's id.
  const bool known = std::find(frameRates.begin(), frameRates.end(), s.frameRateCap) != frameRates.end();
  selectSegment(rates_, known ? static_cast<int>(s.frameRateCap) : -1);
}

std::unique_ptr<QWidget> GeneralSettingsView::makeWindow(app::LibraryModel& model, app::UserDefaults& defaults,
                                                         AppWindows& app) {
  auto window = std::make_unique<QScrollArea>();
  window->setWindowTitle("Settings");
  window->setWidgetResizable(true);
  window->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  window->setFrameShape(QFrame::NoFrame);
  window->setFocusPolicy(Qt::NoFocus); // no Tab stop of its own: its controls are
  // The lambda captures app by reference, so the AppWindows object must outlive this window.
  auto* pane = new GeneralSettingsView(model, defaults, [&app] { app.applyDockPolicy(); });
  window->setWidget(pane);
  // The width is 480 for the pane, plus the vertical scroll bar's width, plus 2 pixels, so a
  // scroll bar does not cover the content.
  const int scrollbar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  window->setFixedWidth(480 + scrollbar + 2);
  // Exactly as tall as the content, unless that is taller than the screen: then it scrolls. The window follows
  // the content when it grows or shrinks (the playlist shows and hides with shuffle).
  auto fit = [window = window.get(), pane] {
    int height = pane->sizeHint().height();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
      // Without any screen, the content height is used unchanged.
      window->setFixedHeight(height);
      return;
    }
    // Grown or shrunk, the window stays wholly on its screen, title bar included.
    const QRect area = screen->availableGeometry();
    // Cut to leave room for the title bar, e.g. an 900-high area caps the window at 860 and the
    // pane scrolls.
    height = std::min(height, area.height() - AppWindows::titleBarAllowance);
    QRect at(window->geometry().topLeft(), QSize(window->width(), height));
    // Only a shown window is moved up here; a hidden one is placed by AppWindows::raise() when it
    // opens.
    if (window->isVisible() && at.bottom() > area.bottom()) at.moveBottom(area.bottom());
    window->setFixedHeight(height);
    window->setGeometry(at);
  };
  fit();
  // The watcher is parented to the window, so it goes with it, and it refits the window on each
  // layout request from the pane.
  pane->installEventFilter(new LayoutWatcher(fit, window.get()));
  return window;
}

} // namespace noctivar::views
