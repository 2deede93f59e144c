// The framework objects that the extension makes itself, as bare instances without running any
// initialiser: the remote context handed back by an acquire, and the snapshot of a window.
#pragma once

#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Object.h"

#include <cstdint>
#include <memory>

namespace noctivar::platform {
class Surface;
}

namespace noctivar::extension {

// A "WallpaperRemoteContextXPC" holding the context id in its variable "box" (or, without one,
// in the first slot after the class pointer). Null after "could not create
// WallpaperRemoteContextXPC" when the class is missing or its instances have no room for the id.
platform::objc::Id createRemoteContextXPC(uint32_t contextId,
                                          const platform::objc::ClassRegistry& registry = platform::objc::ClassRegistry::shared());

// A "WallpaperSnapshotXPC" holding a retained reference to the surface in its first slot. Null
// after "could not create WallpaperSnapshotXPC" when the class is missing or the slot does not fit.
platform::objc::Id createSnapshotXPC(std::shared_ptr<platform::Surface> surface,
                                     const platform::objc::ClassRegistry& registry = platform::objc::ClassRegistry::shared());

} // namespace noctivar::extension
