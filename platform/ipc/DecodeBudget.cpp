#include "platform/ipc/DecodeBudget.h"

namespace noctivar::platform::ipc {

DecodeBudget& DecodeBudget::shared() {
  static DecodeBudget budget(8u << 20);
  return budget;
}

DecodeBudget::Hold::Hold(DecodeBudget& budget, std::size_t size) : budget_(budget), size_(size) {
  std::unique_lock g(budget_.lock_);
  budget_.changed_.wait(g, [&] { return budget_.inFlight_ == 0 || budget_.inFlight_ + size_ <= budget_.bytes_; });
  budget_.inFlight_ += size_;
}

DecodeBudget::Hold::~Hold() {
  {
    std::lock_guard g(budget_.lock_);
    budget_.inFlight_ -= size_;
  }
  budget_.changed_.notify_all();
}

std::size_t DecodeBudget::bytesInFlight() const {
  std::lock_guard g(lock_);
  return inFlight_;
}

} // namespace noctivar::platform::ipc
