#include "platform/bus/BusLoop.h"

#include "platform/bus/MessageGate.h"
#include "platform/log/Log.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace noctivar::platform {

namespace {

// From this size on, the buffer sd-bus grew for a peer's message is handed back to the system
// when the connection goes.
constexpr std::uint64_t largeMessageBytes = 256u << 10;

} // namespace

struct BusLoop::Core {
  sd_bus* bus = nullptr;
  int wake = -1;
  std::string name;
  const Logger* log = nullptr;
  std::unique_ptr<MessageGate> gate;

  mutable std::mutex lock;
  std::vector<std::function<void()>> tasks; // guarded by lock
  bool started = false;                     // guarded by lock
  bool ended = false;                       // guarded by lock
  std::atomic<bool> stopping{false};
  std::atomic<std::thread::id> threadID{};
  std::thread thread;
  std::function<void(int)> onEnd; // on the loop thread only once started
  bool hadLargeMessage = false;   // set by the loop thread as it ends

  ~Core() {
    if (bus) sd_bus_flush_close_unref(bus);
    if (wake >= 0) ::close(wake);
    // The freed buffer stays in the malloc arena of the thread that grew it, and each connection
    // has its own: many peers that left large messages would otherwise hold that memory for good.
    if (hadLargeMessage) trimFreedMemory();
  }

  void signal() const {
    const uint64_t one = 1;
    // EAGAIN means the counter is full: the descriptor is readable anyway.
    while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  bool runTasks() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard g(lock);
      batch.swap(tasks);
    }
    for (auto& task : batch) task();
    return !batch.empty();
  }

  // Waits until the connection or a posted task needs the loop. 0 to go on, else the loop's end.
  int waitForEvents() {
    const int fd = sd_bus_get_fd(bus);
    if (fd < 0) return fd;
    const int events = sd_bus_get_events(bus);
    if (events < 0) return events;
    uint64_t until = 0;
    int timeoutMs = -1;
    if (int r = sd_bus_get_timeout(bus, &until); r < 0) return r;
    if (until != UINT64_MAX) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
      const uint64_t waitMs = until > nowUs ? (until - nowUs + 999) / 1000 : 0;
      timeoutMs = static_cast<int>(std::min<uint64_t>(waitMs, 60'000));
    }
    pollfd fds[4] = {{fd, static_cast<short>(events), 0}, {wake, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
    nfds_t count = 2;
    if (gate) {
      // sd-bus reads and writes the pair; the gate passes the bytes between it and the peer's socket.
      const MessageGate::Wait w = gate->wait();
      fds[2] = {w.onSocket ? gate->socket() : -1, w.onSocket, 0};
      fds[3] = {w.onRelay ? gate->relay() : -1, w.onRelay, 0};
      count = 4;
      if (w.timeoutMs >= 0) timeoutMs = timeoutMs < 0 ? w.timeoutMs : std::min(timeoutMs, w.timeoutMs);
    }
    if (::poll(fds, count, timeoutMs) < 0) {
      if (errno == EINTR) return 0; // a signal: look again
      const int error = errno;
      log->error(name + ": cannot wait for the bus: " + std::strerror(error));
      return -error;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      // Non-blocking: EAGAIN only means another read took the count first.
      [[maybe_unused]] ssize_t n = ::read(wake, &count, sizeof count);
    }
    return 0;
  }

  void run() {
    threadID = std::this_thread::get_id();
    // Linux thread names hold 15 bytes.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    int reason = 0;
    while (!stopping) {
      if (runTasks()) continue;
      if (gate && gate->pump() == MessageGate::Step::refused) {
        log->peerCaused().error(name + ": " + gate->refusal());
        reason = -EMSGSIZE;
        break;
      }
      int r = sd_bus_process(bus, nullptr);
      if (r < 0) {
        reason = r;
        break;
      }
      if (r > 0) continue;
      if (sd_bus_is_open(bus) <= 0) {
        reason = -ENOTCONN;
        break;
      }
      if ((r = waitForEvents()) < 0) {
        reason = r;
        break;
      }
    }
    runTasks();
    // The peer's socket and the descriptors the gate holds are let go now, not when the last owner
    // of the loop lets go of it.
    if (gate && reason != -EMSGSIZE) gate->drain();
    hadLargeMessage = gate && gate->largestMessage() >= largeMessageBytes;
    {
      std::lock_guard g(lock); // peerHasSent() looks at the gate's socket from other threads
      gate.reset();
    }
    if (auto end = std::move(onEnd)) {
      onEnd = nullptr;
      end(reason);
    } // releasing `end` may release the loop's owner, and with it the BusLoop
    {
      std::lock_guard g(lock);
      ended = true;
    }
    runTasks(); // posted while it ended
  }
};

BusLoop::BusLoop(sd_bus* bus, std::string name, const Logger& log) : core_(std::make_shared<Core>()) {
  core_->bus = bus;
  core_->name = std::move(name);
  core_->log = &log;
  core_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (core_->wake < 0) throw std::system_error(errno, std::generic_category(), core_->name + ": eventfd");
}

BusLoop::BusLoop(sd_bus* bus, std::string name, const Logger& log, std::unique_ptr<MessageGate> gate)
    : BusLoop(bus, std::move(name), log) {
  core_->gate = std::move(gate);
}

BusLoop::~BusLoop() {
  stop();
  if (!core_->thread.joinable()) return;
  if (isCurrent()) {
    // Released by its own thread, which cannot wait for itself: it keeps the core alive, leaves its
    // loop at once and ends by itself. Its owner is gone, so its end is no longer reported.
    core_->onEnd = nullptr;
    core_->thread.detach();
    return;
  }
  core_->thread.join();
}

sd_bus* BusLoop::bus() const { return core_->bus; }

void BusLoop::start(std::function<void(int)> onEnd) {
  std::lock_guard g(core_->lock);
  if (core_->started) return;
  core_->started = true;
  core_->onEnd = std::move(onEnd);
  core_->thread = std::thread([core = core_] { core->run(); });
}

void BusLoop::post(std::function<void()> task) {
  // Once queued, the task may release this loop before the wake-up below: only the core is used.
  const std::shared_ptr<Core> core = core_;
  {
    std::unique_lock g(core->lock);
    if (!core->ended) {
      core->tasks.push_back(std::move(task));
      g.unlock();
      core->signal();
      return;
    }
  }
  task();
}

void BusLoop::stop() {
  core_->stopping = true;
  core_->signal();
}

void BusLoop::join() {
  if (core_->thread.joinable() && !isCurrent()) core_->thread.join();
}

bool BusLoop::isCurrent() const { return core_->threadID.load() == std::this_thread::get_id(); }

bool BusLoop::hasEnded() const {
  std::lock_guard g(core_->lock);
  return core_->ended;
}

bool BusLoop::peerHasLeft() const {
  if (!core_->gate) return false;
  pollfd p{core_->gate->socket(), 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
}

bool BusLoop::peerHasSent() const {
  std::lock_guard g(core_->lock);
  int unread = 0;
  return core_->gate && ::ioctl(core_->gate->socket(), FIONREAD, &unread) == 0 && unread > 0;
}

void BusLoop::trimFreedMemory() {
  static std::atomic<bool> trimming{false};
  static std::atomic<bool> wanted{false};
  wanted = true;
  while (wanted.load() && !trimming.exchange(true)) {
    while (wanted.exchange(false)) ::malloc_trim(0);
    trimming = false;
  }
}

bool BusLoop::isDisconnect(int reason) {
  switch (reason < 0 ? -reason : reason) {
  case ECONNRESET:
  case ENOTCONN:
  case EPIPE:
  case ESHUTDOWN:
  case ECONNABORTED:
    return true;
  default:
    return false;
  }
}

} // namespace noctivar::platform
