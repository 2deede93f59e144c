#include "app/views/OneTabStop.h"

#include "app/views/ViewKit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace noctivar::views {

OneTabStop::OneTabStop(std::vector<QWidget*> members, QObject* parent)
    : QObject(parent), members_(std::move(members)) {
  for (auto* m : members_) m->installEventFilter(this);
  update();
}

void OneTabStop::update() {
  QWidget* focused = QApplication::focusWidget();
  QWidget* stop = std::ranges::find(members_, focused) != members_.end() ? focused : nullptr;
  if (!stop && entry) stop = entry();
  if (std::ranges::find(members_, stop) == members_.end()) stop = members_.empty() ? nullptr : members_.front();
  // The others still take the focus from a click or an arrow key.
  for (auto* m : members_) m->setFocusPolicy(m == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

QWidget* OneTabStop::inReadingOrder(QWidget* from, int key) const {
  const auto at = std::ranges::find(members_, from);
  if (key == Qt::Key_Left || key == Qt::Key_Up) return at == members_.begin() ? from : *(at - 1);
  if (key == Qt::Key_Right || key == Qt::Key_Down) return at + 1 == members_.end() ? from : *(at + 1);
  return nullptr;
}

void OneTabStop::show(QWidget* member) const {
  if (reveal) {
    reveal(member);
    return;
  }
  for (QWidget* up = member->parentWidget(); up; up = up->parentWidget())
    if (auto* scroller = qobject_cast<QScrollArea*>(up)) {
      scroller->ensureWidgetVisible(member, focusRingOutset, focusRingOutset);
      return;
    }
}

bool OneTabStop::eventFilter(QObject* watched, QEvent* event) {
  auto* member = static_cast<QWidget*>(watched);
  switch (event->type()) {
  case QEvent::FocusIn: {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // The keyboard brought the focus here: show where it went. A click, or the window coming back,
    // leaves the view where the user scrolled it.
    if (reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
      show(member);
    update();
    return false;
  }
  case QEvent::FocusOut: {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // Another window or a pop-up took the focus for a while: it comes back to this member.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) update();
    return false;
  }
  case QEvent::KeyPress: {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    QWidget* next = neighbour ? neighbour(member, key->key()) : inReadingOrder(member, key->key());
    if (!next) return false;
    // Consumed also at the edge: the arrows move the focus and show it, never just the view.
    if (next == member)
      show(member);
    else
      next->setFocus(Qt::TabFocusReason);
    return true;
  }
  default: return false;
  }
}

} // namespace noctivar::views
