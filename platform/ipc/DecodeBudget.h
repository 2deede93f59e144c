// Payload bytes being decoded at once over every connection of the process. A decode expands its
// payload several times over (parser tree, value tree, objects), so connections that all send large
// messages take turns instead of adding up. One payload alone always goes ahead, whatever its size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace noctivar::platform::ipc {

class DecodeBudget {
public:
  explicit DecodeBudget(std::size_t bytes) : bytes_(bytes) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // The process's budget: 8 MB, twice the largest payload a message may carry.
  static DecodeBudget& shared();

  // Holds `size` bytes of the budget while alive; waits until they fit or nothing else is held.
  class Hold {
  public:
    Hold(DecodeBudget& budget, std::size_t size);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    DecodeBudget& budget_;
    std::size_t size_;
  };

  std::size_t bytesInFlight() const;

private:
  const std::size_t bytes_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::size_t inFlight_ = 0; // guarded by lock_
};

} // namespace noctivar::platform::ipc
