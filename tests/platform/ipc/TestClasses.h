// A coded class for the connection tests: "TestBox" carries a number and optionally a descriptor;
// "TestBoxSub" is its subclass; "TestFragile" raises while it encodes.
#pragma once

#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Coder.h"

#include <sys/mman.h>
#include <unistd.h>

namespace testclasses {

using namespace noctivar::platform::objc;

// State shared by a TestBox object; an fd of -1 means none, and the destructor closes any other fd
// once the last shared_ptr to the Payload goes.
struct Payload {
  int64_t number = 0;
  int fd = -1;
  ~Payload() {
    if (fd >= 0) ::close(fd);
  }
};

// Registers once per registry: if TestBox is already there it returns early, so calling it from
// every SetUp is harmless.
inline void registerTestClasses(ClassRegistry& registry = ClassRegistry::shared()) {
  if (registry.lookUp("TestBox")) return;
  Class& box = registry.registerClass({.name = "TestBox",
                                       .ivars = {{"payload"}},
                                       .decoder = [](const Class& cls, Coder& coder) -> Id {
                                         auto number = coder.decodeInt64("number");
                                         // A missing number marks the coder as failed and returns
                                         // null; fd is optional, since decodeFileDescriptor gives
                                         // -1 when it is absent.
                                         if (!number) {
                                           coder.failWithError("number missing");
                                           return nullptr;
                                         }
                                         auto p = std::make_shared<Payload>();
                                         p->number = *number;
                                         p->fd = coder.decodeFileDescriptor("fd");
                                         Id o = cls.createInstance();
                                         // Slot 8 holds the Payload; makeBox and payload use the
                                         // same slot, so all three must change together.
                                         o->storeReference(8, p);
                                         return o;
                                       }});
  box.addMethod<void(Coder&)>("encodeWithCoder:", [](Object& self, std::string_view, Coder& coder) {
    auto p = self.reference<Payload>(8);
    // Without a payload it encodes 0, and it encodes fd only when one is open, matching the
    // optional decode.
    coder.encodeInt64(p ? p->number : 0, "number");
    if (p && p->fd >= 0) coder.encodeFileDescriptor(p->fd, "fd");
  });
  // Takes TestBox's decoder and encoding through its superclass; only the class name differs.
  registry.registerClass({.name = "TestBoxSub", .superclass = "TestBox"});
  Class& fragile = registry.registerClass({.name = "TestFragile", .decoder = [](const Class& cls, Coder&) {
                                             return cls.createInstance();
                                           }});
  fragile.addMethod<void(Coder&)>("encodeWithCoder:", [](Object&, std::string_view, Coder& coder) {
    // Writes a field before raising, so tests can check that nothing half-encoded is sent.
    coder.encodeInt64(1, "written");
    Exception::raise("NSInvalidArgumentException", "cannot encode this");
  });
}

inline Id makeBox(int64_t number, int fd = -1, const char* className = "TestBox") {
  Id o = lookUpClass(className)->createInstance();
  auto p = std::make_shared<Payload>();
  p->number = number;
  p->fd = fd;
  o->storeReference(8, p);
  return o;
}

// Gives null for a null object as well as for an object with no payload.
inline std::shared_ptr<Payload> payload(const Id& o) { return o ? o->reference<Payload>(8) : nullptr; }

// A memfd holding `text`.
inline int memfdWith(const std::string& text) {
  int fd = ::memfd_create("test", MFD_CLOEXEC);
  [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
  return fd;
}

inline std::string readAll(int fd) {
  char buffer[64] = {};
  // Reads at most 63 bytes from offset 0 without moving the file position; longer content comes
  // back cut, and an error or an empty file gives an empty string.
  auto n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

} // namespace testclasses
