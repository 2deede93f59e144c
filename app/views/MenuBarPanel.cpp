/*
 * Builds the tray panel's widgets once, then keeps them in step with the library model. The scene
 * rows, shuffle and pause controls write settings through editSettings and then scheduleSave,
 * while the other buttons call the model or the Actions callbacks. refresh() reads every shown
 * value back from the model: the constructor subscribes it to five model members and calls it
 * once, and showEvent asks the model to re-check the install state before refreshing. Each scene's
 * row button, thumbnail, checkmark and playlist toggle live together in rows_, keyed by scene id.
 * Two OneTabStop groups make the scene rows and the playlist toggles one Tab stop each.
 */
#include "app/views/MenuBarPanel.h"

#include "app/SceneCategories.h"
#include "app/ViewTexts.h"
#include "app/views/Symbols.h"
#include "app/views/ViewKit.h"

#include <QCheckBox>
#include <QLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace noctivar::views {

using Target = app::ScreensaverInstaller::Target;

namespace {

// A sunken horizontal rule, placed between each pair of the panel's sections.
QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// A list that scrolls when the panel is shorter than its content: it asks for its content's whole
// height and yields down to a few rows.
class ListScroller : public QScrollArea {
public:
  explicit ListScroller(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus); // no Tab stop of its own: its rows and toggles are
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  // Asks for the content's whole height, so the panel's preferred height includes every row; with
  // no content it returns an invalid size.
  QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override {
    // The height may shrink to at most 84 px: content 300 px tall gives a minimum of 84 and
    // scrolls, while content 60 px tall gives 60 and never scrolls. Width 0 keeps the list from
    // forcing the fixed-width panel wider.
    return widget() ? QSize(0, std::min(widget()->sizeHint().height(), 84)) : QSize();
  }
};

// A list's content, its rows indented by `indent`, with room around it for the focus ring of a row
// at its edge (the list's view would cut it).
QWidget* listContent(QVBoxLayout*& column, int spacing, int indent = 0) {
  // Made without a parent; the scroll area's setWidget takes it over.
  auto* content = new QWidget();
  column = new QVBoxLayout(content);
  // The left margin is the larger of the indent and the ring's outset, so an indent never leaves
  // less room than the ring needs.
  column->setContentsMargins(std::max(indent, focusRingOutset), focusRingOutset, focusRingOutset, focusRingOutset);
  column->setSpacing(spacing);
  return content;
}

QPixmap roundedThumbnail(const app::BitmapImage& image) {
  // Scaled, keeping its aspect, to cover at least 96 by 54 pixels before it is clipped to the
  // rounded shape.
  QImage source = toQImage(image).scaled(96, 54, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  QPixmap out(96, 54);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, 96, 54), 8, 8);
  p.setClipPath(clip);
  p.drawImage(QRect(0, 0, 96, 54), source);
  p.end();
  // At ratio 2 the 96 by 54 pixmap shows at 48 by 27 logical pixels, the thumbnail label's fixed
  // size, and its corner radius of 8 pixels shows as 4.
  out.setDevicePixelRatio(2.0);
  return out;
}

} // namespace

MenuBarPanel::MenuBarPanel(app::LibraryModel& model, Actions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)),
      descriptors_(app::SceneCategories::descriptors(model.catalogue())) {
  setObjectName("panel");
  // Fixed width; the lists give only their heights to the layout.
  setFixedWidth(320);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(14, 14, 14, 14);
  outer->setSpacing(12);

  // header
  auto* header = new QHBoxLayout();
  header->setSpacing(10);
  auto* icon = new QLabel(this);
  icon->setPixmap(appIcon().pixmap(30, 30));
  icon->setFixedSize(30, 30);
  header->addWidget(icon);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(1);
  auto* title = plainLabel("NOCTIVAR", this);
  styleFont(title, 1.05, QFont::DemiBold);
  // Left empty here; refresh() writes the status line.
  status_ = plainLabel({}, this);
  styleFont(status_, 0.85);
  dimText(status_);
  titles->addWidget(title);
  titles->addWidget(status_);
  header->addLayout(titles);
  header->addStretch(1);
  outer->addLayout(header);
  outer->addWidget(divider(this));

  // The scene list, then the playlist: each scrolls on its own when the panel would be taller than
  // the screen; the other parts always show whole.
  auto* sceneList = new QVBoxLayout();
  sceneList->setSpacing(4);
  auto* caption = plainLabel("Scene", this);
  styleFont(caption, 0.85, QFont::DemiBold);
  dimText(caption);
  sceneList->addWidget(caption);
  QVBoxLayout* rowsColumn = nullptr;
  QWidget* rows = listContent(rowsColumn, 4);
  const QColor accent = palette().color(QPalette::Highlight);
  // Made once in the accent colour and shared by every row's checkmark.
  const QPixmap check = symbolPixmap(Symbol::check, accent, 14, devicePixelRatioF());
  for (const auto& d : descriptors_) {
    // Value-initialised so that shown starts null and the first refresh() sets any thumbnail the
    // model already has.
    Row row{};
    row.button = new QPushButton(rows);
    row.button->setFlat(true);
    row.button->setObjectName(qs("row-" + d.id));
    row.button->setAccessibleName(qs(d.name)); // its text is in child labels, which screen readers skip
    row.button->setMinimumHeight(31);
    row.button->setCursor(Qt::PointingHandCursor);
    auto* content = new QHBoxLayout(row.button);
    content->setContentsMargins(4, 2, 4, 2);
    content->setSpacing(8);
    row.thumbnail = new QLabel(row.button);
    row.thumbnail->setFixedSize(48, 27);
    // Hidden until refresh() finds a thumbnail for this scene.
    row.thumbnail->setVisible(false);
    content->addWidget(row.thumbnail);
    content->addWidget(plainLabel(qs(d.name), row.button));
    content->addStretch(1);
    row.check = new QLabel(row.button);
    row.check->setPixmap(check);
    row.check->setAccessibleName("Playing");
    row.check->setVisible(false);
    content->addWidget(row.check);
    // The labels let clicks through, so a click anywhere on the row presses its button.
    for (auto* child : row.button->findChildren<QLabel*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The id is captured by value because the lambda outlives the loop. A click selects this scene
    // and turns shuffle off, so once the model reports the settings change, the checkmark moves to
    // this row.
    connect(row.button, &QPushButton::clicked, this, [this, id = d.id] {
      model_.editSettings([&](engine::AppSettings& s) {
        s.selectedSceneID = id;
        s.shuffle = false;
      });
      model_.scheduleSave();
    });
    rowsColumn->addWidget(row.button);
    // Stored without a toggle; the playlist loop below fills it in through rows_[d.id].
    rows_.emplace(d.id, row);
  }
  scroll_ = new ListScroller(this);
  scroll_->setWidget(rows);
  // One Tab stop, entered at the playing scene.
  std::vector<QWidget*> rowButtons;
  // Built in descriptor order rather than rows_'s id order, because OneTabStop expects its members
  // in reading order.
  for (const auto& d : descriptors_) rowButtons.push_back(rows_[d.id].button);
  rowStop_ = std::make_unique<OneTabStop>(std::move(rowButtons));
  // While shuffling, no row is the playing one, so it returns null and the group falls back to its
  // first member. An unknown selected id also gives null through row().
  rowStop_->entry = [this]() -> QWidget* {
    const auto& s = model_.settings();
    return s.shuffle ? nullptr : row(s.selectedSceneID);
  };
  // With stretch 1 on both lists, extra height is shared between them.
  sceneList->addWidget(scroll_, 1);
  outer->addLayout(sceneList, 1);
  outer->addWidget(divider(this));

  auto* playlist = new QVBoxLayout();
  playlist->setSpacing(6);
  shuffle_ = new QCheckBox("Shuffle playlist", this);
  shuffle_->setIcon(symbolicIcon("media-playlist-shuffle", palette().color(QPalette::WindowText)));
  // refresh() sets this box with its signals blocked, so reading the model back never writes it
  // again.
  connect(shuffle_, &QCheckBox::toggled, this, [this](bool on) {
    model_.editSettings([&](engine::AppSettings& s) { s.shuffle = on; });
    model_.scheduleSave();
  });
  playlist->addWidget(shuffle_);
  QVBoxLayout* toggles = nullptr;
  // The toggles are indented 22 px below the shuffle box, with 2 px between them.
  QWidget* toggleList = listContent(toggles, 2, 22);
  for (const auto& d : descriptors_) {
    auto* toggle = new QCheckBox(qs(d.name), toggleList);
    bindPlaylistToggle(toggle, model_, d);
    toggles->addWidget(toggle);
    rows_[d.id].toggle = toggle;
  }
  playlistScroll_ = new ListScroller(this);
  playlistScroll_->setWidget(toggleList);
  std::vector<QWidget*> playlistToggles;
  for (const auto& d : descriptors_) playlistToggles.push_back(rows_[d.id].toggle);
  toggleStop_ = std::make_unique<OneTabStop>(std::move(playlistToggles)); // one Tab stop too
  // The playlist is shown only while shuffling.
  playlist_ = playlistScroll_;
  playlist->addWidget(playlistScroll_, 1);
  outer->addLayout(playlist, 1);
  outer->addWidget(divider(this));

  // controls
  auto* controls = new QVBoxLayout();
  controls->setSpacing(8);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  // The controls' symbols in the text colour: the theme's symbolic images are grey, which reads as
  // disabled.
  const QColor ink = palette().color(QPalette::WindowText);
  next_ = new QPushButton(symbolicIcon("media-skip-forward", ink), "Next Scene", this);
  next_->setToolTip("Moves the running screensaver and wallpaper to the next scene");
  connect(next_, &QPushButton::clicked, this, [this] { model_.nextScene(); });
  start_ = new QPushButton(symbolicIcon("media-playback-start", ink), "Start Screensaver", this);
  connect(start_, &QPushButton::clicked, this, [this] {
    // With no startScreensaver action, the press counts as started, so no note appears.
    const bool started = !actions_.startScreensaver || actions_.startScreensaver();
    // The text is set only on failure; on success the note is just hidden.
    if (!started) startFailed_->setText(qs(app::ViewTexts::screensaverNotStarted()));
    startFailed_->setVisible(!started);
  });
  buttons->addWidget(next_);
  buttons->addWidget(start_);
  buttons->addStretch(1);
  controls->addLayout(buttons);
  // Made after the start button's handler captures this, which is safe because the handler reads
  // startFailed_ only on a click.
  startFailed_ = warningNote(this);
  controls->addWidget(startFailed_);
  pause_ = new QCheckBox("Pause wallpaper", this);
  pause_->setIcon(symbolicIcon("media-playback-pause", ink));
  connect(pause_, &QCheckBox::toggled, this, [this](bool on) {
    model_.editSettings([&](engine::AppSettings& s) { s.wallpaperPaused = on; });
    model_.scheduleSave();
  });
  controls->addWidget(pause_);
  auto* use = new QHBoxLayout();
  use->setSpacing(8);
  useScreensaver_ = new QPushButton("Use as Screensaver", this);
  useWallpaper_ = new QPushButton("Use as Wallpaper", this);
  connect(useScreensaver_, &QPushButton::clicked, this, [this] { model_.install(Target::screensaver); });
  connect(useWallpaper_, &QPushButton::clicked, this, [this] { model_.install(Target::wallpaper); });
  use->addWidget(useScreensaver_);
  use->addWidget(useWallpaper_);
  use->addStretch(1);
  controls->addLayout(use);
  // A 16 px indicator that refresh() shows only while an install is working.
  progress_ = new Spinner(16, this);
  controls->addWidget(progress_);
  outer->addLayout(controls);
  outer->addWidget(divider(this));

  // footer
  auto* footer = new QHBoxLayout();
  openMain_ = new QToolButton(this);
  openMain_->setText(QString::fromUtf8("Open NOCTIVAR\u2026"));
  openMain_->setAutoRaise(true);
  connect(openMain_, &QToolButton::clicked, this, [this] {
    if (actions_.openMain) actions_.openMain();
  });
  settings_ = new QToolButton(this);
  settings_->setIcon(gearIcon(ink));
  settings_->setToolTip("Settings");
  settings_->setAccessibleName("Settings");
  settings_->setAutoRaise(true);
  connect(settings_, &QToolButton::clicked, this, [this] {
    if (actions_.openSettings) actions_.openSettings();
  });
  quit_ = new QToolButton(this);
  quit_->setIcon(symbolicIcon("system-shutdown", ink)); // the power symbol
  quit_->setToolTip("Quit NOCTIVAR");
  quit_->setAccessibleName("Quit");
  quit_->setAutoRaise(true);
  connect(quit_, &QToolButton::clicked, this, [this] {
    if (actions_.quit) actions_.quit();
  });
  footer->addWidget(openMain_);
  footer->addStretch(1);
  footer->addWidget(settings_);
  footer->addWidget(quit_);
  outer->addLayout(footer);

  using M = app::LibraryModel::Member;
  // Each change to settings, thumbnails, install status or ownership of the screensaver or
  // wallpaper re-reads the whole panel. The subscriptions are kept in subscriptions_ for the
  // panel's life.
  for (M m : {M::settings, M::thumbnails, M::installStatus, M::currentScreensaverIsOurs, M::currentWallpaperIsOurs})
    subscriptions_.push_back(model_.observe(m, [this] { refresh(); }));
  // Called last, because refresh() touches every widget made above.
  refresh();
}

// These lookups return null for an id that has no row.
QPushButton* MenuBarPanel::row(const std::string& id) const {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : it->second.button;
}
QLabel* MenuBarPanel::rowCheckmark(const std::string& id) const {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : it->second.check;
}
QLabel* MenuBarPanel::rowThumbnail(const std::string& id) const {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : it->second.thumbnail;
}
QCheckBox* MenuBarPanel::playlistToggle(const std::string& id) const {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : it->second.toggle;
}

void MenuBarPanel::refresh() {
  const auto& s = model_.settings();
  const bool screensaver = model_.currentScreensaverIsOurs();
  const bool wallpaper = model_.currentWallpaperIsOurs();
  status_->setText(qs(app::ViewTexts::panelStatusLine(s.shuffle, model_.activeSceneName(), screensaver, wallpaper)));
  for (auto& [id, row] : rows_) {
    // The checkmark shows only without shuffle and only on the selected scene, so while shuffling
    // no row is checked.
    row.check->setVisible(!s.shuffle && s.selectedSceneID == id);
    auto thumb = model_.thumbnail(id);
    // The thumbnails are compared by pointer, so the thumbnail is rescaled only when the model
    // hands over a different image; a settings change that keeps the same image pointer costs
    // nothing.
    if (thumb != row.shown) {
      row.shown = thumb;
      if (thumb) row.thumbnail->setPixmap(roundedThumbnail(*thumb));
      row.thumbnail->setVisible(thumb != nullptr);
    }
    // Blocked so that setting the toggle from the model does not fire its own handler.
    QSignalBlocker block(row.toggle);
    row.toggle->setChecked(app::ViewTexts::inPlaylist(s, id));
  }
  // The entry follows the selected scene and shuffle, both of which may have just changed.
  rowStop_->update();
  {
    QSignalBlocker block(shuffle_);
    shuffle_->setChecked(s.shuffle);
  }
  playlist_->setVisible(s.shuffle);
  {
    QSignalBlocker block(pause_);
    pause_->setChecked(s.wallpaperPaused);
  }
  // Pausing is offered only while the wallpaper is this app's.
  pause_->setEnabled(wallpaper);
  // Each install button is hidden once its target already runs this app.
  useScreensaver_->setVisible(!screensaver);
  useWallpaper_->setVisible(!wallpaper);
  // The install buttons stay enabled while an install runs: a second request runs after it.
  progress_->setVisible(model_.installStatus().kind == app::InstallStatus::Case::working);
}

// The layout's hint counts each list at its full content height, through ListScroller::sizeHint.
int MenuBarPanel::preferredHeight() const { return layout()->sizeHint().height(); }

void MenuBarPanel::hideEvent(QHideEvent* event) {
  // A note of a failed start is about that press; the next opening starts clean.
  startFailed_->hide();
  QWidget::hideEvent(event);
}

void MenuBarPanel::showEvent(QShowEvent* event) {
  // Asks the model to re-check the system first; the refresh() that follows shows the current
  // values, and the observed members refresh again when they change.
  model_.refreshInstallState();
  refresh();
  QWidget::showEvent(event);
}

} // namespace noctivar::views
