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
#include <sys/types.h>
#include <utility>
#include <vector>

namespace noctivar::platform {
class Screens;
}

namespace noctivar::extension {

class Layer;
class WindowRendering;

// A connection, as the windows know it: which side it is served on, its program, and whether it
// has closed. The host's side holds every window acquired through it and acts on any of them; an
// ordinary peer acts only on the windows it acquired, which end when it closes (HostController).
class WindowPeer {
public:
  // `host`: the connection's windows are the host's for its life (it is the host, or no host will
  // ever be known). `hostKnown`, for a connection of another program accepted while no host was
  // known: its windows are the host's until it is set, and its own from then on.
  // `program`: the path of the peer's executable, empty when unknown; `pid`: its process.
  explicit WindowPeer(bool host = false, std::string program = {}, std::shared_ptr<const std::atomic<bool>> hostKnown = nullptr,
                      pid_t pid = 0)
      : host_(host), program_(std::move(program)), hostKnown_(std::move(hostKnown)), pid_(pid) {}
  void leave() { gone_ = true; }
  bool gone() const { return gone_; }
  bool isHost() const { return host_ || (hostKnown_ && !hostKnown_->load()); }
  const std::string& program() const { return program_; }
  pid_t pid() const { return pid_; }
  // Its program as log lines name it ("an unreadable program" when unknown).
  std::string programName() const;

private:
  const bool host_;
  const std::string program_;
  const std::shared_ptr<const std::atomic<bool>> hostKnown_;
  const pid_t pid_;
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
  // The resolution scale its renderer's surfaces were made with (the window's charge follows them).
  double resolutionScale = 1.0;
  // The host's connections that acquired or named it: none open, it gives way to the host's acquire
  // and to the host's next connection when the host's descriptors run short. An ordinary peer's
  // window has its one acquirer here. No holder at all (set by no one): it never gives way.
  std::vector<std::shared_ptr<const WindowPeer>> holders;
  // It lives on the host's side (its acquirer's windows are the host's, or it has no acquirer).
  bool hosts = true;
  // What it holds in the peers' budget (surfaces and descriptors); none for the host's.
  std::unique_ptr<platform::PeerBudget::Hold> charge;
  // When it was last acquired, updated or asked for a snapshot of by one who acts on it, in the
  // controller's count of such requests.
  uint64_t lastTouch = 0;
  // Set once the window is ended: superseded, replaced under its id, given way, or removed.
  // Read from any thread (whether the peer that acquired it may keep its connection slot).
  std::atomic<bool> released{false};

  // The place the window fills: "preview-" + the first 8 characters of the wallpaper id for a
  // preview; else the display's UUID, "display-<id>" when it has none, "display-0" without an id.
  std::string displayKey(platform::Screens& screens) const;
  // The first 8 characters of the wallpaper id (whole UTF-8 characters), as keys and log lines show it.
  std::string shortID() const;
};

} // namespace noctivar::extension
