// Notifications across processes as payload-free signals on the D-Bus session bus (sd-bus).
//
// A notification "name" is the signal com.noctivar.Notification.Posted on the object path
// /com/noctivar/notification/<name, escaped>: the name travels in the path, the signal has no body.
// Observers share one bus connection served by a thread of the centre; handlers run on their queues.
#pragma once

#include "platform/notify/NotificationCenter.h"

#include <memory>
#include <string>

namespace noctivar::platform {

class DbusNotificationCenter final : public NotificationCenter {
public:
  // On the user's session bus; or on the bus at `address` (a D-Bus address) when one is given.
  explicit DbusNotificationCenter(std::string address = {});
  ~DbusNotificationCenter() override;

  // Without a session bus: logs "notify: no session bus; <name> not posted: <error>" on the
  // "engine" log (both programs have it) and returns the error number.
  int post(const std::string& name) override;
  int observe(const std::string& name, DispatchQueue& queue, std::function<void()> handler, int& token) override;
  void cancel(int token) override;

  // The process-wide centre.
  static DbusNotificationCenter& shared();

  // The object path that carries `name`.
  static std::string objectPath(const std::string& name);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace noctivar::platform
