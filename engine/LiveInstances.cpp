/*
 * Keeps process-wide counts of live scene instances per scene id and per display, guarded by one
 * mutex. Each read and update takes the lock.
 */
#include "engine/LiveInstances.h"

#include "platform/log/Log.h"

namespace noctivar::engine {

// The function-local static is built once, even when first reached from several threads.
LiveInstances& LiveInstances::shared() {
  static LiveInstances instance;
  return instance;
}

void LiveInstances::increment(const std::string& sceneID) {
  std::lock_guard guard(lock_);
  ++byScene_[sceneID];
}

void LiveInstances::decrement(const std::string& sceneID) {
  std::lock_guard guard(lock_);
  --byScene_[sceneID];
}

void LiveInstances::attach(const std::string& displayKey) {
  int64_t count = 0;
  {
    std::lock_guard guard(lock_);
    count = ++byDisplay_[displayKey];
  }
  // The count was copied under the lock, so logging happens after the mutex is released.
  if (count > 1)
    platform::Log::engine().fault("display " + displayKey + " has " + std::to_string(count) + " live scene instances");
}

void LiveInstances::detach(const std::string& displayKey) {
  std::lock_guard guard(lock_);
  // Detaching a key that was never attached creates it at 0, drops it to −1 and then erases it.
  if (--byDisplay_[displayKey] < 1) byDisplay_.erase(displayKey);
}

int64_t LiveInstances::total() const {
  std::lock_guard guard(lock_);
  int64_t sum = 0;
  for (const auto& [id, n] : byScene_) sum += n;
  return sum;
}

int64_t LiveInstances::count(const std::string& sceneID) const {
  std::lock_guard guard(lock_);
  auto it = byScene_.find(sceneID);
  return it == byScene_.end() ? 0 : it->second;
}

int64_t LiveInstances::displayCount(const std::string& displayKey) const {
  std::lock_guard guard(lock_);
  auto it = byDisplay_.find(displayKey);
  return it == byDisplay_.end() ? 0 : it->second;
}

} // namespace noctivar::engine
