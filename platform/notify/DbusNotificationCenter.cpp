#include "platform/notify/DbusNotificationCenter.h"

#include "platform/log/Log.h"
#include "platform/dispatch/DispatchQueue.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace noctivar::platform {

namespace {
constexpr const char* interfaceName = "com.noctivar.Notification";
constexpr const char* memberName = "Posted";
constexpr const char* pathPrefix = "/com/noctivar/notification";

struct Observer {
  DispatchQueue* queue;
  std::function<void()> handler;
  std::atomic<bool> cancelled{false};
  sd_bus_slot* slot = nullptr; // touched only on the loop thread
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

  // The observing side: one connection, used only by the loop thread once it runs.
  std::mutex lock; // guards everything below
  sd_bus* observeBus = nullptr;
  int wakeFd = -1;
  std::thread loop;
  bool stopping = false;
  bool loopEnded = false; // the connection broke: commands run on the caller's thread
  std::deque<std::function<void()>> commands; // run on the loop thread
  std::map<int, std::shared_ptr<Observer>> observers;
  int nextToken = 1;

  ~Impl() {
    {
      std::lock_guard guard(lock);
      stopping = true;
    }
    wake();
    if (loop.joinable()) loop.join();
    for (auto& [token, observer] : observers)
      if (observer->slot) sd_bus_slot_unref(observer->slot);
    if (observeBus) sd_bus_flush_close_unref(observeBus);
    if (wakeFd >= 0) close(wakeFd);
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

  void wake() {
    if (wakeFd < 0) return;
    uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd, &one, sizeof one);
  }

  // Called with `lock` held. Opens the observing connection and starts its thread once.
  int startLoop() {
    if (observeBus) return 0;
    sd_bus* bus = nullptr;
    int r = openBus(&bus);
    if (r < 0) return -r;
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
      int error = errno;
      sd_bus_unref(bus);
      return error;
    }
    observeBus = bus;
    loop = std::thread([this] { run(); });
    return 0;
  }

  void run() {
    for (;;) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard guard(lock);
        if (stopping) return;
        work.swap(commands);
      }
      for (auto& command : work) command();
      int r;
      while ((r = sd_bus_process(observeBus, nullptr)) > 0) {
      }
      if (r < 0) {
        platform::Log::engine().error(std::string("notify: session bus lost: ") + std::strerror(-r));
        std::deque<std::function<void()>> late;
        {
          std::lock_guard guard(lock);
          loopEnded = true;
          late.swap(commands);
        }
        for (auto& command : late) command();
        return;
      }
      pollfd fds[2] = {{sd_bus_get_fd(observeBus), static_cast<short>(sd_bus_get_events(observeBus)), 0},
                       {wakeFd, POLLIN, 0}};
      uint64_t until = 0;
      int timeout = -1;
      if (sd_bus_get_timeout(observeBus, &until) > 0 && until != UINT64_MAX) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t nowUs = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
        timeout = until > nowUs ? static_cast<int>((until - nowUs + 999) / 1000) : 0;
      }
      poll(fds, 2, timeout);
      if (fds[1].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] auto n = read(wakeFd, &count, sizeof count);
      }
    }
  }

  // Runs `command` on the loop thread and waits for it. Called with `lock` not held.
  template <class R> R onLoop(std::function<R()> command) {
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(command));
    auto result = task->get_future();
    bool inline_ = false;
    {
      std::lock_guard guard(lock);
      if (loopEnded)
        inline_ = true;
      else
        commands.push_back([task] { (*task)(); });
    }
    if (inline_) (*task)();
    wake();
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
  int r = impl_->onLoop<int>([&] { return sd_bus_add_match(impl_->observeBus, &observer->slot, rule.c_str(), onSignal, observer.get()); });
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
