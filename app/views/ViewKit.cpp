#include "app/views/ViewKit.h"

#include "app/ViewTexts.h"

#include <QApplication>
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QCheckBox>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QPointer>
#include <QRadioButton>
#include <QToolButton>
#include <QFocusEvent>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace noctivar::views {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

void styleFont(QWidget* widget, double factor, QFont::Weight weight) {
  QFont f = widget->font();
  if (f.pointSizeF() > 0)
    f.setPointSizeF(f.pointSizeF() * factor);
  else
    f.setPixelSize(static_cast<int>(f.pixelSize() * factor));
  f.setWeight(weight);
  widget->setFont(f);
}

void dimText(QWidget* widget, double alpha) {
  QPalette p = widget->palette();
  QColor c = p.color(QPalette::WindowText);
  c.setAlphaF(static_cast<float>(alpha));
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  widget->setPalette(p);
}

void prepareIcons() {
  const QString theme = QIcon::themeName();
  if (theme.isEmpty() || theme == "hicolor") QIcon::setThemeName("Adwaita");
  QIcon::setFallbackThemeName("hicolor");
  QApplication::setWindowIcon(appIcon());
}

QIcon themedIcon(const char* name, std::initializer_list<const char*> fallbacks) {
  // Themes that follow the newer naming keep only the symbolic forms of many names.
  auto fromTheme = [](const char* n) {
    QIcon icon = QIcon::fromTheme(n);
    return icon.isNull() ? QIcon::fromTheme(QString(n) + "-symbolic") : icon;
  };
  QIcon icon = fromTheme(name);
  if (!icon.isNull()) return icon;
  for (const char* other : fallbacks) {
    icon = fromTheme(other);
    if (!icon.isNull()) return icon;
  }
  return ownIcon(name);
}

namespace {

// Line glyphs in a 16 × 16 box, drawn in the palette's text colour at any size.
class GlyphEngine : public QIconEngine {
public:
  explicit GlyphEngine(QString name) : name_(std::move(name)) {}
  QIconEngine* clone() const override { return new GlyphEngine(name_); }
  QString key() const override { return "noctivar-glyph"; }
  QString iconName() override { return name_; }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap out(size);
    out.fill(Qt::transparent);
    QPainter p(&out);
    paint(&p, QRect(QPoint(0, 0), size), mode, state);
    return out;
  }
  void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const double side = std::min(rect.width(), rect.height());
    p->translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
    p->scale(side / 16, side / 16);
    const QPalette palette = QApplication::palette();
    const QColor ink = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::WindowText);
    QPen pen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    draw(*p, ink);
    p->restore();
  }

private:
  void draw(QPainter& p, const QColor& ink) const {
    const QString& n = name_;
    if (n == "preferences-system") {
      for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(8, 8);
        p.rotate(45.0 * i);
        p.drawLine(QPointF(0, -5), QPointF(0, -6.8));
        p.restore();
      }
      p.drawEllipse(QPointF(8, 8), 4.6, 4.6);
      p.drawEllipse(QPointF(8, 8), 1.6, 1.6);
    } else if (n == "system-shutdown") {
      p.drawArc(QRectF(2.5, 2.8, 11, 11), 120 * 16, 300 * 16);
      p.drawLine(QPointF(8, 1.5), QPointF(8, 7.5));
    } else if (n == "media-playback-start") {
      p.setBrush(ink);
      p.drawPolygon(QPolygonF({QPointF(4.5, 3), QPointF(13, 8), QPointF(4.5, 13)}));
    } else if (n == "media-playback-pause") {
      p.setBrush(ink);
      p.drawRect(QRectF(4, 3, 2.2, 10));
      p.drawRect(QRectF(9.8, 3, 2.2, 10));
    } else if (n == "media-skip-forward") {
      p.setBrush(ink);
      p.drawPolygon(QPolygonF({QPointF(3, 3), QPointF(10, 8), QPointF(3, 13)}));
      p.drawRect(QRectF(11, 3, 1.8, 10));
    } else if (n == "media-playlist-shuffle") {
      p.drawLine(QPointF(2, 4.5), QPointF(11.5, 11.5));
      p.drawLine(QPointF(2, 11.5), QPointF(11.5, 4.5));
      p.drawPolyline(QPolygonF({QPointF(10, 2.5), QPointF(13.5, 4.5), QPointF(10, 6.5)}));
      p.drawPolyline(QPolygonF({QPointF(10, 9.5), QPointF(13.5, 11.5), QPointF(10, 13.5)}));
    } else if (n == "view-fullscreen") {
      p.drawPolyline(QPolygonF({QPointF(2, 6), QPointF(2, 2), QPointF(6, 2)}));
      p.drawPolyline(QPolygonF({QPointF(10, 2), QPointF(14, 2), QPointF(14, 6)}));
      p.drawPolyline(QPolygonF({QPointF(14, 10), QPointF(14, 14), QPointF(10, 14)}));
      p.drawPolyline(QPolygonF({QPointF(6, 14), QPointF(2, 14), QPointF(2, 10)}));
    } else if (n == "emblem-default") {
      p.drawEllipse(QPointF(8, 8), 6.2, 6.2);
      p.drawPolyline(QPolygonF({QPointF(5, 8.2), QPointF(7.2, 10.4), QPointF(11, 6)}));
    } else if (n == "dialog-warning") {
      p.drawPolygon(QPolygonF({QPointF(8, 1.8), QPointF(14.5, 13.8), QPointF(1.5, 13.8)}));
      p.drawLine(QPointF(8, 6), QPointF(8, 9.5));
      p.drawPoint(QPointF(8, 11.8));
    } else if (n == "preferences-desktop-screensaver") {
      p.drawRoundedRect(QRectF(1.5, 2.5, 13, 9), 1.5, 1.5);
      p.drawLine(QPointF(5.5, 14), QPointF(10.5, 14));
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      QPainterPath star;
      star.moveTo(8, 4);
      star.quadTo(8, 7, 11, 7);
      star.quadTo(8, 7, 8, 10);
      star.quadTo(8, 7, 5, 7);
      star.quadTo(8, 7, 8, 4);
      p.drawPath(star);
    } else if (n == "preferences-desktop-wallpaper") {
      p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
      p.drawPolyline(QPolygonF({QPointF(2, 12), QPointF(6.5, 7), QPointF(9.5, 10), QPointF(11, 8.5), QPointF(14, 11.5)}));
      p.drawEllipse(QPointF(11, 5.5), 1, 1);
    }
  }

  QString name_;
};

} // namespace

QIcon ownIcon(const QString& name) {
  static const QStringList drawn = {"preferences-system",        "system-shutdown",       "media-playback-start",
                                    "media-playback-pause",      "media-skip-forward",    "media-playlist-shuffle",
                                    "view-fullscreen",           "emblem-default",        "dialog-warning",
                                    "preferences-desktop-screensaver", "preferences-desktop-wallpaper"};
  if (!drawn.contains(name)) return {};
  return QIcon(new GlyphEngine(name));
}

QIcon appIcon() {
  static const QIcon icon = [] {
    // A screen with a sparkle, drawn once at the sizes that are asked for most.
    QIcon out;
    for (int size : {16, 22, 32, 48, 64, 128, 256}) {
      QPixmap pixmap(size, size);
      pixmap.fill(Qt::transparent);
      QPainter p(&pixmap);
      p.setRenderHint(QPainter::Antialiasing);
      p.scale(size / 128.0, size / 128.0);
      QLinearGradient g(0, 16, 0, 100);
      g.setColorAt(0, QColor(40, 30, 90));
      g.setColorAt(1, QColor(10, 10, 30));
      p.setBrush(g);
      p.setPen(QPen(QColor(200, 200, 230), 5));
      p.drawRoundedRect(QRectF(10, 18, 108, 80), 14, 14);
      p.drawLine(44, 112, 84, 112);
      QPainterPath star;
      const QPointF c(64, 58);
      star.moveTo(c.x(), c.y() - 28);
      star.quadTo(c, QPointF(c.x() + 28, c.y()));
      star.quadTo(c, QPointF(c.x(), c.y() + 28));
      star.quadTo(c, QPointF(c.x() - 28, c.y()));
      star.quadTo(c, QPointF(c.x(), c.y() - 28));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 214, 102));
      p.drawPath(star);
      p.end();
      out.addPixmap(pixmap);
    }
    return out;
  }();
  return icon;
}

QImage toQImage(const app::BitmapImage& image) {
  if (image.width < 1 || image.height < 1) return {};
  QImage view(image.bytes.data(), static_cast<int>(image.width), static_cast<int>(image.height),
              static_cast<qsizetype>(image.bytesPerRow()), QImage::Format_RGB32);
  return view.copy();
}

namespace {

// Marks the buttons of a segmented control: the chosen one is filled with the accent colour.
constexpr const char* segmentProperty = "noctivarSegment";

} // namespace

QWidget* segmented(QButtonGroup* group, const std::vector<std::pair<QString, int>>& options, QWidget* parent) {
  auto* row = new QWidget(parent);
  // The chosen segment must read as chosen at a glance, which the plain checked button does not.
  // The focus ring is the one keyboard mark (see installKeyboardConventions()); the style's own focus
  // box would sit tight over the label, crossing its descenders and washing out the chosen one.
  row->setStyleSheet("QPushButton { padding: 4px 12px; border: 1px solid palette(mid); background: palette(button);"
                     " outline: none; }"
                     "QPushButton:hover { background: palette(midlight); }"
                     "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text);"
                     " border-color: palette(highlight); }");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (const auto& [title, id] : options) {
    auto* button = new QPushButton(title, row);
    button->setCheckable(true);
    button->setProperty(segmentProperty, true);
    group->addButton(button, id);
    layout->addWidget(button);
  }
  layout->addStretch(1);
  return row;
}

void selectSegment(QButtonGroup* group, int id) {
  QSignalBlocker block(group);
  // An exclusive group cannot show "none checked".
  group->setExclusive(false);
  for (auto* b : group->buttons()) {
    QSignalBlocker blockButton(b);
    b->setChecked(group->id(b) == id);
  }
  group->setExclusive(true);
}

namespace {

// Whether the user put the keyboard focus on a control, kept on the control.
constexpr const char* userFocusProperty = "noctivarUserFocus";
// Marks a control that shows its keyboard focus itself.
constexpr const char* ownFocusProperty = "noctivarOwnFocus";
// On a widget of ours that the ring marks like a standard control: how far outside it the ring lies.
constexpr const char* ringProperty = "noctivarFocusRing";

class WheelGuard : public QObject {
public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* control = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      // Its own pop-up opening and closing, or the window losing and regaining the focus, change
      // nothing about who focused it.
      if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return false;
      const bool byUser = event->type() == QEvent::FocusIn &&
                          (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                           reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason);
      control->setProperty(userFocusProperty, byUser);
      return false;
    }
    case QEvent::Wheel:
      if (control->hasFocus() && control->property(userFocusProperty).toBool()) return false;
      // Consumed here but not accepted: the application hands it to the parent, up to the scroll area.
      event->ignore();
      return true;
    default: return false;
    }
  }
};

} // namespace

void guardWheel(QWidget* control) {
  static WheelGuard* guard = new WheelGuard(); // shared by every control, lives as long as the application
  if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
  control->installEventFilter(guard);
}

void bindPlaylistToggle(QCheckBox* toggle, app::LibraryModel& model, const engine::SceneDescriptor& scene) {
  QObject::connect(toggle, &QCheckBox::toggled, toggle, [toggle, &model, scene](bool on) {
    model.setInPlaylist(scene, on);
    // A change the model refused notifies nobody: the toggle shows the playlist again itself.
    QSignalBlocker block(toggle);
    toggle->setChecked(app::ViewTexts::inPlaylist(model.settings(), scene.id));
  });
}

namespace {

// The name of the style the app started with (the desktop's, else Fusion), on which ours build.
QString startingStyle() {
  static const QString name = QApplication::style()->name();
  return name;
}

// The app's style: the one it started with, except that the control the ring marks is drawn without
// the style's own focus box (a tinted box inside a tool button, around a check box's label or a
// slider's handle), so that the ring is its one mark.
class OneMarkStyle : public QProxyStyle {
public:
  OneMarkStyle() : QProxyStyle(startingStyle()) {}
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect && widget && widget == ringed) return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

  QPointer<const QWidget> ringed; // the control the ring marks; null: none
};

class RingStyle : public QProxyStyle {
public:
  RingStyle() : QProxyStyle(startingStyle()) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_FocusFrame_AboveWidget) return 1;
    if (hint == SH_FocusFrame_Mask) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
  // The frame asks with its own option.
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric != PM_FocusFrameHMargin && metric != PM_FocusFrameVMargin)
      return QProxyStyle::pixelMetric(metric, option, widget);
    const auto* frame = qobject_cast<const QFocusFrame*>(option ? option->styleObject : nullptr);
    const int outset = frame && frame->widget() ? frame->widget()->property(ringProperty).toInt() : 0;
    return outset > 0 ? outset : focusRingOutset;
  }
};

// The focus ring: drawn by a frame that follows the focused control (stacked above it,
// transparent to the mouse), so that it shows whatever the control's own style draws.
class FocusRing : public QFocusFrame {
public:
  explicit FocusRing(QWidget* parent) : QFocusFrame(parent) {
    // The app style stacks the frame under the control and masks out all but the band around it,
    // where the segments joined to a control cover it. Above the control (in the window or the
    // scrolled view, so nothing clips the band) and unmasked, the ring shows wherever it is drawn;
    // it paints nothing but its lines.
    static QProxyStyle* style = new RingStyle(); // lives as long as the application
    setStyle(style);
  }

  static constexpr int ringWidth = 2;

protected:
  // The frame decides whether it shows only when it is given its control: one out of its view then
  // (a control that is scrolled to once it has the focus) would stay without a ring. It follows
  // every move of the control and of what holds it, so it shows as the control comes into view.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool handled = QFocusFrame::eventFilter(watched, event);
    if (event->type() != QEvent::Move && event->type() != QEvent::Resize) return handled;
    if (!widget() || !widget()->isVisible() || !parentWidget()) return handled;
    const bool inView = parentWidget()->rect().intersects(geometry());
    if (inView == isVisible()) return handled;
    setVisible(inView);
    if (inView) raise();
    return handled;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Active, QPalette::Highlight);
    p.setBrush(Qt::NoBrush);
    auto* segment = qobject_cast<const QAbstractButton*>(widget());
    if (segment && segment->property(segmentProperty).toBool()) {
      // A segment's ring is drawn inside it, since its neighbours touch it: on the chosen segment,
      // filled and edged with the accent, in the colour of text on the accent.
      const QColor ink = segment->isChecked() ? palette().color(QPalette::Active, QPalette::HighlightedText) : accent;
      p.setPen(QPen(ink, ringWidth));
      const QRectF control = QRectF(segment->rect()).translated(segment->mapTo(parentWidget(), QPoint()) - pos());
      const double inset = 2 + ringWidth / 2.0;
      p.drawRoundedRect(control.adjusted(inset, inset, -inset, -inset), 2, 2);
      return;
    }
    p.setPen(QPen(accent, ringWidth));
    const double inset = ringWidth / 2.0;
    p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 4, 4);
  }
};

class KeyboardConventions : public QObject {
public:
  explicit KeyboardConventions(OneMarkStyle* style) : style_(style) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
    case QEvent::Show: {
      // A window opens as new: a control that had the focus when it last closed, from a click, would
      // take keys again with no ring. Once the keyboard moved the focus in the window, the control
      // it finds again shows its ring (below), and keeps the focus.
      auto* window = qobject_cast<QWidget*>(watched);
      if (!window || !window->isWindow() || event->spontaneous() || window->testAttribute(Qt::WA_KeyboardFocusChange))
        break;
      if (QWidget* focus = window->focusWidget(); focus && focus != window && isControl(focus)) focus->clearFocus();
      break;
    }
    case QEvent::WindowActivate: {
      // A window that becomes active with no focus of its own gets it on its first control from Qt,
      // unmarked (the keyboard did not move it there) yet taking keys: an arrow pressed to look
      // around would change a value. The window holds the focus itself instead, so that no control
      // takes a key until Tab, a click or a shortcut puts the focus on one. Pop-ups (the panel,
      // menus, lists) never hand out a focus by themselves.
      auto* window = qobject_cast<QWidget*>(watched);
      if (window && window->isWindow() && !window->focusWidget() && window->windowType() != Qt::Popup &&
          window->windowType() != Qt::ToolTip)
        window->setFocus(Qt::OtherFocusReason);
      break;
    }
    case QEvent::FocusIn: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (!widget || widget != QApplication::focusWidget()) break;
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                              reason == Qt::ShortcutFocusReason ||
                              widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
      ringAround(byKeyboard ? widget : nullptr);
      break;
    }
    case QEvent::FocusOut:
      if (ring_ && watched == ring_->widget()) ringAround(nullptr);
      break;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) break;
      if (key->modifiers() & ~Qt::KeypadModifier) break;
      auto* button = qobject_cast<QAbstractButton*>(watched);
      // Check boxes and radio buttons keep their own keys (Space).
      if (!button || !button->hasFocus() || !button->isEnabled() || qobject_cast<QCheckBox*>(button) ||
          qobject_cast<QRadioButton*>(button))
        break;
      auto* tool = qobject_cast<QToolButton*>(button);
      if (tool && tool->menu() && tool->popupMode() != QToolButton::DelayedPopup)
        tool->showMenu();
      else
        button->click();
      return true;
    }
    default: break;
    }
    return false;
  }

private:
  // The standard controls, and our own widgets that asked for the ring (the library's cards).
  static bool isControl(QWidget* widget) {
    return qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
           qobject_cast<QAbstractSlider*>(widget) || qobject_cast<QLineEdit*>(widget) ||
           qobject_cast<QAbstractSpinBox*>(widget) || widget->property(ringProperty).toInt() > 0;
  }

  void ringAround(QWidget* widget) {
    if (widget && (widget->isWindow() || !isControl(widget) || widget->property(ownFocusProperty).toBool()))
      widget = nullptr;
    style_->ringed = widget;
    if (!widget) {
      if (ring_) ring_->setWidget(nullptr);
      return;
    }
    if (!ring_) ring_ = new FocusRing(widget); // re-parented to the control's window or scrolled view as it moves
    ring_->setWidget(widget);
  }

  OneMarkStyle* style_;
  QPointer<FocusRing> ring_; // goes with the window or view it was last in
};

} // namespace

void drawsOwnFocus(QWidget* control) { control->setProperty(ownFocusProperty, true); }

void showsFocusRing(QWidget* widget, int outset) { widget->setProperty(ringProperty, outset); }

void installKeyboardConventions() {
  static KeyboardConventions* conventions = [] {
    startingStyle();
    auto* style = new OneMarkStyle();
    QApplication::setStyle(style); // the application owns it
    auto* filter = new KeyboardConventions(style); // lives as long as the application
    qApp->installEventFilter(filter);
    return filter;
  }();
  (void)conventions;
}

int NoteLabel::textWidth(int width) const {
  const QMargins m = contentsMargins();
  return std::max(0, width - m.left() - m.right() - 2 * margin());
}

qreal NoteLabel::layOut(QTextLayout& layout, qreal width) const {
  QString shown = text();
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator); // as a plain label breaks there
  layout.setText(shown);
  layout.setFont(font());
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WordWrap);
  option.setTextDirection(layoutDirection());
  layout.setTextOption(option);
  qreal y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    const int start = line.textStart();
    const int end = start + line.textLength();
    // A line that does not end at a space or the text's end ends inside a word: end it at the last
    // space before that word instead, unless the word began the line.
    if (end < shown.size() && !shown.at(end - 1).isSpace()) {
      int space = end - 1;
      while (space > start && !shown.at(space - 1).isSpace()) --space;
      if (space > start) line.setNumColumns(space - start, width);
    }
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

QStringList NoteLabel::lines() const {
  QTextLayout layout;
  layOut(layout, textWidth(width()));
  QStringList lines;
  for (int i = 0; i < layout.lineCount(); ++i)
    lines << layout.text().mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength());
  return lines;
}

int NoteLabel::heightForWidth(int width) const {
  QTextLayout layout;
  const QMargins m = contentsMargins();
  return static_cast<int>(std::ceil(layOut(layout, textWidth(width)))) + m.top() + m.bottom() + 2 * margin();
}

QSize NoteLabel::sizeHint() const {
  const int width = QLabel::sizeHint().width();
  return {width, heightForWidth(width)};
}

QSize NoteLabel::minimumSizeHint() const {
  const int width = QLabel::minimumSizeHint().width();
  return {width, heightForWidth(width)};
}

void NoteLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QTextLayout layout;
  const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
  const qreal height = layOut(layout, area.width());
  painter.setPen(palette().color(foregroundRole()));
  // Centred in a taller label, as a plain label is.
  layout.draw(&painter, QPointF(area.left(), area.top() + std::max(0.0, (area.height() - height) / 2)));
}

NoteLabel* warningNote(QWidget* parent) {
  auto* note = new NoteLabel(parent);
  note->setTextFormat(Qt::PlainText);
  note->setWordWrap(true);
  QPalette p = note->palette();
  p.setColor(QPalette::WindowText, warningColor);
  note->setPalette(p);
  note->hide();
  return note;
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  // The focus ring around it is the one keyboard mark, a pixel clear of the text; the style's own box
  // would sit on the text.
  button->setStyleSheet(
      "QPushButton { color: palette(link); text-align: left; padding: 0 1px; border: none; outline: none; }");
  return button;
}

} // namespace noctivar::views
