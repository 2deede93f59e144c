// Screens with displays and windows set by a test.
#pragma once

#include "platform/screens/Screens.h"

#include <map>
#include <mutex>

namespace noctivar::platform {

// Tests set the displays and the window list, and the overrides answer from them under one mutex,
// so tests and the code under test may call it from several threads. A display id never set
// reports no bounds and no UUID.
class FakeScreens final : public Screens {
public:
  struct Display {
    Rect bounds;
    std::optional<std::string> uuid;
  };

  void setDisplay(uint32_t displayID, Display display) {
    std::lock_guard guard(lock_);
    displays_[displayID] = std::move(display);
  }
  // nullopt makes onScreenWindows() report that no list could be had.
  void setWindows(std::optional<std::vector<WindowEntry>> windows) {
    std::lock_guard guard(lock_);
    windows_ = std::move(windows);
  }
  int windowListReads() const {
    std::lock_guard guard(lock_);
    return windowListReads_;
  }

  std::optional<Rect> displayBounds(uint32_t displayID) override {
    std::lock_guard guard(lock_);
    auto it = displays_.find(displayID);
    if (it == displays_.end()) return std::nullopt;
    return it->second.bounds;
  }
  std::optional<std::vector<WindowEntry>> onScreenWindows() override {
    std::lock_guard guard(lock_);
    // Counted on every call, including calls that return nullopt.
    ++windowListReads_;
    return windows_;
  }
  std::optional<std::string> displayUUID(uint32_t displayID) override {
    std::lock_guard guard(lock_);
    auto it = displays_.find(displayID);
    if (it == displays_.end()) return std::nullopt;
    return it->second.uuid;
  }

private:
  mutable std::mutex lock_;
  std::map<uint32_t, Display> displays_;
  // Starts as an empty list rather than nullopt, so by default onScreenWindows() reports a list
  // that has no windows.
  std::optional<std::vector<WindowEntry>> windows_ = std::vector<WindowEntry>{};
  int windowListReads_ = 0;
};

} // namespace noctivar::platform
