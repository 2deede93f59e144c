/*
 * Serves one agent connection. handle routes each selector to a method or to a fixed reply. Window
 * requests read the wallpaper id from the identifier's reflection and act through the shared
 * HostController. acquire builds a remote layer context and a two-layer tree and hands the window
 * to the host. snapshot returns a copy of the latest frame, or a solid black image. setConnection
 * fixes the peer and must come before handle, because until then peer_ is a default WindowPeer.
 */
#include "extension/service/XPCHandler.h"

#include "platform/log/Log.h"
#include "platform/log/Quote.h"
#include "extension/framework/FrameworkContract.h"
#include "extension/host/HostController.h"
#include "extension/host/RequestParsing.h"
#include "extension/rendering/WindowRendering.h"
#include "extension/safety/FrameworkObjects.h"
#include "extension/safety/ObjCException.h"
#include "extension/service/DescriptorTable.h"
#include "extension/service/RemoteLayerAdapter.h"
#include "platform/bus/PeerBudget.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/objc/Values.h"
#include "platform/surface/Surface.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

using noctivar::platform::Log;
using namespace noctivar::platform;

namespace noctivar::extension {

namespace {

// The error domain of every error that extensionError builds.
constexpr const char* kErrorDomain = "com.noctivar.extension";

// How the host reads a framework object: its own reflection when it has one; any other object
// shows its class with no children.
std::shared_ptr<const Reflectable> reflect(const objc::Id& object) {
  // A null object gives a null reflection, so idOf then passes null to wallpaperID.
  if (!object) return nullptr;
  if (object->respondsTo(framework::kReflectableSelector))
    return objc::send<framework::ReflectableMethod>(*object, framework::kReflectableSelector);
  return std::make_shared<ReflectRecord>(object->getClass().name(), std::vector<ReflectChild>{}, true,
                                         object->description());
}

std::optional<std::string> idOf(const objc::Id& identifier) {
  auto r = reflect(identifier);
  return wallpaperID(r.get());
}

// Output longer than 511 characters is cut off. In acquire's call, a width of 2560 at precision 0
// prints "2560" and a scale of 2 at precision 1 prints "2.0".
std::string format(const char* fmt, auto... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, fmt, args...);
  return buffer;
}

// A copy of a surface, so that what is handed out is not overwritten by later frames.
std::shared_ptr<Surface> copyOf(Surface& source) {
  // The copy keeps the source's size, element size and pixel format. A failed allocation yields
  // nullptr, and snapshot then falls back to the black image.
  auto copy = Surface::create(source.width(), source.height(), source.bytesPerElement(), source.pixelFormat());
  if (!copy) return nullptr;
  SurfaceLock from(source);
  SurfaceLock to(*copy);
  // Copying the smaller of the two allocation sizes keeps the copy inside both buffers if their
  // padding differs.
  std::memcpy(copy->baseAddress(), source.baseAddress(), std::min(copy->allocationSize(), source.allocationSize()));
  return copy;
}

} // namespace

// Notifies at most once per program path, and for no more than 64 distinct programs in the
// process. Only the set is guarded by the lock; the log line is written outside it.
void tellUnrecognisedHost(const WindowPeer& peer) {
  static std::mutex lock;
  static std::set<std::string> told;
  {
    std::lock_guard g(lock);
    // A failed insert means this program was already told about.
    if (told.size() >= 64 || !told.insert(peer.program()).second) return;
  }
  const std::string name = peer.programName();
  platform::Log::host().notice("xpc: windows acquired by " + name + " (pid " + std::to_string(peer.pid()) +
                               "), which is not the host: with no host known, they are served as the host's; to name it "
                               "the host, set NOCTIVAR_HOST_PROGRAM=" + (peer.program().empty() ? std::string("PATH") : name));
}

objc::Id extensionError(int64_t code, std::string description) {
  return objc::makeError(kErrorDomain, code, std::move(description));
}

// peer_ stays a default WindowPeer until setConnection replaces it.
XPCHandler::XPCHandler(ServiceEnvironment environment)
    : env_(std::move(environment)), peer_(std::make_shared<WindowPeer>()) {}

void XPCHandler::setConnection(const std::shared_ptr<ipc::XPCConnection>& connection) {
  // A peer of another program accepted while no host is known is served as the host's until the
  // host's program connects (XPCConnection::hostKnown).
  peer_ = std::make_shared<WindowPeer>(connection->isHost(), connection->program(), connection->hostKnown(),
                                       connection->processIdentifier());
  // recognised_ is whether the connection itself is the host. It differs from peer_->isHost() only
  // for a peer served as the host's, and acquire uses that difference to send the notice.
  recognised_ = connection->isHost();
  // Before the host's connection is served: what others acquired as the host's is theirs from now on.
  if (recognised_) host().hostConnected();
  // Windows named count too: an agent that connected again and named its windows holds them.
  connection->setHoldsResources([host = &host(), peer = peer_] { return host->holdsAWindow(*peer); });
}

HostController& XPCHandler::host() const { return env_.host; }

void XPCHandler::handle(const std::string& selector, std::vector<objc::Id> args, ipc::XPCReply reply) {
  // A position past the end reads as nil, so a short argument list reaches each method as nil
  // arguments.
  auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : nullptr; };
  if (selector == "acquireWithId:request:reply:") return acquire(arg(0), arg(1), std::move(reply));
  if (selector == "updateWithId:request:reply:") return update(arg(0), arg(1), std::move(reply));
  if (selector == "invalidateWithId:reply:") return invalidate(arg(0), std::move(reply));
  if (selector == "snapshotWithId:reply:") return snapshot(arg(0), std::move(reply));
  // The content types argument is not read.
  if (selector == "provideSettingsViewModelsWithContentTypes:reply:") return provideSettingsViewModels(std::move(reply));
  // Each reply's length matches the shape in wallpaperRequests: two entries for object-plus-error
  // requests, one for error-only requests.
  if (selector == "addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:" ||
      selector == "migrateSelectedChoiceFor:reply:" || selector == "handleDebugRequestFor:reply:")
    return reply({nullptr, nullptr});
  // Every choice is reported downloaded, and shuffled content is never skippable.
  if (selector == "isChoiceDownloadedWith:reply:") return reply({objc::makeNumber(true), nullptr});
  if (selector == "canSkipShuffledContentWithId:reply:") return reply({objc::makeNumber(false), nullptr});
  if (selector == "handleNotificationWithNamed:reply:") {
    objc::Id name = arg(0);
    platform::Log::host().peerCaused().info("notification " + (name ? platform::quoted(name->description()) : std::string("nil")));
    return reply({nullptr});
  }
  // The rest, downloadWithChoiceID:reply: included (whose returned object is nil), reply nil.
  reply({nullptr});
}

// Steps in order: size refusal, descriptor budget (host peers only), remote context, layer tree,
// attach, reply. Each failure replies nil with an error before later steps run. Error codes are 2
// (context), 3 (context wrapper) and 4 (layer attach); refusals carry their own codes.
void XPCHandler::acquire(const objc::Id& identifier, const objc::Id& request, ipc::XPCReply reply) {
  auto requestView = reflect(request);
  std::optional<std::string> wid = idOf(identifier);
  // A request without a destination is treated as 2560x1440 at scale 2 with no display id.
  Destination destination =
      extractDestination(requestView.get()).value_or(Destination{platform::Size{2560, 1440}, 2, std::nullopt});
  RequestContext context = extractRequestContext(requestView.get());
  platform::Log::host().peerCaused().info(format("acquire wid=%s size=%.*fx%.*f@%.*f did=%u mode=%s activity=%s preview=%s",
                          wid ? platform::quoted(*wid).c_str() : "nil", 0, destination.size.width, 0, destination.size.height, 1,
                          destination.scaleFactor, destination.displayID.value_or(0),
                          platform::quoted(context.presentationMode).c_str(), platform::quoted(context.activityState).c_str(),
                          context.isPreview ? "true" : "false"));

  if (auto refusal = HostController::surfaceRefusal(destination)) {
    platform::Log::host().peerCaused().error("acquire: refused a window of more than 7680x4320 pixels");
    return reply({nullptr, extensionError(refusal->code, refusal->description)});
  }
  // Before anything of the window is made: a window the table cannot serve would be left without
  // frames and snapshots. The host's windows draw on its half; the others' on the peers' budget,
  // which the host controller charges.
  if (peer_->isHost()) {
    // A window that takes over a place of the host's opens only its layer context's socket before
    // the one it ends lets go of its descriptors.
    const HostedWindow probe(wid.value_or(""), nullptr, nullptr, nullptr, {}, destination, context);
    // probe has no context or layers and is used only to ask windowsTakenOver. For example, an id
    // that takes over one of the host's places needs 1 descriptor. A new id, or no id at all,
    // needs the full windowDescriptors.
    const std::size_t needed = wid && host().windowsTakenOver(probe, peer_.get()) ? 1 : windowDescriptors;
    if (auto refusal = windowDescriptorRefusal(PeerBudget::shared(), host().hostWindowCount(), needed))
      return reply({nullptr, extensionError(refusal->code, refusal->description)});
  }

  RemoteContextOptions options{destination.scaleFactor, destination.displayID};
  // attempt returns an empty result when the framework raised, and that case counts as unavailable
  // below.
  auto made = ObjCException::attempt([] { return std::string("CAContext.remoteContextWithOptions:"); },
                                     [&] { return env_.remoteContext(options); });
  std::shared_ptr<RemoteLayerContext> caContext = made ? *made : nullptr;
  // A context id of 0 is treated the same as no context.
  if (!caContext || caContext->contextId() == 0) {
    platform::Log::host().error("acquire: remote CAContext unavailable");
    return reply({nullptr, extensionError(2, "Failed to create CAContext")});
  }
  // The agent receives only this wrapper of the context id, which is the reply's object.
  objc::Id remote = createRemoteContextXPC(caContext->contextId(), env_.registry);
  if (!remote) return reply({nullptr, extensionError(3, "Failed to create WallpaperRemoteContextXPC")});

  Rect frame{0, 0, destination.size.width, destination.size.height};
  auto root = RemoteLayer::make();
  root->setFrame(frame);
  root->setContentsScale(destination.scaleFactor);
  // The root is opaque black, so any area the content layer leaves uncovered shows black.
  root->setBackgroundColor({0, 0, 0, 1});
  auto content = RemoteLayer::make();
  content->setFrame(frame);
  content->setContentsScale(destination.scaleFactor);
  content->setContentsGravity("resizeAspectFill");
  content->setMasksToBounds(true);
  content->setDisabledActions({"contents", "bounds", "position"});
  root->addSublayer(content);
  try {
    // A framework exception from setLayer: arrives as ObjCExceptionError; either kind of exception
    // replies code 4 with its text.
    ObjCException::catching([] { return std::string("CAContext.setLayer:"); },
                            [&] { env_.setLayer(*caContext, root); });
  } catch (const ObjCExceptionError& e) {
    return reply({nullptr, extensionError(4, "Failed to attach layer: " + e.description())});
  } catch (const std::exception& e) {
    return reply({nullptr, extensionError(4, std::string("Failed to attach layer: ") + e.what())});
  }
  // The tree is committed only once it is attached to the context.
  caContext->commit();

  // Without an id the agent still gets the remote context, but no HostedWindow is made, so the
  // window has no renderer and no later request can find it.
  if (!wid) {
    platform::Log::host().peerCaused().error("acquire without a wallpaper id; window is not tracked");
  } else {
    auto window = std::make_shared<HostedWindow>(*wid, caContext, std::make_shared<RemoteLayerAdapter>(root),
                                                 std::make_shared<RemoteLayerAdapter>(content),
                                                 std::chrono::system_clock::now(), destination, context);
    // The acquiring peer is the window's first holder.
    window->holders = {peer_};
    if (auto refusal = host().attach(std::move(window)))
      return reply({nullptr, extensionError(refusal->code, refusal->description)});
    // The notice goes only to a peer served as the host's by a connection that is not itself the
    // host.
    if (peer_->isHost() && !recognised_) tellUnrecognisedHost(*peer_);
  }
  reply({remote, nullptr});
}

void XPCHandler::update(const objc::Id& identifier, const objc::Id& request, ipc::XPCReply reply) {
  std::optional<std::string> wid = idOf(identifier);
  // A request without an id replies nil, with no error.
  if (!wid) return reply({nullptr});
  auto requestView = reflect(request);
  RequestContext context = extractRequestContext(requestView.get());
  std::optional<Destination> destination = extractDestination(requestView.get());
  platform::Log::host().peerCaused().info("update wid=" + platform::quoted(*wid) + " mode=" + platform::quoted(context.presentationMode) +
                             " activity=" + platform::quoted(context.activityState));
  if (auto refusal = host().update(*wid, context, destination, peer_))
    return reply({extensionError(refusal->code, refusal->description)});
  reply({nullptr});
}

void XPCHandler::invalidate(const objc::Id& identifier, ipc::XPCReply reply) {
  if (std::optional<std::string> wid = idOf(identifier)) {
    // The reply is always nil; only a successful remove is logged.
    if (host().remove(*wid, peer_.get())) platform::Log::host().peerCaused().info("invalidate wid=" + platform::quoted(*wid));
  }
  reply({nullptr});
}

void XPCHandler::snapshot(const objc::Id& identifier, ipc::XPCReply reply) {
  // If any step fails (no id, no renderer for this peer, no frame, a failed copy or a failed
  // wrapper), the reply falls through to the solid black snapshot.
  if (std::optional<std::string> wid = idOf(identifier)) {
    if (auto renderer = host().renderer(*wid, peer_)) {
      if (auto surface = renderer->latestSurface()) {
        if (auto copy = copyOf(*surface)) {
          if (objc::Id object = createSnapshotXPC(std::move(copy), env_.registry))
            return reply({object, nullptr});
        }
      }
    }
  }
  reply({makeSolidSnapshot(), nullptr});
}

objc::Id XPCHandler::makeSolidSnapshot() const {
  // The surface is 64x64 pixels at 4 bytes each, in BGRA. If it cannot be made, the result is nil,
  // and snapshot then replies nil with no error.
  auto surface = Surface::create(64, 64, 4, Surface::pixelFormatBGRA);
  if (!surface) return nullptr;
  {
    SurfaceLock lock(*surface);
    uint8_t* base = surface->baseAddress();
    std::memset(base, 0, surface->allocationSize());
    // On a little-endian machine this word is stored as bytes 00 00 00 FF: blue, green and red are
    // 0 and alpha is 255, which is opaque black.
    const uint32_t black = 0xFF000000u;
    for (size_t offset = 0; offset + 4 <= surface->allocationSize(); offset += 4) std::memcpy(base + offset, &black, 4);
  }
  return createSnapshotXPC(std::move(surface), env_.registry);
}

void XPCHandler::provideSettingsViewModels(ipc::XPCReply reply) {
  // Built off the connection's queue, which goes on serving meanwhile. A queue item must be
  // copyable; the reply is not.
  auto answer = std::make_shared<ipc::XPCReply>(std::move(reply));
  // The closure copies the two functions and shares the reply, so it does not depend on this
  // handler living on. The reply is sent once, from the work queue's thread.
  env_.work.async([build = env_.buildSettingsViewModels, remap = env_.remap, answer] {
    objc::Id models = build ? build() : nullptr;
    // When build is unset or yields nil, an empty pair of view models is remapped instead. If
    // remap is unset too, the reply carries nil.
    if (!models) {
      schema::SettingsViewModels empty{schema::SettingsViewModel{}, schema::SettingsViewModel{}};
      models = remap ? remap(empty) : nullptr;
    }
    (*answer)({models, nullptr});
  });
}

} // namespace noctivar::extension
