/*
 * Builds a class's instance layout once, in the constructor, and answers every other query by
 * walking the superclass chain from this class upward. A subclass's own entries (instance
 * variables, decoder, methods) therefore shadow its ancestors'. Each class's method table is read
 * under that class's own shared lock. replaceMethod holds the exclusive lock while
 * findMethodLocked reads the class's own table and then hands off to the superclass's locking
 * lookup.
 */
#include "platform/objc/Class.h"

#include "platform/objc/Coder.h"
#include "platform/objc/Object.h"

namespace noctivar::platform::objc {

namespace {

// Rounds up to the next multiple of alignment: value 12 with alignment 8 gives (12+7)/8*8 = 16. An
// alignment of 0 or 1 leaves the value unchanged.
std::size_t alignUp(std::size_t value, std::size_t alignment) {
  if (alignment <= 1) return value;
  return (value + alignment - 1) / alignment * alignment;
}

} // namespace

Class::Class(const ClassDefinition& definition, const Class* superclass)
    : name_(definition.name), superclass_(superclass), decoder_(definition.decoder) {
  // Layout continues where the superclass's instance ends, or just after the 8-byte class pointer
  // for a root class. For example, a root class with ivars of size 4 (align 4) then size 8 (align
  // 8) gets offsets 8 and 16, ending at 24.
  std::size_t offset = superclass ? superclass->instanceSize() : kClassPointerSize;
  for (const auto& v : definition.ivars) {
    offset = alignUp(offset, v.alignment);
    ivars_.push_back(Ivar{v.name, offset, v.size});
    offset += v.size;
  }
  // Rounding the total to 8 makes a subclass's variables start on an 8-byte boundary.
  instanceSize_ = alignUp(offset, 8);
}

const Ivar* Class::ivar(std::string_view name) const {
  for (const Class* c = this; c; c = c->superclass_)
    for (const auto& v : c->ivars_)
      if (v.name == name) return &v;
  return nullptr;
}

bool Class::isSubclassOf(const Class& other) const {
  for (const Class* c = this; c; c = c->superclass_)
    if (c == &other) return true;
  return false;
}

bool Class::isSubclassOf(std::string_view name) const {
  for (const Class* c = this; c; c = c->superclass_)
    if (c->name_ == name) return true;
  return false;
}

Id Class::createInstance(std::size_t extraBytes) const {
  return std::make_shared<Object>(*this, instanceSize_ + extraBytes);
}

bool Class::supportsDecoding() const {
  for (const Class* c = this; c; c = c->superclass_)
    if (c->decoder_) return true;
  return false;
}

// The first decoder found up the chain receives *this, not the class that owns the decoder, so an
// inherited decoder builds an instance of the subclass.
Id Class::decode(Coder& coder) const {
  for (const Class* c = this; c; c = c->superclass_)
    if (c->decoder_) return c->decoder_(*this, coder);
  Exception::raise(kInvalidArgumentException, "-[" + name_ + " initWithCoder:]: class does not support decoding");
}

std::any Class::findMethod(std::string_view selector) const {
  for (const Class* c = this; c; c = c->superclass_) {
    std::shared_lock lock(c->methodsLock_);
    auto it = c->methods_.find(selector);
    if (it != c->methods_.end()) return it->second;
  }
  return {};
}

// The caller already holds this class's lock, so this reads the own table directly instead of
// through findMethod, which would lock the same shared_mutex again. Ancestors are still read under
// their own locks.
std::any Class::findMethodLocked(std::string_view selector) const {
  auto it = methods_.find(selector);
  if (it != methods_.end()) return it->second;
  return superclass_ ? superclass_->findMethod(selector) : std::any{};
}

} // namespace noctivar::platform::objc
