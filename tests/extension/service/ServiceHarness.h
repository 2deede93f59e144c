// A host controller on fakes, the wallpaper framework loaded into the test process, and a
// connection to an ExtensionConfig over a temporary socket.
#pragma once

#include "platform/log/Log.h"
#include "engine/SettingSpec.h"
#include "extension/framework/FrameworkContract.h"
#include "extension/host/HostController.h"
#include "extension/rendering/Layer.h"
#include "extension/rendering/WindowRendering.h"
#include "extension/service/ExtensionConfig.h"
#include "extension/service/WallpaperProtocols.h"
#include "platform/clock/FakeClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ipc/XPCListener.h"
#include "platform/notify/LocalNotificationCenter.h"
#include "platform/objc/Values.h"
#include "platform/screens/FakeScreens.h"
#include "platform/surface/Surface.h"

#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace servicetest {

using namespace noctivar;
using namespace noctivar::extension;
using namespace noctivar::platform;

// A scene that draws nothing; the catalogue only needs its descriptor and a matching constructor.
struct TestScene : engine::Scene {
  TestScene(gpu::Device*, const engine::SceneSettings&, uint64_t) {}
  // Built once on first use, and every call returns the same descriptor.
  static const engine::SceneDescriptor& descriptor() {
    static const engine::SceneDescriptor d{"pipes", "Pipes", "NOCTIVAR", "1.0", "test", {engine::playbackSpeedSpec()}, 0};
    return d;
  }
  void resize(platform::Size, double) override {}
  void update(double) override {}
  void render(gpu::RenderPassDescriptor&, gpu::CommandBuffer&) override {}
};
// The only scene type the host controller can choose from.
inline const engine::SceneType catalogue[] = {engine::sceneType<TestScene>()};

// A renderer whose latest surface the test sets.
class FakeRenderer final : public WindowRendering {
public:
  FakeRenderer() : queue_("com.noctivar.test.render") {}
  void start(const engine::SceneType&, const engine::SceneSettings&, uint64_t, int64_t) override {}
  void resize(const Destination&, double) override {}
  void setFPS(int64_t) override {}
  void stop() override {}
  std::shared_ptr<Surface> latestSurface() override {
    std::shared_ptr<Surface> out;
    // The read runs inside queue_.sync, so it is ordered with other work on the renderer's queue.
    queue_.sync([&] { out = latest; });
    return out;
  }
  DispatchQueue& queue() override { return queue_; }
  std::shared_ptr<Surface> latest;

private:
  DispatchQueue queue_;
};

struct Harness {
  FakeClock clock;
  LocalNotificationCenter notifications;
  FakeScreens screens;
  // Guards renderers and exits, which the makeRenderer and exit callbacks append to, possibly from
  // other threads.
  std::mutex m;
  std::vector<std::shared_ptr<FakeRenderer>> renderers;
  std::vector<int> exits;

  // The callbacks capture this, so the Harness must outlive whatever uses the returned
  // environment.
  HostEnvironment environment() {
    HostEnvironment env;
    env.clock = &clock;
    env.notifications = &notifications;
    env.screens = &screens;
    env.catalogue = catalogue;
    env.probeEnergy = [] { return EnergyState{}; };
    // Settings always read as the default AppSettings, never as a missing file.
    env.readSettings = [] { return std::optional<engine::AppSettings>(engine::AppSettings{}); };
    // Each renderer made is kept, so a test can set its latest surface later.
    env.makeRenderer = [this](const std::string&, std::shared_ptr<Layer>, const Destination&, double) {
      auto r = std::make_shared<FakeRenderer>();
      std::lock_guard g(m);
      renderers.push_back(r);
      return std::shared_ptr<WindowRendering>(r);
    };
    // A fixed random value, so any choice that depends on it repeats from run to run.
    env.systemRandom = [] { return uint64_t{42}; };
    // Exit statuses are recorded in order, and the process keeps running.
    env.exit = [this](int status) {
      std::lock_guard g(m);
      exits.push_back(status);
    };
    return env;
  }
};

// A failed assertion here ends only this function, not the calling test; dlerror's text is
// appended to the failure.
inline void loadFramework() { ASSERT_NE(dlopen(WALLPAPER_FRAMEWORK_PATH, RTLD_LAZY), nullptr) << dlerror(); }

inline objc::Id decode(PlistDictionary coded) {
  // Allowed classes are the value classes plus each framework class name that is registered right
  // now; names not found are skipped.
  ipc::ClassSet all = ipc::valueClasses();
  for (const char* name : framework::kClassNames)
    if (auto c = objc::lookUpClass(name)) all.insert(c);
  return ipc::XPCDecoder::decodeRoot(PlistValue(std::move(coded)), nullptr, all);
}

inline objc::Id wallpaperID(const std::string& uuid) {
  // A coded WallpaperIDXPC whose identifier is the given string.
  return decode({{"$class", "WallpaperIDXPC"}, {"identifier", uuid}});
}

inline objc::Id creationRequest(double width, double height, double scale, bool preview = false,
                                std::optional<int64_t> displayID = std::nullopt) {
  // The presentation mode and activity state are fixed; only size, scale and preview vary.
  PlistDictionary coded{{"$class", "WallpaperCreationRequestXPC"},
                        {"isPreview", preview},
                        {"width", width},
                        {"height", height},
                        {"scaleFactor", scale},
                        {"presentationMode", "default"},
                        {"activityState", "active"}};
  // directDisplayID is added only when a display is given, so the key is otherwise absent.
  if (displayID) coded.set("directDisplayID", *displayID);
  return decode(coded);
}

// The agent's side of the protocol: every reply argument may be any framework or value class.
inline std::shared_ptr<ipc::XPCInterface> agentInterface() {
  auto interface = makeWallpaperExtensionXPCInterface();
  // The class set is built the same way as in decode.
  ipc::ClassSet all = ipc::valueClasses();
  for (const char* name : framework::kClassNames)
    if (auto c = objc::lookUpClass(name)) all.insert(c);
  for (const auto& r : wallpaperRequests())
    for (std::size_t i = 0; i < r.reply.size(); ++i) interface->setClasses(all, r.selector, i, true);
  return interface;
}

} // namespace servicetest
