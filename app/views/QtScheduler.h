// The library model's main-thread scheduler on Qt's event loop: work runs on the thread of the
// application object, queued from any thread.
#pragma once

#include "app/MainScheduler.h"

#include <QObject>

#include <chrono>
#include <mutex>
#include <set>

namespace noctivar::views {

class QtScheduler final : public app::MainScheduler {
public:
  // Work runs in `context`'s thread; by default the application object's, looked up when work is
  // queued (so the scheduler may be made before the application).
  explicit QtScheduler(QObject* context = nullptr);
  ~QtScheduler() override;

  double now() const override;
  Token schedule(double delay, std::function<void()> work) override;
  bool cancel(Token token) override;

private:
  bool take(Token token);

  QObject* context_;
  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
  Token next_ = 1;
  std::set<Token> queued_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace noctivar::views
