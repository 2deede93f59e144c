// The few symbols whose colour carries meaning (the check marks of the playing scene and of the
// status line), the symbolic icons of controls drawn in a chosen colour, and the small spinning
// indicator of work in progress.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include <initializer_list>

class QPainter;
class QTimer;

namespace noctivar::views {

enum class Symbol {
  check,           // a check mark alone
  checkCircle,     // a check in a ring
  checkCircleFill, // a disc with the check cut out of it
};

// `symbol` in `color`, `size` device-independent pixels square, sharp at `devicePixelRatio`.
QPixmap symbolPixmap(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio = 1.0);

// The theme's symbolic icon `name` (else of the first of `alternatives` it has) in `color`: symbolic
// icons are single-colour shapes, so only their alpha is kept. Else our own drawing of the first of
// those names we draw, in `color`; empty when there is none.
QIcon symbolicIcon(const char* name, const QColor& color, std::initializer_list<const char*> alternatives = {});

// The settings gear, the same in every place that opens the settings (the toolbar, the panel).
QIcon gearIcon(const QColor& color);

// One frame of the spinning indicator: twelve spokes round `centre`, the brightest at `phase`
// (0-11), fading behind it.
void paintSpinner(QPainter& painter, QPointF centre, double radius, int phase, const QColor& color);

// How often the indicator steps, in milliseconds (a turn takes twelve steps).
inline constexpr int spinnerStepMs = 80;

// A small indeterminate progress indicator: the spinner, turning while it is shown.
class Spinner : public QWidget {
public:
  explicit Spinner(int size = 16, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {size_, size_}; }

protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

private:
  int size_;
  int phase_ = 0;
  QTimer* timer_;
};

} // namespace noctivar::views
