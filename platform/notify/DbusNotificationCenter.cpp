#include "platform/notify/DbusNotificationCenter.h"

#include "platform/bus/BusLoop.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

namespace noctivar::platform {

namespace {
constexpr const char* interfaceName = "com.noctivar.Notification";
constexpr const char* memberName = "Posted";
constexpr const char* pathPrefix = "/com/noctivar/notification";

struct Observer {
  DispatchQueue* queue;
  std::function<void()> handler;
  std::atomic<bool> cancelled{false};
  sd_bus_slot* slot = nullptr; // touched only on the loop
};

int onSignal(sd_bus_message*, void* userdata, sd_bus_error*) {
  auto* observer = static_cast<Observer*>(userdata);
  if (!observer->cancelled) observer->queue->async(observer->handler);
  return 0;
}
} // namespace

struct DbusNotificationCenter::Impl {
  std::string address; // empty: the user's session bus
  std::mutex postLock;
  sd_bus* postBus = nullptr;

  // The observing side: one connection on its loop, made by the first observe().
  std::mutex lock; // guards everything below
  std::unique_ptr<BusLoop> loop;
  std::map<int, std::shared_ptr<Observer>> observers;
  int nextToken = 1;

  ~Impl() {
    if (loop) {
      loop->stop();
      loop->join();
      // The loop has ended: its connection is this thread's now.
      for (auto& [token, observer] : observers)
        if (observer->slot) observer->slot = sd_bus_slot_unref(observer->slot);
      loop.reset();
    }
    if (postBus) sd_bus_flush_close_unref(postBus);
  }

  int openBus(sd_bus** out) const {
    if (address.empty()) return sd_bus_open_user(out);
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0) {
      sd_bus_unref(bus);
      return r;
    }
    *out = bus;
    return 0;
  }

  // Called with `lock` held. Opens the observing connection and starts its loop once.
  int startLoop() {
    if (loop) return 0;
    sd_bus* bus = nullptr;
    int r = openBus(&bus);
    if (r < 0) return -r;
    try {
      loop = std::make_unique<BusLoop>(bus, "notify", platform::Log::engine());
    } catch (const std::system_error& e) {
      return e.code().value();
    }
    loop->start([](int reason) {
      if (reason != 0) platform::Log::engine().error(std::string("notify: session bus lost: ") + std::strerror(-reason));
    });
    return 0;
  }

  // Runs `command` on the loop thread (or here, once the loop has ended) and waits for it.
  template <class R> R onLoop(std::function<R()> command) {
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(command));
    auto result = task->get_future();
    loop->post([task] { (*task)(); });
    return result.get();
  }
};

DbusNotificationCenter::DbusNotificationCenter(std::string address) : impl_(std::make_unique<Impl>()) {
  impl_->address = std::move(address);
}
DbusNotificationCenter::~DbusNotificationCenter() = default;

DbusNotificationCenter& DbusNotificationCenter::shared() {
  static DbusNotificationCenter center;
  return center;
}

std::string DbusNotificationCenter::objectPath(const std::string& name) {
  char* path = nullptr;
  if (sd_bus_path_encode(pathPrefix, name.c_str(), &path) < 0 || !path) return pathPrefix;
  std::string result(path);
  free(path);
  return result;
}

int DbusNotificationCenter::post(const std::string& name) {
  std::lock_guard guard(impl_->postLock);
  int r = 0;
  if (!impl_->postBus) r = impl_->openBus(&impl_->postBus);
  if (r >= 0) r = sd_bus_emit_signal(impl_->postBus, objectPath(name).c_str(), interfaceName, memberName, nullptr);
  // Flushed at once: a poster may exit right after posting.
  if (r >= 0) r = sd_bus_flush(impl_->postBus);
  if (r >= 0) return 0;
  if (impl_->postBus) {
    // A dead connection is dropped, so the next post tries a fresh one.
    impl_->postBus = sd_bus_flush_close_unref(impl_->postBus);
  }
  platform::Log::engine().error("notify: no session bus; " + name + " not posted: " + std::strerror(-r));
  return -r;
}

int DbusNotificationCenter::observe(const std::string& name, DispatchQueue& queue, std::function<void()> handler,
                                    int& token) {
  {
    std::lock_guard guard(impl_->lock);
    if (int status = impl_->startLoop()) return status;
  }
  auto observer = std::make_shared<Observer>();
  observer->queue = &queue;
  observer->handler = std::move(handler);
  std::string rule = std::string("type='signal',interface='") + interfaceName + "',member='" + memberName +
                     "',path='" + objectPath(name) + "'";
  // Added on the loop thread (the connection is not shared between threads); synchronous, so the
  // bus routes the signal to us before this returns.
  int r = impl_->onLoop<int>([&] {
    return sd_bus_add_match(impl_->loop->bus(), &observer->slot, rule.c_str(), onSignal, observer.get());
  });
  if (r < 0) return -r;
  std::lock_guard guard(impl_->lock);
  token = impl_->nextToken++;
  impl_->observers[token] = observer;
  return 0;
}

void DbusNotificationCenter::cancel(int token) {
  std::shared_ptr<Observer> observer;
  {
    std::lock_guard guard(impl_->lock);
    auto it = impl_->observers.find(token);
    if (it == impl_->observers.end()) return;
    observer = it->second;
    impl_->observers.erase(it);
  }
  observer->cancelled = true;
  impl_->onLoop<int>([observer] {
    observer->slot = sd_bus_slot_unref(observer->slot);
    return 0;
  });
}

} // namespace noctivar::platform
