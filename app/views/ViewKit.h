// Small helpers every view uses: texts always as plain text, icons from the desktop theme with our
// own fallbacks, the app's icon, and thumbnails as images.
#pragma once

#include "app/BitmapImage.h"
#include "app/LibraryModel.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QStringList>
#include <QString>

#include <string>
#include <utility>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QPushButton;
class QTextLayout;

namespace noctivar::views {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// A label that never interprets its text as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// Scales the label's font by `factor` and sets its weight.
void styleFont(QWidget* widget, double factor, QFont::Weight weight = QFont::Normal);
// The secondary (dimmed) text colour of a palette, at `alpha` of the text colour.
void dimText(QWidget* widget, double alpha = 0.65);

// Chooses the icon theme (the desktop's, else Adwaita) and the application's icon. Called once the
// application exists and before any widget: icons looked up earlier would miss the theme.
void prepareIcons();
// The theme's icon `name` (or its symbolic form), else the first of `fallbacks` the theme has, else
// our own drawing of `name` (every name the views use has one), else an empty icon.
QIcon themedIcon(const char* name, std::initializer_list<const char*> fallbacks = {});
// Our own drawing of a theme icon name; empty for a name we do not draw.
QIcon ownIcon(const QString& name);
// The app's icon, ours in every place (window, tray, panel, About): a screen with a sparkle.
QIcon appIcon();

QImage toQImage(const app::BitmapImage& image);

// A row of checkable buttons joined edge to edge, one per (title, id), in `group`.
QWidget* segmented(QButtonGroup* group, const std::vector<std::pair<QString, int>>& options, QWidget* parent);
// Checks the button of `id`, or none when no button stands for it; emits nothing.
void selectSegment(QButtonGroup* group, int id);
// Wheel events over `control` go on to what scrolls around it unless the user gave the control
// keyboard focus (a click, Tab or a shortcut; not a window opening with it focused), so that
// scrolling a pane never edits a value passing under the pointer; the wheel no longer gives the
// control focus.
void guardWheel(QWidget* control);
// A scene's playlist toggle: hands each change to the model, then shows what the model kept (the
// last scene of the playlist stays in it, and so stays on).
void bindPlaylistToggle(QCheckBox* toggle, app::LibraryModel& model, const engine::SceneDescriptor& scene);
// The keyboard as a desktop user expects it, in every window of the app (installed once, before the
// windows are made): a ring in the accent colour around the control with keyboard focus (after Tab,
// Backtab or a shortcut moved it there, or once the keyboard moved the focus in that window), its one
// mark (the app's style draws no focus box of its own in it), Enter or Return presses the
// focused button, and a window opens with no control focused, so that no key acts where no ring
// shows: the first Tab (or a click) puts the focus on a control.
void installKeyboardConventions();
// `control` shows its keyboard focus itself (a style sheet's :focus rule): the ring leaves it alone.
void drawsOwnFocus(QWidget* control);
// How far the ring reaches outside the control it marks: a scrolled list keeps this much room
// around its content, so that the ring of a control at its edge is not cut.
inline constexpr int focusRingOutset = 2;
// `widget`, one of our own (not a standard control), gets the ring too when it has keyboard focus,
// reaching `outset` outside it (more than a control's, to leave a gap where its content meets its edge).
void showsFocusRing(QWidget* widget, int outset);
// The orange of warnings: a failed install, an action that could not be done.
inline const QColor warningColor{220, 120, 0};
// A word-wrapped label that breaks its lines at spaces only: Qt's own wrapping also breaks after a
// hyphen, which splits a command named in the text ("xdg-" / "screensaver"). A word wider than the
// whole line still breaks. The text stays as set, which is what screen readers read.
class NoteLabel : public QLabel {
public:
  using QLabel::QLabel;
  // The lines as drawn at the label's current width.
  QStringList lines() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent*) override;

private:
  // Lays the text out in `layout` at `width` (the text's own width, without margins); its height.
  qreal layOut(QTextLayout& layout, qreal width) const;
  int textWidth(int width) const;
};
// A hidden note in the warning colour, for what an action could not do.
NoteLabel* warningNote(QWidget* parent);
// A flat button drawn as a link.
QPushButton* linkButton(const QString& text, QWidget* parent);

} // namespace noctivar::views
