// A group of controls that is one Tab stop, as a list or a grid is: Tab enters it at one control,
// the arrow, page, Home and End keys move the focus inside it (without pressing anything), and the
// next Tab leaves it.
// A control the keyboard focuses is scrolled into view.
#pragma once

#include <QObject>

#include <functional>
#include <vector>

class QScrollArea;
class QWidget;

namespace noctivar::views {

// Where a page key moves among `count` items laid top to bottom (`top` gives each one's): from
// `from`, the farthest item whose top lies within `page` of its own, at least the next one; `from`
// itself at the end.
size_t pageStep(size_t from, size_t count, bool down, const std::function<int(size_t)>& top, int page);

class OneTabStop : public QObject {
public:
  // `members`, in reading order, stay the caller's; the group watches their focus and keys, and must
  // go before they do.
  explicit OneTabStop(std::vector<QWidget*> members, QObject* parent = nullptr);

  // The control Tab enters at while none of them has the focus (the selected one); null: the first.
  std::function<QWidget*()> entry;
  // The control an arrow, page, Home or End `key` moves the focus to from `from`; `from` itself at
  // the group's edge; null for a key that is not the group's. By default the reading order of a
  // list: Left and Up go back, Right and Down on, the page keys a page of its scroll area, Home and
  // End to the first and last.
  std::function<QWidget*(QWidget* from, int key)> neighbour;
  // Shows the whole of `member`; by default the scroll area around it shows it with room for the
  // focus ring.
  std::function<void(QWidget* member)> reveal;

  // Makes the Tab stop the focused member, else entry(), else the first; call when entry() changes.
  void update();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* inReadingOrder(QWidget* from, int key) const;
  void show(QWidget* member) const;
  // The scroll area that shows `member`; null: none.
  static QScrollArea* scrollerOf(QWidget* member);

  std::vector<QWidget*> members_;
};

} // namespace noctivar::views
