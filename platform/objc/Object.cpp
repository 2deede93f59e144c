/*
 * Sizes each object to at least the class pointer and keeps references beside the bytes. A
 * reference is discarded whenever a later write overlaps its slot.
 */
#include "platform/objc/Object.h"

#include <cstdio>

namespace noctivar::platform::objc {

Object::Object(const Class& cls, std::size_t size) : isa_(&cls), bytes_(std::max(size, Class::kClassPointerSize)) {}

void Object::dropReferencesLocked(std::size_t offset, std::size_t length) {
  // A reference takes a pointer-sized slot; drop every one that overlaps the written range.
  for (auto it = references_.begin(); it != references_.end();) {
    // Half-open ranges overlap when each starts before the other ends. For example, a 4-byte write
    // at 12 drops a reference at 8, since 8 < 16 and 12 < 16.
    bool overlaps = it->first < offset + length && offset < it->first + sizeof(void*);
    it = overlaps ? references_.erase(it) : std::next(it);
  }
}

std::string Object::description() {
  // A description method found on the current class takes precedence over the default text.
  if (auto imp = getClass().method<std::string()>("description")) return imp(*this, "description");
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<" + getClass().name() + ": " + address + ">";
}

} // namespace noctivar::platform::objc
