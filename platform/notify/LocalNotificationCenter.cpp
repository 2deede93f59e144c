/*
 * Delivers notifications within one process: observe() files each handler with its name and queue
 * under a new token, post() copies the matching handlers out under the lock and queues each on its
 * own queue, and cancel() drops a token's entry.
 */
#include "platform/notify/LocalNotificationCenter.h"

#include "platform/dispatch/DispatchQueue.h"

#include <vector>

namespace noctivar::platform {

int LocalNotificationCenter::post(const std::string& name) {
  std::vector<std::pair<DispatchQueue*, std::function<void()>>> targets;
  {
    std::lock_guard guard(lock_);
    for (const auto& [token, observer] : observers_)
      if (observer.name == name) targets.emplace_back(observer.queue, observer.handler);
  }
  // Queued after the lock is released, so a cancel() arriving after the copy does not stop these
  // handlers.
  for (auto& [queue, handler] : targets) queue->async(handler);
  return 0;
}

int LocalNotificationCenter::observe(const std::string& name, DispatchQueue& queue, std::function<void()> handler,
                                     int& token) {
  std::lock_guard guard(lock_);
  // Tokens count up from 1, so observing the same name twice gives two entries.
  token = nextToken_++;
  observers_[token] = Observer{name, &queue, std::move(handler)};
  return 0;
}

void LocalNotificationCenter::cancel(int token) {
  std::lock_guard guard(lock_);
  observers_.erase(token);
}

} // namespace noctivar::platform
