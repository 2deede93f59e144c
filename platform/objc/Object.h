// An instance of the object runtime: a class pointer that can be switched, and the instance's
// bytes, laid out by its class. Scalars are stored by byte offset; references (retained shared
// objects) are kept per offset beside the bytes, so that a slot holds either a scalar or a
// reference. Every access is bounds-checked: offsets below 8 (the class pointer) and writes past the
// end of the instance are refused.
#pragma once

#include "platform/objc/Class.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <typeindex>

namespace noctivar::platform::objc {

class Object : public std::enable_shared_from_this<Object> {
public:
  // Use Class::createInstance; coders and other native objects pass their class here.
  Object(const Class& cls, std::size_t size);
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const Class& getClass() const { return *isa_.load(); }
  // Switches the class of this one object; gives the class it had.
  const Class& setClass(const Class& cls) { return *isa_.exchange(&cls); }
  std::size_t size() const { return bytes_.size(); }

  bool isKindOf(const Class& cls) const { return getClass().isSubclassOf(cls); }
  bool isKindOf(std::string_view className) const { return getClass().isSubclassOf(className); }
  bool respondsTo(std::string_view selector) const { return getClass().respondsTo(selector); }

  // True when [offset, offset + length) lies inside the instance after the class pointer.
  bool fits(std::size_t offset, std::size_t length) const {
    return offset >= Class::kClassPointerSize && length <= bytes_.size() && offset <= bytes_.size() - length;
  }

  template <class T> bool store(std::size_t offset, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::lock_guard lock(lock_);
    if (!fits(offset, sizeof(T))) return false;
    dropReferencesLocked(offset, sizeof(T));
    std::memcpy(bytes_.data() + offset, &value, sizeof(T));
    return true;
  }
  template <class T> std::optional<T> load(std::size_t offset) const {
    static_assert(std::is_trivially_copyable_v<T>);
    std::lock_guard lock(lock_);
    if (!fits(offset, sizeof(T))) return std::nullopt;
    T value;
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  // Keeps a retained reference in the pointer-sized slot at `offset`.
  template <class T> bool storeReference(std::size_t offset, std::shared_ptr<T> reference) {
    std::lock_guard lock(lock_);
    if (!fits(offset, sizeof(void*))) return false;
    dropReferencesLocked(offset, sizeof(void*));
    const void* raw = reference.get();
    std::memcpy(bytes_.data() + offset, &raw, sizeof(raw));
    references_.insert_or_assign(offset, Slot{std::type_index(typeid(T)), std::shared_ptr<const void>(std::move(reference))});
    return true;
  }
  // The reference at `offset` when it was stored with the same type; else null.
  template <class T> std::shared_ptr<T> reference(std::size_t offset) const {
    std::lock_guard lock(lock_);
    auto it = references_.find(offset);
    if (it == references_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return std::const_pointer_cast<T>(std::static_pointer_cast<const T>(it->second.value));
  }

  // The named instance variable's slot; false / empty when the class has no such variable.
  template <class T> bool storeIvar(std::string_view name, const T& value) {
    const Ivar* v = getClass().ivar(name);
    return v && sizeof(T) <= v->size && store(v->offset, value);
  }
  template <class T> std::optional<T> loadIvar(std::string_view name) const {
    const Ivar* v = getClass().ivar(name);
    if (!v || sizeof(T) > v->size) return std::nullopt;
    return load<T>(v->offset);
  }

  // The "description" method's result when the class has one, else "<ClassName: 0x...>".
  std::string description();

private:
  struct Slot {
    std::type_index type;
    std::shared_ptr<const void> value;
  };
  void dropReferencesLocked(std::size_t offset, std::size_t length);

  std::atomic<const Class*> isa_;
  mutable std::mutex lock_;
  std::vector<std::byte> bytes_;
  std::map<std::size_t, Slot> references_;
};

// Sends a message: finds the implementation of `selector` for the receiver's current class and
// calls it. An unknown selector raises NSInvalidArgumentException like the platform's runtime.
template <class Sig, class... A> auto send(Object& receiver, std::string_view selector, A&&... args) {
  auto imp = receiver.getClass().template method<Sig>(selector);
  if (!imp)
    Exception::raise(kInvalidArgumentException, "-[" + receiver.getClass().name() + " " + std::string(selector) +
                                                    "]: unrecognized selector sent to instance");
  return imp(receiver, selector, std::forward<A>(args)...);
}

} // namespace noctivar::platform::objc
