// The service object of one connection: answers the 21 requests of the wallpaper agent. It holds
// no state of its own; windows live in the host controller.
#pragma once

#include "extension/service/ServiceEnvironment.h"
#include "platform/ipc/XPCConnection.h"

#include <memory>
#include <string>
#include <vector>

namespace noctivar::extension {

class HostedWindow;
class WindowPeer;

class XPCHandler final : public platform::ipc::XPCExportedObject {
public:
  explicit XPCHandler(ServiceEnvironment environment);
  // The connection this object serves: it holds resources while it holds a live window (one it
  // acquired, or of the host's that it named), so the listener never closes it to make room for
  // another peer. At most HostController::maxLiveRenderers peers can do so.
  void setConnection(const std::shared_ptr<platform::ipc::XPCConnection>& connection);
  // Stands for the connection in the windows it holds (the host's when the connection is the
  // host's, from setConnection on); the connection's end makes it leave.
  const std::shared_ptr<WindowPeer>& peer() const { return peer_; }

  void handle(const std::string& selector, std::vector<platform::objc::Id> arguments,
              platform::ipc::XPCReply reply) override;

  // The requests that do work.
  void acquire(const platform::objc::Id& identifier, const platform::objc::Id& request, platform::ipc::XPCReply reply);
  void update(const platform::objc::Id& identifier, const platform::objc::Id& request, platform::ipc::XPCReply reply);
  void invalidate(const platform::objc::Id& identifier, platform::ipc::XPCReply reply);
  void snapshot(const platform::objc::Id& identifier, platform::ipc::XPCReply reply);
  void provideSettingsViewModels(platform::ipc::XPCReply reply);

  // A 64 x 64 opaque black snapshot, or null.
  platform::objc::Id makeSolidSnapshot() const;

private:
  HostController& host() const;
  ServiceEnvironment env_;
  std::shared_ptr<WindowPeer> peer_;
  bool recognised_ = false; // the peer runs the host's program
};

// Once a program, at most 64: windows acquired by a program that is not the host's are served as the
// host's (no host is known), and how to name it the host.
void tellUnrecognisedHost(const WindowPeer& peer);

// The error of an acquire reply: domain "com.noctivar.extension", only the localized description.
platform::objc::Id extensionError(int64_t code, std::string description);

} // namespace noctivar::extension
