#include "platform/dispatch/DispatchQueue.h"

#include "platform/log/Log.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <exception>
#include <future>
#include <pthread.h>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace noctivar::platform {

namespace {
thread_local DispatchQueue* currentQueue = nullptr;
// Set as an item that serves a peer throws, so that the loop says so in the peers' share of the log.
thread_local bool threwServingPeer = false;

int niceness(QualityOfService qos) {
  switch (qos) {
  case QualityOfService::utility: return 5;
  case QualityOfService::background: return 15;
  default: return 0;
  }
}
} // namespace

struct DispatchQueue::State {
  std::string label;
  QualityOfService qos;
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>(1);
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(*io);
  std::thread thread;
  std::thread::id threadID;
  DispatchQueue* owner = nullptr;
};

DispatchQueue::DispatchQueue(std::string label, QualityOfService qos) : state_(std::make_shared<State>()) {
  state_->label = std::move(label);
  state_->qos = qos;
  state_->owner = this;
  std::promise<void> started;
  auto ready = started.get_future();
  // The thread holds the state, so a queue released from its own thread still ends cleanly.
  state_->thread = std::thread([state = state_, &started] {
    currentQueue = state->owner;
    // Linux names hold 15 bytes: keep the end of the label, which tells queues apart.
    std::string name = state->label.size() > 15 ? state->label.substr(state->label.size() - 15) : state->label;
    pthread_setname_np(pthread_self(), name.c_str());
    if (int n = niceness(state->qos)) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), n);
    started.set_value();
    for (;;) {
      try {
        state->io->run();
        break;
      } catch (const std::exception& e) {
        // Through the log, whose budget bounds a queue whose every item fails.
        Log::PeerScope scope(std::exchange(threwServingPeer, false));
        Log::engine().error("queue " + state->label + ": work item threw: " + e.what());
      } catch (...) {
        Log::PeerScope scope(std::exchange(threwServingPeer, false));
        Log::engine().error("queue " + state->label + ": work item threw");
      }
    }
    currentQueue = nullptr;
  });
  state_->threadID = state_->thread.get_id();
  ready.wait();
}

DispatchQueue::~DispatchQueue() {
  auto state = state_;
  // Items queued so far still run; then the loop stops even if timers are still waiting.
  asio::post(*state->io, [io = state->io.get()] { io->stop(); });
  state->guard.reset();
  if (std::this_thread::get_id() == state->threadID) {
    // Released by one of its own items: the items after it must not find this object any more.
    currentQueue = nullptr;
    // A thread cannot join itself; it holds the state and ends by itself once the loop stops.
    state->thread.detach();
    return;
  }
  state->thread.join();
}

const std::string& DispatchQueue::label() const { return state_->label; }
QualityOfService DispatchQueue::qos() const { return state_->qos; }

void DispatchQueue::runCarried(bool servingPeer, const std::function<void()>& work) {
  if (!servingPeer) return work();
  Log::PeerScope scope;
  try {
    work();
  } catch (...) {
    threwServingPeer = true;
    throw;
  }
}

void DispatchQueue::async(std::function<void()> work) {
  // Held until post returns: the item may run at once and release this queue, whose loop then ends
  // and frees its context while post still wakes it.
  auto state = state_;
  asio::post(*state->io, [servingPeer = Log::servingPeer(), work = std::move(work)] { runCarried(servingPeer, work); });
}

void DispatchQueue::sync(const std::function<void()>& work) {
  if (isCurrent())
    throw std::logic_error("DispatchQueue::sync: called on its own queue \"" + state_->label + "\"");
  std::promise<void> finished;
  auto result = finished.get_future();
  auto state = state_; // as in async
  asio::post(*state->io, [&, servingPeer = Log::servingPeer()] {
    Log::PeerScope scope(servingPeer);
    try {
      work();
      finished.set_value();
    } catch (...) {
      finished.set_exception(std::current_exception());
    }
  });
  result.get();
}

bool DispatchQueue::isCurrent() const { return std::this_thread::get_id() == state_->threadID; }

DispatchQueue* DispatchQueue::current() { return currentQueue; }

std::shared_ptr<asio::io_context> DispatchQueue::context() const { return state_->io; }

} // namespace noctivar::platform
