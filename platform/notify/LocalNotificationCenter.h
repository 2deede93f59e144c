// Notifications within one process, for tests: post() queues the handlers of every observer.
#pragma once

#include "platform/notify/NotificationCenter.h"

#include <map>
#include <mutex>

namespace noctivar::platform {

class LocalNotificationCenter final : public NotificationCenter {
public:
  int post(const std::string& name) override;
  int observe(const std::string& name, DispatchQueue& queue, std::function<void()> handler, int& token) override;
  void cancel(int token) override;

private:
  struct Observer {
    std::string name;
    DispatchQueue* queue;
    std::function<void()> handler;
  };
  std::mutex lock_;
  int nextToken_ = 1;
  std::map<int, Observer> observers_;
};

} // namespace noctivar::platform
