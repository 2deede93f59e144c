#include "app/views/QtScheduler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <cmath>

namespace noctivar::views {

QtScheduler::QtScheduler(QObject* context) : context_(context) {}

QtScheduler::~QtScheduler() {
  std::lock_guard g(*lock_);
  *alive_ = false;
  queued_.clear();
}

double QtScheduler::now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool QtScheduler::take(Token token) {
  std::lock_guard g(*lock_);
  return *alive_ && queued_.erase(token) == 1;
}

app::MainScheduler::Token QtScheduler::schedule(double delay, std::function<void()> work) {
  Token token;
  {
    std::lock_guard g(*lock_);
    token = next_++;
    queued_.insert(token);
  }
  const int ms = delay > 0 ? static_cast<int>(std::ceil(delay * 1000)) : 0;
  auto run = [this, token, work = std::move(work), alive = alive_, lock = lock_] {
    {
      std::lock_guard g(*lock);
      if (!*alive) return;
    }
    if (take(token)) work();
  };
  // Hop to the context's thread first; a timer must be started there. Before the application
  // object exists there is no loop to run it: the work is dropped.
  QObject* context = context_ ? context_ : QCoreApplication::instance();
  if (!context) {
    take(token);
    return token;
  }
  QMetaObject::invokeMethod(
      context,
      [ms, ctx = context, run = std::move(run)]() mutable {
        if (ms == 0)
          run();
        else
          QTimer::singleShot(ms, Qt::PreciseTimer, ctx, std::move(run));
      },
      Qt::QueuedConnection);
  return token;
}

bool QtScheduler::cancel(Token token) { return take(token); }

} // namespace noctivar::views
