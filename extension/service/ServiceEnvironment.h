// What the XPC service uses of the rest of the process. Every member is required: the composition
// root (SystemEnvironment.h) gives the real parts, tests give their own.
#pragma once

#include "extension/schema/CodableShims.h"
#include "platform/objc/ClassRegistry.h"
#include "platform/remotelayer/RemoteLayerContext.h"

#include <functional>
#include <memory>

namespace noctivar::platform {
class DispatchQueue;
}

namespace noctivar::extension {

class HostController;

struct ServiceEnvironment {
  HostController& host;
  const platform::objc::ClassRegistry& registry;
  // Where slow work runs instead of the connection's queue (the picker's view models). The service
  // owns it: when it goes, what was queued has run.
  platform::DispatchQueue& work;
  // The Core Animation context class's "remoteContextWithOptions:"; may raise a framework exception.
  std::function<std::shared_ptr<platform::RemoteLayerContext>(const platform::RemoteContextOptions&)> remoteContext;
  // The context's "setLayer:"; may raise a framework exception.
  std::function<void(platform::RemoteLayerContext&, std::shared_ptr<platform::RemoteLayer>)> setLayer;
  std::function<platform::objc::Id()> buildSettingsViewModels;
  std::function<platform::objc::Id(const schema::SettingsViewModels&)> remap;
};

} // namespace noctivar::extension
