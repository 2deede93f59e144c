// A window that the wallpaper host acquired from the extension.
#pragma once

#include "extension/rendering/Destination.h"
#include "extension/host/RequestContext.h"
#include "platform/bus/PeerBudget.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace noctivar::platform {
class Screens;
}

namespace noctivar::extension {

class Layer;
class WindowRendering;

// A connection, as the windows it holds know it: whether it is the host's, and whether it has
// closed. Who holds a window decides whether and to whom it gives way at the renderer cap (see
// HostController::attach).
class WindowPeer {
public:
  explicit WindowPeer(bool host = false) : host_(host) {}
  void leave() { gone_ = true; }
  bool gone() const { return gone_; }
  bool isHost() const { return host_; }

private:
  const bool host_;
  std::atomic<bool> gone_{false};
};

class HostedWindow {
public:
  HostedWindow(std::string wallpaperID, std::shared_ptr<void> caContext, std::shared_ptr<Layer> rootLayer,
               std::shared_ptr<Layer> contentLayer, std::chrono::system_clock::time_point acquiredAt,
               Destination destination, RequestContext context)
      : wallpaperID(std::move(wallpaperID)), caContext(std::move(caContext)), rootLayer(std::move(rootLayer)),
        contentLayer(std::move(contentLayer)), acquiredAt(acquiredAt), destination(destination),
        context(std::move(context)) {}

  const std::string wallpaperID;
  const std::shared_ptr<void> caContext; // the remote layer context; kept alive, never read here
  const std::shared_ptr<Layer> rootLayer;
  const std::shared_ptr<Layer> contentLayer; // sublayer of rootLayer, in the same tree
  const std::chrono::system_clock::time_point acquiredAt;

  // Read and written only under the host controller's lock once attached.
  Destination destination;
  RequestContext context;
  std::shared_ptr<WindowRendering> renderer;
  bool occluded = false;
  bool superseded = false; // a newer window took its display key
  // The connections that hold it: the one that acquired it (set before it is attached; none: it
  // never gives way), then those that took it up (HostController). Another connection that names
  // it takes nothing away from a holder that is open.
  std::vector<std::shared_ptr<const WindowPeer>> holders;
  // A host's connection acquired or named it: it is the host's, and only the host takes it up.
  bool hosts = false;
  // Its holders took it up after the one that acquired it closed: whoever names it joins them.
  bool takenUp = false;
  // What it holds in the peers' budget while a peer other than the host holds it (surfaces and
  // descriptors); none for the host's.
  std::unique_ptr<platform::PeerBudget::Hold> charge;
  // When it was last acquired, updated or asked for a snapshot of, by anyone, in the controller's
  // count of such requests.
  uint64_t lastTouch = 0;
  // Set once the window holds no place of its own: superseded, replaced under its id, or removed.
  // Read from any thread (whether the peer that acquired it may keep its connection slot).
  std::atomic<bool> released{false};

  // The place the window fills: "preview-" + the first 8 characters of the wallpaper id for a
  // preview; else the display's UUID, "display-<id>" when it has none, "display-0" without an id.
  std::string displayKey(platform::Screens& screens) const;
  // The first 8 characters of the wallpaper id (whole UTF-8 characters), as keys and log lines show it.
  std::string shortID() const;
};

} // namespace noctivar::extension
