// Process-wide counters of live scene instances, by scene id and by display key.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace noctivar::engine {

class LiveInstances {
public:
  static LiveInstances& shared();

  void increment(const std::string& sceneID);
  void decrement(const std::string& sceneID); // the entry stays, even at 0 or below
  // Counts the display up; a count above 1 is logged as a fault on the "engine" log.
  void attach(const std::string& displayKey);
  void detach(const std::string& displayKey); // removes the entry below 1
  int64_t total() const;

  int64_t count(const std::string& sceneID) const;
  int64_t displayCount(const std::string& displayKey) const;

private:
  mutable std::mutex lock_;
  std::map<std::string, int64_t> byScene_;
  std::map<std::string, int64_t> byDisplay_;
};

} // namespace noctivar::engine
