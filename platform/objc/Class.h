// A class of the object runtime: a name, a superclass, an instance layout with named instance
// variables, a method table whose implementations can be replaced, and the decoder that makes an
// instance from a keyed coder.
//
// Classes are made only through ClassRegistry::registerClass and live as long as their registry.
// Name, superclass and layout never change; the method table is guarded by its own lock.
#pragma once

#include "platform/objc/Exception.h"

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace noctivar::platform::objc {

class Object;
class Coder;
class Class;
using Id = std::shared_ptr<Object>;

// One instance variable: its byte offset from the start of the instance (the class pointer takes
// bytes 0 to 7) and its size.
struct Ivar {
  std::string name;
  std::size_t offset = 0;
  std::size_t size = 0;
};

struct IvarDefinition {
  std::string name;
  std::size_t size = 8;
  std::size_t alignment = 8;
};

// Method implementations receive the receiver and the selector they were called with, then the
// arguments: a method of signature R(A...) is a std::function<R(Object&, std::string_view, A...)>.
template <class Sig> struct MethodSignature;
template <class R, class... A> struct MethodSignature<R(A...)> {
  using Implementation = std::function<R(Object&, std::string_view, A...)>;
};
template <class Sig> using Implementation = typename MethodSignature<Sig>::Implementation;

// Makes an instance of `cls` (the class the coder asked for, possibly a substitute) from the coder.
// Gives null or raises when the coded form is unusable.
using Decoder = std::function<Id(const Class& cls, Coder& coder)>;

struct ClassDefinition {
  std::string name;
  std::string superclass = "NSObject"; // empty for a root class
  std::vector<IvarDefinition> ivars;   // laid out after the superclass's, in this order
  Decoder decoder;                     // empty: inherits the superclass's, if any
};

class Class {
public:
  static constexpr std::size_t kClassPointerSize = 8;

  Class(const ClassDefinition& definition, const Class* superclass);
  Class(const Class&) = delete;
  Class& operator=(const Class&) = delete;

  const std::string& name() const { return name_; }
  const Class* superclass() const { return superclass_; }
  std::size_t instanceSize() const { return instanceSize_; }
  // This class's own instance variables, in layout order.
  const std::vector<Ivar>& ivars() const { return ivars_; }
  // The named variable of this class or a superclass, or null.
  const Ivar* ivar(std::string_view name) const;
  // True for the class itself and every subclass of `other`.
  bool isSubclassOf(const Class& other) const;
  bool isSubclassOf(std::string_view name) const;

  // A bare instance: zero-filled, no initialiser run. `extraBytes` are added after the layout.
  Id createInstance(std::size_t extraBytes = 0) const;

  // Decoding (initWithCoder:). decode raises NSInvalidArgumentException when no decoder exists.
  bool supportsDecoding() const;
  Id decode(Coder& coder) const;

  // Methods. addMethod sets this class's own entry. method() finds the implementation in this class
  // or a superclass (empty when none) and raises when it was registered with another signature.
  // replaceMethod sets this class's own entry and gives the implementation that was in force for
  // this class before (own or inherited; empty when none).
  template <class Sig> void addMethod(std::string selector, Implementation<Sig> imp) {
    std::unique_lock lock(methodsLock_);
    methods_[std::move(selector)] = std::move(imp);
  }
  template <class Sig> Implementation<Sig> method(std::string_view selector) const {
    std::any found = findMethod(selector);
    if (!found.has_value()) return {};
    return cast<Sig>(found, selector);
  }
  template <class Sig> Implementation<Sig> replaceMethod(std::string_view selector, Implementation<Sig> imp) {
    std::unique_lock lock(methodsLock_);
    std::any previous = findMethodLocked(selector);
    methods_[std::string(selector)] = std::move(imp);
    if (!previous.has_value()) return {};
    return cast<Sig>(previous, selector);
  }
  bool respondsTo(std::string_view selector) const { return findMethod(selector).has_value(); }

private:
  std::any findMethod(std::string_view selector) const;
  std::any findMethodLocked(std::string_view selector) const; // own lock held
  template <class Sig> Implementation<Sig> cast(const std::any& imp, std::string_view selector) const {
    if (auto* fn = std::any_cast<Implementation<Sig>>(&imp)) return *fn;
    Exception::raise(kInvalidArgumentException,
                     "-[" + name_ + " " + std::string(selector) + "]: called with the wrong signature");
  }

  std::string name_;
  const Class* superclass_;
  std::vector<Ivar> ivars_;
  std::size_t instanceSize_;
  Decoder decoder_;
  mutable std::shared_mutex methodsLock_;
  std::map<std::string, std::any, std::less<>> methods_;
};

} // namespace noctivar::platform::objc
