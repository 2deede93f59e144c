#include "extension/service/NOCTIVARExtension.h"

#include "platform/log/Log.h"
#include "extension/safety/ObjCException.h"
#include "platform/objc/Coder.h"

#include <dlfcn.h>
#include <unistd.h>

using noctivar::platform::Log;
using namespace noctivar::platform;

namespace noctivar::extension {

NOCTIVARExtension::NOCTIVARExtension(StartupEnvironment env) : service_(std::move(env.service)) {
  ObjCException::installUncaughtExceptionLogger();
  objc::ClassRegistry& registry = env.registry;
  // Lazy binding; the library stays loaded for the life of the process and is reached only
  // through the classes it registers.
  if (::dlopen(env.frameworkPath.c_str(), RTLD_LAZY) == nullptr) {
    const char* error = ::dlerror();
    platform::Log::host().fault(std::string("init: dlopen WallpaperExtensionKit failed: ") + (error ? error : "unknown error"));
  } else {
    platform::Log::host().info("init pid=" + std::to_string(::getpid()) + ": WallpaperExtensionKit loaded");
    patchSnapshotEncoder(registry);
  }
  if (env.startHost) env.startHost();
}

bool NOCTIVARExtension::patchSnapshotEncoder(objc::ClassRegistry& registry) {
  objc::Class* snapshot = registry.lookUp("WallpaperSnapshotXPC");
  if (!snapshot) {
    platform::Log::host().error("patch: WallpaperSnapshotXPC not found");
    return false;
  }
  const objc::Class* xpcCoder = registry.lookUp("NSXPCCoder");
  auto kept = snapshot->respondsTo("encodeWithCoder:") ? snapshot->method<void(objc::Coder&)>("encodeWithCoder:")
                                                       : objc::Implementation<void(objc::Coder&)>{};
  if (!kept || !xpcCoder) {
    platform::Log::host().error("patch: encodeWithCoder: or NSXPCCoder missing");
    return false;
  }
  snapshot->replaceMethod<void(objc::Coder&)>(
      "encodeWithCoder:", [kept, xpcCoder](objc::Object& self, std::string_view selector, objc::Coder& coder) {
        // The coder gets its own class back on every path, also when the encoder raised.
        struct Restore {
          objc::Coder& coder;
          const objc::Class& previous;
          ~Restore() { coder.setClass(previous); }
        } restore{coder, coder.setClass(*xpcCoder)};
        bool encoded = ObjCException::attempt([] { return std::string("WallpaperSnapshotXPC.encodeWithCoder:"); },
                                              [&] { kept(self, selector, coder); });
        // What the encoder wrote before it raised is incomplete: the coder's owner must drop it.
        if (!encoded) coder.failWithError("WallpaperSnapshotXPC.encodeWithCoder: raised");
      });
  platform::Log::host().info("patch: WallpaperSnapshotXPC encodeWithCoder: patched");
  return true;
}

} // namespace noctivar::extension
