// A group of controls that is one Tab stop, as a list or a grid is: Tab enters it at one control,
// the arrow keys move the focus inside it (without pressing anything), and the next Tab leaves it.
// A control the keyboard focuses is scrolled into view.
#pragma once

#include <QObject>

#include <functional>
#include <vector>

class QWidget;

namespace noctivar::views {

class OneTabStop : public QObject {
public:
  // `members`, in reading order, stay the caller's; the group watches their focus and keys, and must
  // go before they do.
  explicit OneTabStop(std::vector<QWidget*> members, QObject* parent = nullptr);

  // The control Tab enters at while none of them has the focus (the selected one); null: the first.
  std::function<QWidget*()> entry;
  // The control an arrow `key` moves the focus to from `from`; `from` itself at the group's edge;
  // null for a key that is not the group's. By default the reading order of a list: Left and Up go
  // back, Right and Down on.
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

  std::vector<QWidget*> members_;
};

} // namespace noctivar::views
