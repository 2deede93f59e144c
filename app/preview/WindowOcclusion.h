// Whether the X server reports a top-level window fully covered by other windows (its visibility
// events). Where no such report exists (no X11, or a compositing manager, which reports every
// window unobscured) a window counts as seen. Main thread only; one instance for the process.
#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <set>

class QWindow;

namespace noctivar::views {

class WindowOcclusion final : public QAbstractNativeEventFilter {
public:
  static WindowOcclusion& shared();

  // Asks the X server for the window's visibility events (again after the window was re-created).
  void watch(const QWindow* window);
  bool obscured(const QWindow* window) const;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
  WindowOcclusion() = default;
  std::set<uint32_t> watched_;
  std::set<uint32_t> obscured_;
  bool installed_ = false;
};

} // namespace noctivar::views
