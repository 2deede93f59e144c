// Sets up every connection that the wallpaper agent opens: the exported interface with its
// allowed classes, the remote interface, a fresh XPCHandler, and the two handlers.
#pragma once

#include "extension/service/ServiceEnvironment.h"
#include "platform/ipc/XPCConnection.h"

#include <memory>
#include <string>
#include <vector>

namespace noctivar::extension {

// The classes that may travel in the protocol: the framework classes that the runtime knows, in
// table order, then the value classes; `missing` names the framework classes it does not know.
struct AllowedClassSet {
  platform::ipc::ClassSet classes;
  std::vector<std::string> missing;
};
AllowedClassSet buildAllowedClassSet(const platform::objc::ClassRegistry& registry);

class ExtensionConfig {
public:
  // `environment` gives the service environment of each connection. Throws std::invalid_argument
  // when it is empty.
  explicit ExtensionConfig(std::function<ServiceEnvironment()> environment);
  // Never refuses a connection.
  bool accept(const std::shared_ptr<platform::ipc::XPCConnection>& connection) const;

private:
  struct OpenConnections;
  std::function<ServiceEnvironment()> environment_;
  std::shared_ptr<OpenConnections> open_;
};

} // namespace noctivar::extension
