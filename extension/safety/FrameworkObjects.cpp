/*
 * Builds two objects of the wallpaper framework's classes from a class registry: one holding a
 * remote context id, one holding a surface. Each looks its class up by name, makes an instance and
 * stores its value in it, and on any failure logs an error and returns null.
 */
#include "extension/safety/FrameworkObjects.h"

#include "platform/log/Log.h"
#include "platform/surface/Surface.h"

using noctivar::platform::Log;
using namespace noctivar::platform;

namespace noctivar::extension {

objc::Id createRemoteContextXPC(uint32_t contextId, const objc::ClassRegistry& registry) {
  if (const objc::Class* cls = registry.lookUp("WallpaperRemoteContextXPC")) {
    objc::Id instance = cls->createInstance();
    const objc::Ivar* box = cls->ivar("box");
    // Without a "box" ivar, the id is written right after the class pointer.
    std::size_t offset = box ? box->offset : objc::Class::kClassPointerSize;
    // Written only where the instance has room for it; a smaller instance is no usable object.
    if (instance && (!box || box->size >= sizeof contextId) && instance->store<uint32_t>(offset, contextId))
      return instance;
  }
  platform::Log::host().error("could not create WallpaperRemoteContextXPC");
  return nullptr;
}

objc::Id createSnapshotXPC(std::shared_ptr<Surface> surface, const objc::ClassRegistry& registry) {
  if (const objc::Class* cls = registry.lookUp("WallpaperSnapshotXPC")) {
    objc::Id instance = cls->createInstance();
    // A null surface is refused; the reference is stored right after the class pointer.
    if (instance && surface && instance->storeReference(objc::Class::kClassPointerSize, std::move(surface)))
      return instance;
  }
  platform::Log::host().error("could not create WallpaperSnapshotXPC");
  return nullptr;
}

} // namespace noctivar::extension
