#include "app/views/OneTabStop.h"

#include "app/views/ViewKit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace noctivar::views {

size_t pageStep(size_t from, size_t count, bool down, const std::function<int(size_t)>& top, int page) {
  if (count == 0) return from;
  size_t to = from;
  if (down) {
    if (to + 1 < count) ++to;
    while (to + 1 < count && top(to + 1) - top(from) <= page) ++to;
  } else {
    if (to > 0) --to;
    while (to > 0 && top(from) - top(to - 1) <= page) --to;
  }
  return to;
}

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

QScrollArea* OneTabStop::scrollerOf(QWidget* member) {
  for (QWidget* up = member->parentWidget(); up; up = up->parentWidget())
    if (auto* scroller = qobject_cast<QScrollArea*>(up)) return scroller;
  return nullptr;
}

QWidget* OneTabStop::inReadingOrder(QWidget* from, int key) const {
  const auto at = std::ranges::find(members_, from);
  const auto last = members_.end() - 1;
  switch (key) {
  case Qt::Key_Left:
  case Qt::Key_Up: return at == members_.begin() ? from : *(at - 1);
  case Qt::Key_Right:
  case Qt::Key_Down: return at == last ? from : *(at + 1);
  case Qt::Key_Home: return members_.front();
  case Qt::Key_End: return *last;
  case Qt::Key_PageUp:
  case Qt::Key_PageDown: break;
  default: return nullptr;
  }
  // A page of its scroll area; without one, the ends.
  QScrollArea* scroller = scrollerOf(from);
  const int page = scroller ? scroller->viewport()->height() : std::numeric_limits<int>::max();
  auto top = [&](size_t i) { return scroller ? members_[i]->mapTo(scroller->widget(), QPoint(0, 0)).y() : 0; };
  const auto index = static_cast<size_t>(at - members_.begin());
  return members_[pageStep(index, members_.size(), key == Qt::Key_PageDown, top, page)];
}

void OneTabStop::show(QWidget* member) const {
  if (reveal) {
    reveal(member);
    return;
  }
  if (QScrollArea* scroller = scrollerOf(member))
    scroller->ensureWidgetVisible(member, focusRingOutset, focusRingOutset);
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
