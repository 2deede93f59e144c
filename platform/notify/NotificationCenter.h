// Payload-free notifications by name, posted by one process and observed by others.
//
// The real centre (DbusNotificationCenter) carries them as D-Bus signals on the session bus; the
// local one (LocalNotificationCenter) delivers inside one process, for tests.
#pragma once

#include <functional>
#include <string>

namespace noctivar::platform {

class DispatchQueue;

class NotificationCenter {
public:
  virtual ~NotificationCenter() = default;

  // Delivers `name` to every observer of it (in any process for the bus centre). Returns 0 when
  // posted; without a bus it is a logged no-op that returns a non-zero status.
  virtual int post(const std::string& name) = 0;

  // Calls `handler` on `queue` each time `name` is posted, until cancel(token). Returns 0 and sets
  // `token` on success; a non-zero status (no session bus, bus error) registers nothing.
  // `queue` must outlive the registration.
  virtual int observe(const std::string& name, DispatchQueue& queue, std::function<void()> handler,
                      int& token) = 0;

  // Ends a registration; after it returns the handler is not queued again. Unknown tokens are ignored.
  virtual void cancel(int token) = 0;
};

} // namespace noctivar::platform
