// What the XPC service uses of the rest of the process; system() gives the real parts, tests
// replace any of them.
#pragma once

#include "extension/schema/CodableShims.h"
#include "platform/objc/ClassRegistry.h"
#include "platform/remotelayer/RemoteLayerContext.h"

#include <functional>
#include <memory>

namespace noctivar::extension {

class HostController;

struct ServiceEnvironment {
  HostController* host = nullptr;
  const platform::objc::ClassRegistry* registry = nullptr;
  // The Core Animation context class's "remoteContextWithOptions:"; may raise a framework exception.
  std::function<std::shared_ptr<platform::RemoteLayerContext>(const platform::RemoteContextOptions&)> remoteContext;
  // The context's "setLayer:"; may raise a framework exception.
  std::function<void(platform::RemoteLayerContext&, std::shared_ptr<platform::RemoteLayer>)> setLayer;
  std::function<platform::objc::Id()> buildSettingsViewModels;
  std::function<platform::objc::Id(const schema::SettingsViewModels&)> remap;

  static ServiceEnvironment system();
};

} // namespace noctivar::extension
