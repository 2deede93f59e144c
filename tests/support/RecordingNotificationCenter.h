// A notification centre that records what is posted, in order, and delivers nothing.
#pragma once

#include "platform/notify/NotificationCenter.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace noctivar::testing {

class RecordingNotificationCenter final : public platform::NotificationCenter {
public:
  int post(const std::string& name) override {
    std::lock_guard g(lock_);
    posted_.push_back(name);
    if (onPost) onPost(name);
    return 0;
  }
  int observe(const std::string&, platform::DispatchQueue&, std::function<void()>, int& token) override {
    token = 1;
    return 0;
  }
  void cancel(int) override {}

  std::vector<std::string> posted() const {
    std::lock_guard g(lock_);
    return posted_;
  }
  void clear() {
    std::lock_guard g(lock_);
    posted_.clear();
  }
  // Called with every posted name (e.g. to look at the settings file at that moment).
  std::function<void(const std::string&)> onPost;

private:
  mutable std::mutex lock_;
  std::vector<std::string> posted_;
};

} // namespace noctivar::testing
