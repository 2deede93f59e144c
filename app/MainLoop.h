// The app's main loop where no GUI toolkit runs one (the command-line modes): the calling thread
// serves scheduled work until quit().
#pragma once

#include "app/MainScheduler.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace noctivar::app {

class MainLoop final : public MainScheduler {
public:
  double now() const override;
  Token schedule(double delay, std::function<void()> work) override;
  bool cancel(Token token) override;

  // Runs due work on the calling thread until quit(status) is called (from work or another thread);
  // returns that status. Work still queued then stays queued.
  int run();
  void quit(int status);

private:
  using Clock = std::chrono::steady_clock;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  Token nextToken_ = 1;
  std::map<std::pair<Clock::time_point, Token>, std::function<void()>> queue_;
  std::optional<int> quitStatus_;
};

} // namespace noctivar::app
