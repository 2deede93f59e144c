#include "extension/service/ExtensionConfig.h"

#include "platform/log/Log.h"
#include "extension/framework/FrameworkContract.h"
#include "extension/host/HostController.h"
#include "extension/service/WallpaperProtocols.h"
#include "extension/service/XPCHandler.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>

using noctivar::platform::Log;
using namespace noctivar::platform;

namespace noctivar::extension {

AllowedClassSet buildAllowedClassSet(const objc::ClassRegistry& registry) {
  AllowedClassSet set;
  for (const char* name : framework::kClassNames) {
    if (const objc::Class* cls = registry.lookUp(name)) set.classes.insert(cls);
    else set.missing.emplace_back(name);
  }
  for (const char* name : {"NSString", "NSNumber", "NSData", "NSArray", "NSDictionary", "NSURL", "NSError"})
    if (const objc::Class* cls = registry.lookUp(name)) set.classes.insert(cls);
  return set;
}

// The connections set up and not yet ended, as the windows know them, and whether one of the host's
// side has ended: a host that left while a peer's window was shown still owes its idle exit.
struct ExtensionConfig::OpenConnections {
  std::mutex lock;
  std::vector<std::weak_ptr<const WindowPeer>> peers; // guarded by lock
  bool hostLeft = false;                             // guarded by lock

  void add(std::shared_ptr<const WindowPeer> peer) {
    std::lock_guard g(lock);
    peers.push_back(std::move(peer));
  }
  // Forgets `peer`; whether the host has left and no connection of its side is open any more.
  bool endAndFindHostGone(const WindowPeer& peer) {
    std::lock_guard g(lock);
    std::erase_if(peers, [&](const std::weak_ptr<const WindowPeer>& p) {
      auto open = p.lock();
      return !open || open.get() == &peer;
    });
    if (peer.isHost()) hostLeft = true;
    return hostLeft && std::none_of(peers.begin(), peers.end(), [](const std::weak_ptr<const WindowPeer>& p) {
             auto open = p.lock();
             return open && open->isHost();
           });
  }
};

ExtensionConfig::ExtensionConfig(std::function<ServiceEnvironment()> environment)
    : environment_(std::move(environment)), open_(std::make_shared<OpenConnections>()) {
  if (!environment_) throw std::invalid_argument("ExtensionConfig: no service environment");
}

bool ExtensionConfig::accept(const std::shared_ptr<ipc::XPCConnection>& connection) const {
  ServiceEnvironment env = environment_();
  platform::Log::host().peerCaused().info("xpc accept from pid=" + std::to_string(connection->processIdentifier()));
  auto exported = makeWallpaperExtensionXPCInterface();

  AllowedClassSet allowed = buildAllowedClassSet(env.registry);
  if (!allowed.missing.empty()) {
    std::string names;
    for (const auto& n : allowed.missing) names += (names.empty() ? "" : ", ") + n;
    platform::Log::host().error("xpc: missing runtime types: " + names);
  }
  for (const auto& request : wallpaperRequests()) {
    for (std::size_t i : request.allowedArguments) exported->setClasses(allowed.classes, request.selector, i, false);
    for (std::size_t i : request.allowedReplyArguments) exported->setClasses(allowed.classes, request.selector, i, true);
  }

  connection->setExportedInterface(exported);
  connection->setRemoteObjectInterface(makeWallpaperExtensionProxyXPCInterface());
  HostController* host = &env.host;
  auto handler = std::make_shared<XPCHandler>(std::move(env));
  handler->setConnection(connection);
  connection->setExportedObject(handler);
  connection->setInterruptionHandler([] { platform::Log::host().peerCaused().info("xpc interrupted"); });
  // A peer closed to make room for a new one is no agent leaving: the idle exit would drop the
  // peer the room was made for.
  auto evicted = std::make_shared<std::atomic<bool>>(false);
  connection->setEvictionHandler([evicted] { *evicted = true; });
  // The idle exit follows the host: the end of a connection of the host's side (every one while no
  // host is known) may end the process. A peer's leaving is no agent disconnecting, and would break
  // the agent's connection that is still open; once the host has left with none of its side open, the
  // exit it skipped for a peer's window comes when the peers' last window ends with its connection.
  open_->add(handler->peer());
  connection->setInvalidationHandler([host, evicted, open = open_, peer = handler->peer()] {
    platform::Log::host().peerCaused().info("xpc invalidated");
    peer->leave();
    host->peerLeft(*peer);
    const bool hostGone = open->endAndFindHostGone(*peer);
    if (!*evicted && (peer->isHost() || hostGone)) host->exitIfIdle();
  });
  connection->resume();
  return true;
}

} // namespace noctivar::extension
