// A value whose observers hear of every real change: assigning an equal value notifies nobody.
// Main-thread only, like the model that holds it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace noctivar::app {

// Ends an observation when it goes away (or on cancel()); safe to outlive what it observes.
class Subscription {
public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel() {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }

private:
  std::function<void()> cancel_;
};

// Observer callbacks by id; callbacks may add or end observations while being called.
class ObserverList {
public:
  Subscription add(std::function<void()> callback) {
    int id = state_->next++;
    state_->callbacks.emplace(id, std::move(callback));
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
      if (auto s = weak.lock()) s->callbacks.erase(id);
    });
  }
  void notify() const {
    std::vector<int> ids;
    for (const auto& entry : state_->callbacks) ids.push_back(entry.first);
    for (int id : ids) {
      auto it = state_->callbacks.find(id); // an earlier callback may have ended this one
      if (it == state_->callbacks.end()) continue;
      auto callback = it->second;
      callback();
    }
  }

private:
  struct State {
    int next = 1;
    std::map<int, std::function<void()>> callbacks;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <class T> class Observable {
public:
  Observable() = default;
  explicit Observable(T value) : value_(std::move(value)) {}

  const T& get() const { return value_; }
  // Stores `value`; notifies the observers only when it differs from the held one. True on a change.
  bool set(const T& value) { return assign(value); }
  bool set(T&& value) { return assign(std::move(value)); }
  Subscription observe(std::function<void()> onChange) { return observers_.add(std::move(onChange)); }

private:
  // No by-value parameter: GCC 12 takes the moved-from temporary of one for uninitialised
  // (-Wmaybe-uninitialized, a false positive).
  template <class U> bool assign(U&& value) {
    if (value == value_) return false;
    value_ = std::forward<U>(value);
    observers_.notify();
    return true;
  }

  T value_{};
  ObserverList observers_;
};

} // namespace noctivar::app
