/*
 * Shows one scene's page: a live preview, its name and credit, the install actions, an install
 * status line and the scene's settings form, laid out top to bottom in column_. The constructor
 * resolves the scene type from the catalogue by id, subscribes refreshPreview to the model's
 * settings and refreshStatus to the install status and ownership members, and then calls both
 * once. refreshStatus turns the text from ViewTexts::detailStatus into the status row's
 * visibility, colour and icon. While an install runs, it disables the two main buttons, and
 * afterwards it returns the focus to the one that was pressed. openSettings serves the menu items
 * and the link, reporting a pane that could not be opened.
 */
#include "app/views/SceneDetailView.h"

#include "app/ViewTexts.h"
#include "app/preview/FullscreenPreview.h"
#include "app/preview/ScenePreviewView.h"
#include "app/views/SettingsFormView.h"
#include "app/views/Symbols.h"
#include "app/views/ViewKit.h"
#include "engine/SceneRegistry.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace noctivar::views {

using Target = app::ScreensaverInstaller::Target;
using Pane = app::ScreensaverInstaller::Pane;

SceneDetailView::SceneDetailView(app::LibraryModel& model, std::span<const engine::SceneType> catalogue,
                                 engine::SceneDescriptor descriptor, QWidget* parent)
    : QWidget(parent), model_(model), type_(engine::SceneRegistry::type(catalogue, descriptor.id)),
      descriptor_(std::move(descriptor)) {
  setObjectName("detail");
  // 760 px of content plus the 20 px margins on each side.
  setMaximumWidth(760 + 40);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(20);
  // No alignment on the column: an aligned layout is laid out at its size hint, which squeezes the
  // preview below 16:9; the stretch at the end keeps the parts at the top instead.

  preview_ = new ScenePreviewView(this);
  preview_->setCornerRadius(12);
  // Keeps the preview at its aspect ratio; the column's lack of alignment lets it have its full
  // width.
  preview_->setKeepsAspect(true);
  preview_->setPreferredFPS(60);
  column_->addWidget(preview_);

  auto* header = new QVBoxLayout();
  header->setSpacing(6);
  auto* name = plainLabel(qs(descriptor_.name), this);
  name->setObjectName("name");
  styleFont(name, 2.0, QFont::DemiBold);
  auto* summary = plainLabel(qs(descriptor_.summary), this);
  summary->setWordWrap(true);
  dimText(summary);
  auto* credit = plainLabel(qs(app::ViewTexts::credit(descriptor_.author, descriptor_.version)), this);
  styleFont(credit, 0.85);
  // Fainter than the summary's default dimming.
  dimText(credit, 0.45);
  header->addWidget(name);
  header->addWidget(summary);
  header->addWidget(credit);
  column_->addLayout(header);

  auto* actions = new QHBoxLayout();
  actions->setSpacing(10);
  setScreensaver_ = new QPushButton("Set as Screensaver", this);
  setScreensaver_->setObjectName("prominent");
  // As the default button, Enter in the window presses it.
  setScreensaver_->setDefault(true);
  styleProminent(setScreensaver_);
  // Falls back to the "user-desktop" icon when the theme lacks the first name.
  setWallpaper_ = new QPushButton(themedIcon("preferences-desktop-wallpaper", {"user-desktop"}), "Set as Wallpaper", this);
  setWallpaper_->setToolTip(
      "Runs the scene live on your desktop at up to 30 fps; it pauses while windows cover the desktop.");
  more_ = new QToolButton(this);
  more_->setText("More");
  // A click opens the menu at once, with no separate arrow.
  more_->setPopupMode(QToolButton::InstantPopup);
  more_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto* menu = new QMenu(more_);
  setBoth_ = menu->addAction("Set as Screensaver and Wallpaper", this, [this] { model_.install(Target::both); });
  // Picks the scene in the model without installing it anywhere.
  choose_ = menu->addAction("Use This Scene Without Changing System Settings", this, [this] { model_.choose(descriptor_); });
  menu->addSeparator();
  openScreenSaver_ = menu->addAction(QString::fromUtf8("Open Screen Saver Settings\u2026"), this,
                                     [this] { openSettings(Pane::screenSaver); });
  openWallpaper_ = menu->addAction(QString::fromUtf8("Open Wallpaper Settings\u2026"), this,
                                   [this] { openSettings(Pane::wallpaper); });
  more_->setMenu(menu);
  fullScreen_ = new QPushButton(themedIcon("view-fullscreen"), "Preview Full Screen", this);
  // The casts give the initializer list a single element type.
  for (QWidget* control : {static_cast<QWidget*>(setScreensaver_), static_cast<QWidget*>(setWallpaper_),
                           static_cast<QWidget*>(more_), static_cast<QWidget*>(fullScreen_)}) {
    control->setMinimumHeight(32);
    actions->addWidget(control);
  }
  actions->addStretch(1);
  column_->addLayout(actions);
  // openSettings fills this note and shows it on failure, and hides it on success.
  settingsNotFound_ = warningNote(this);
  column_->addWidget(settingsNotFound_);
  connect(setScreensaver_, &QPushButton::clicked, this, [this] { model_.install(Target::screensaver); });
  connect(setWallpaper_, &QPushButton::clicked, this, [this] { model_.install(Target::wallpaper); });
  connect(fullScreen_, &QPushButton::clicked, this, [this] { previewFullScreen(); });

  // The whole status row, hidden when the status has no style.
  status_ = new QWidget(this);
  auto* statusColumn = new QVBoxLayout(status_);
  statusColumn->setContentsMargins(0, 0, 0, 0);
  statusColumn->setSpacing(4);
  auto* statusRow = new QHBoxLayout();
  statusRow->setSpacing(6);
  statusIcon_ = new QLabel(status_);
  statusBusy_ = new Spinner(16, status_);
  statusText_ = plainLabel({}, status_);
  statusText_->setWordWrap(true);
  statusRow->addWidget(statusIcon_);
  statusRow->addWidget(statusBusy_);
  statusRow->addWidget(statusText_, 1);
  statusColumn->addLayout(statusRow);
  // Shown only when an install failed, as a way to pick the screensaver by hand.
  chooseByHand_ = linkButton(QString::fromUtf8("Choose NOCTIVAR in Screen Saver Settings\u2026"), status_);
  connect(chooseByHand_, &QPushButton::clicked, this, [this] { openSettings(Pane::screenSaver); });
  statusColumn->addWidget(chooseByHand_, 0, Qt::AlignLeft);
  column_->addWidget(status_);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column_->addWidget(divider);

  form_ = new SettingsFormView(model_, descriptor_, this);
  column_->addWidget(form_);
  column_->addStretch(1);

  using M = app::LibraryModel::Member;
  // A settings change reconfigures the preview with the scene's current values.
  subscriptions_.push_back(model_.observe(M::settings, [this] { refreshPreview(); }));
  for (M m : {M::installStatus, M::currentScreensaverIsOurs, M::currentWallpaperIsOurs})
    subscriptions_.push_back(model_.observe(m, [this] { refreshStatus(); }));
  refreshPreview();
  refreshStatus();
}

void SceneDetailView::refreshPreview() {
  // The same previewSeed is passed on every call; only the type and the settings vary.
  preview_->configure(type_, model_.settings().settings(descriptor_), previewSeed);
}

void SceneDetailView::refreshStatus() {
  using Style = app::ViewTexts::DetailStatus::Style;
  const auto status =
      app::ViewTexts::detailStatus(model_.installStatus(), model_.currentScreensaverIsOurs(), model_.currentWallpaperIsOurs());
  const bool working = model_.installStatus().kind == app::InstallStatus::Case::working;
  // The two main buttons wait for the running install; the menu's item stays: a second request is
  // taken and runs after it.
  QWidget* focus = window()->focusWidget();
  // Only a focused button that is about to be disabled needs its focus remembered.
  const bool disablesFocus = working && (focus == setScreensaver_ || focus == setWallpaper_);
  setScreensaver_->setEnabled(!working);
  setWallpaper_->setEnabled(!working);
  if (disablesFocus) {
    pressed_ = focus;
    // Read after the buttons were disabled, so this is where the focus went: pressing Set as
    // Wallpaper might move it to More, and if it is still on More when the install ends, it
    // returns to Set as Wallpaper.
    movedTo_ = window()->focusWidget();
  }
  // Disabling moved the focus on to the next control; unless the user moved it since, it comes back
  // to the button that was pressed, so that the next key acts on that button again.
  if (!working && pressed_) {
    // If the user moved the focus during the install, it stays where they put it; the memory is
    // cleared either way.
    if (window()->focusWidget() == movedTo_) pressed_->setFocus(Qt::OtherFocusReason);
    pressed_ = nullptr;
    movedTo_ = nullptr;
  }

  status_->setVisible(status.style != Style::none);
  statusText_->setText(qs(status.text));
  statusBusy_->setVisible(status.style == Style::working);
  chooseByHand_->setVisible(status.style == Style::failed);
  QPalette p = statusText_->palette();
  QColor color = palette().color(QPalette::WindowText);
  QPixmap icon;
  const qreal ratio = devicePixelRatioF();
  switch (status.style) {
  case Style::current:
    // The alpha is 0.65 for both the mark and the text.
    color.setAlphaF(0.65f); // the secondary style, mark and text alike
    icon = symbolPixmap(Symbol::checkCircle, color, 16, ratio);
    break;
  case Style::done:
    // A fixed green for a finished install, whatever the theme.
    color = QColor(30, 150, 60);
    icon = symbolPixmap(Symbol::checkCircleFill, color, 16, ratio);
    break;
  case Style::failed:
    color = warningColor;
    icon = symbolicIcon("dialog-warning", color).pixmap(QSize(16, 16), ratio);
    break;
  // Working and none keep the text colour and no icon, so the icon label is hidden; working shows
  // the spinner instead.
  default: break;
  }
  p.setColor(QPalette::WindowText, color);
  statusText_->setPalette(p);
  statusIcon_->setVisible(!icon.isNull());
  if (!icon.isNull()) statusIcon_->setPixmap(icon);
}

void SceneDetailView::styleProminent(QPushButton* button) {
  // Filled with the accent colour, the text and icon in the colour that reads on it; the keyboard
  // focus shows as one ring in the text colour inside the edge: neither the style's tight box over
  // the icon and label nor the accent ring around the accent fill, which only makes it look larger.
  const QPalette pal = button->palette();
  const QColor accent = pal.color(QPalette::Highlight);
  const QColor onAccent = pal.color(QPalette::HighlightedText);
  // Disabled, it keeps a faded fill, so that it still reads as the main action.
  const QColor window = pal.color(QPalette::Window);
  // Blends each channel linearly, from a at t = 0 to b at t = 1, and drops alpha. A white window
  // and an accent of (0, 0.4, 0.8) at t = 0.4 give (0.6, 0.76, 0.92).
  auto mix = [](const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() * (1 - t) + b.redF() * t),
                            static_cast<float>(a.greenF() * (1 - t) + b.greenF() * t),
                            static_cast<float>(a.blueF() * (1 - t) + b.blueF() * t));
  };
  const QColor disabled = mix(window, accent, 0.4);
  // Three quarters of the way from the faded fill towards the text colour, so the label stays
  // legible on the faded fill.
  const QColor disabledText = mix(disabled, onAccent, 0.75);
  button->setIcon(symbolicIcon("preferences-desktop-screensaver", onAccent));
  drawsOwnFocus(button);
  // The focused state thickens the border by 1 px and trims the padding by 1 px, so the size
  // holds: 1 + 4 = 2 + 3 vertically and 1 + 14 = 2 + 13 horizontally. The darker accent serves as
  // both the border and the pressed fill.
  button->setStyleSheet(
      QString("QPushButton#prominent { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
              " padding: 4px 14px; outline: none; }"
              "QPushButton#prominent:hover { background: %4; }"
              "QPushButton#prominent:pressed { background: %3; }"
              "QPushButton#prominent:focus { border: 2px solid %5; padding: 3px 13px; }"
              "QPushButton#prominent:disabled { background: %6; color: %7; border-color: %6; }")
          .arg(accent.name(), onAccent.name(), accent.darker(125).name(), accent.lighter(112).name(),
               pal.color(QPalette::WindowText).name(), disabled.name(), disabledText.name()));
}

void SceneDetailView::openSettings(Pane pane) {
  // The installer's open call for the chosen pane reports whether the pane opened.
  const bool opened = pane == Pane::screenSaver ? model_.installer().openScreenSaverSettings()
                                                : model_.installer().openWallpaperSettings();
  if (!opened) settingsNotFound_->setText(qs(app::ViewTexts::settingsNotFound(pane)));
  // A successful open hides any earlier note.
  settingsNotFound_->setVisible(!opened);
}

void SceneDetailView::previewFullScreen() {
  // type_ is null when the catalogue has no type for this id; the button then does nothing.
  if (!type_) return;
  // Starts the shared full-screen preview with this scene's current settings, mirrored when the
  // display mode says so.
  FullscreenPreview::shared().start(*type_, model_.settings().settings(descriptor_),
                                    model_.settings().displayMode == engine::DisplayMode::mirrored);
}

} // namespace noctivar::views
