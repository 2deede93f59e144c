#include "app/views/MenuBarPanel.h"

#include "app/SceneCategories.h"
#include "app/ViewTexts.h"
#include "app/views/ViewKit.h"

#include <QCheckBox>
#include <QLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace noctivar::views {

using Target = app::ScreensaverInstaller::Target;

namespace {

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QPixmap roundedThumbnail(const app::BitmapImage& image) {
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
  out.setDevicePixelRatio(2.0);
  return out;
}

} // namespace

MenuBarPanel::MenuBarPanel(app::LibraryModel& model, Actions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)),
      descriptors_(app::SceneCategories::descriptors(model.catalogue())) {
  setObjectName("panel");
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
  status_ = plainLabel({}, this);
  styleFont(status_, 0.85);
  dimText(status_);
  titles->addWidget(title);
  titles->addWidget(status_);
  header->addLayout(titles);
  header->addStretch(1);
  outer->addLayout(header);
  outer->addWidget(divider(this));

  // The scene list and the playlist scroll when the panel would be taller than the screen; the
  // controls and the footer stay in view.
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setFocusPolicy(Qt::NoFocus); // no Tab stop of its own: its rows and toggles are
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* lists = new QWidget();
  auto* listColumn = new QVBoxLayout(lists);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(12);

  auto* sceneList = new QVBoxLayout();
  sceneList->setSpacing(4);
  auto* caption = plainLabel("Scene", lists);
  styleFont(caption, 0.85, QFont::DemiBold);
  dimText(caption);
  sceneList->addWidget(caption);
  for (const auto& d : descriptors_) {
    Row row{};
    row.button = new QPushButton(lists);
    row.button->setFlat(true);
    row.button->setObjectName(qs("row-" + d.id));
    row.button->setMinimumHeight(31);
    row.button->setCursor(Qt::PointingHandCursor);
    auto* content = new QHBoxLayout(row.button);
    content->setContentsMargins(4, 2, 4, 2);
    content->setSpacing(8);
    row.thumbnail = new QLabel(row.button);
    row.thumbnail->setFixedSize(48, 27);
    row.thumbnail->setVisible(false);
    content->addWidget(row.thumbnail);
    content->addWidget(plainLabel(qs(d.name), row.button));
    content->addStretch(1);
    row.check = plainLabel(QString::fromUtf8("\u2713"), row.button);
    QPalette accent = row.check->palette();
    accent.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
    row.check->setPalette(accent);
    row.check->setVisible(false);
    content->addWidget(row.check);
    for (auto* child : row.button->findChildren<QLabel*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(row.button, &QPushButton::clicked, this, [this, id = d.id] {
      model_.editSettings([&](engine::AppSettings& s) {
        s.selectedSceneID = id;
        s.shuffle = false;
      });
      model_.scheduleSave();
    });
    sceneList->addWidget(row.button);
    rows_.emplace(d.id, row);
  }
  listColumn->addLayout(sceneList);

  auto* playlist = new QVBoxLayout();
  playlist->setSpacing(6);
  playlist_ = new QWidget(lists);
  auto* toggles = new QVBoxLayout(playlist_);
  toggles->setContentsMargins(22, 0, 0, 0);
  toggles->setSpacing(2);
  for (const auto& d : descriptors_) {
    auto* toggle = new QCheckBox(qs(d.name), playlist_);
    bindPlaylistToggle(toggle, model_, d);
    toggles->addWidget(toggle);
    rows_[d.id].toggle = toggle;
  }
  playlist->addWidget(playlist_);
  listColumn->addLayout(playlist);
  listColumn->addStretch(1);
  scroll_->setWidget(lists);
  outer->addWidget(scroll_, 1);
  // Outside the scrolling lists, so that it shows however long the scene list is; its playlist
  // toggles follow the scene list.
  shuffle_ = new QCheckBox("Shuffle playlist", this);
  shuffle_->setIcon(themedIcon("media-playlist-shuffle"));
  connect(shuffle_, &QCheckBox::toggled, this, [this](bool on) {
    model_.editSettings([&](engine::AppSettings& s) { s.shuffle = on; });
    model_.scheduleSave();
  });
  outer->addWidget(shuffle_);
  outer->addWidget(divider(this));

  // controls
  auto* controls = new QVBoxLayout();
  controls->setSpacing(8);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  next_ = new QPushButton(themedIcon("media-skip-forward"), "Next Scene", this);
  next_->setToolTip("Moves the running screensaver and wallpaper to the next scene");
  connect(next_, &QPushButton::clicked, this, [this] { model_.nextScene(); });
  start_ = new QPushButton(themedIcon("media-playback-start"), "Start Screensaver", this);
  connect(start_, &QPushButton::clicked, this, [this] {
    if (actions_.startScreensaver) actions_.startScreensaver();
  });
  buttons->addWidget(next_);
  buttons->addWidget(start_);
  buttons->addStretch(1);
  controls->addLayout(buttons);
  pause_ = new QCheckBox("Pause wallpaper", this);
  pause_->setIcon(themedIcon("media-playback-pause"));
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
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 0);
  progress_->setMaximumHeight(8);
  progress_->setTextVisible(false);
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
  settings_->setIcon(themedIcon("preferences-system", {"emblem-system", "preferences-other"}));
  settings_->setToolTip("Settings");
  settings_->setAutoRaise(true);
  connect(settings_, &QToolButton::clicked, this, [this] {
    if (actions_.openSettings) actions_.openSettings();
  });
  quit_ = new QToolButton(this);
  quit_->setIcon(themedIcon("system-shutdown", {"application-exit"}));
  quit_->setToolTip("Quit NOCTIVAR");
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
  for (M m : {M::settings, M::thumbnails, M::installStatus, M::currentScreensaverIsOurs, M::currentWallpaperIsOurs})
    subscriptions_.push_back(model_.observe(m, [this] { refresh(); }));
  refresh();
}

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
    row.check->setVisible(!s.shuffle && s.selectedSceneID == id);
    auto thumb = model_.thumbnail(id);
    if (thumb != row.shown) {
      row.shown = thumb;
      if (thumb) row.thumbnail->setPixmap(roundedThumbnail(*thumb));
      row.thumbnail->setVisible(thumb != nullptr);
    }
    QSignalBlocker block(row.toggle);
    row.toggle->setChecked(app::ViewTexts::inPlaylist(s, id));
  }
  {
    QSignalBlocker block(shuffle_);
    shuffle_->setChecked(s.shuffle);
  }
  playlist_->setVisible(s.shuffle);
  {
    QSignalBlocker block(pause_);
    pause_->setChecked(s.wallpaperPaused);
  }
  pause_->setEnabled(wallpaper);
  useScreensaver_->setVisible(!screensaver);
  useWallpaper_->setVisible(!wallpaper);
  const bool working = model_.installStatus().kind == app::InstallStatus::Case::working;
  useScreensaver_->setEnabled(!working);
  useWallpaper_->setEnabled(!working);
  progress_->setVisible(working);
}

int MenuBarPanel::preferredHeight() const {
  return layout()->sizeHint().height() - scroll_->sizeHint().height() + scroll_->widget()->sizeHint().height() + 4;
}

void MenuBarPanel::showEvent(QShowEvent* event) {
  model_.refreshInstallState();
  refresh();
  QWidget::showEvent(event);
}

} // namespace noctivar::views
