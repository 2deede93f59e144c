#include "ServiceHarness.h"

#include "extension/service/NOCTIVARExtension.h"
#include "extension/service/XPCHandler.h"
#include "tests/support/ForeignPeer.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <future>

using namespace servicetest;

namespace {

struct XPCServiceTest : ::testing::Test {
  Harness harness;
  DispatchQueue work{"com.noctivar.test.service-work"}; // the service's slow work
  std::unique_ptr<HostController> host;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("svc-test-" + std::to_string(::getpid()));
  std::unique_ptr<ipc::XPCListener> listener;
  std::shared_ptr<ipc::XPCConnection> client;
  platform::LogCapture capture;

  std::function<std::shared_ptr<RemoteLayerContext>(const RemoteContextOptions&)> remoteContext =
      [this](const RemoteContextOptions& o) {
        options.push_back(o);
        return RemoteLayerContext::remoteContextWithOptions(o);
      };
  std::function<void(RemoteLayerContext&, std::shared_ptr<RemoteLayer>)> setLayer =
      [this](RemoteLayerContext& c, std::shared_ptr<RemoteLayer> root) {
        roots.push_back(root);
        c.setLayer(std::move(root));
      };
  std::function<objc::Id()> build = [] { return objc::Id(); };
  // Read on the listener's thread when a connection is accepted, which may be after the test body
  // has changed it for the next connection.
  std::atomic<const objc::ClassRegistry*> registry{&objc::ClassRegistry::shared()};
  std::vector<RemoteContextOptions> options;
  std::vector<std::shared_ptr<RemoteLayer>> roots;
  std::vector<std::string> remapped;
  std::mutex acceptedLock;
  std::vector<std::shared_ptr<ipc::XPCConnection>> accepted;

  // Tests that patch the snapshot encoder of the shared registry put the framework's back, so that
  // the next test in the same process sees the encoder unpatched.
  objc::Implementation<void(objc::Coder&)> unpatchedEncoder;

  void SetUp() override {
    loadFramework();
    if (objc::Class* snapshot = objc::ClassRegistry::shared().lookUp("WallpaperSnapshotXPC"))
      unpatchedEncoder = snapshot->method<void(objc::Coder&)>("encodeWithCoder:");
    ::unsetenv(RemoteLayerContext::serverEnvironmentVariable);
    host = std::make_unique<HostController>(harness.environment());
    std::filesystem::create_directories(dir);
    listen();
    client = connect();
  }
  // Listens anew (the client closed) for peers of which `hostProgram` is the host: the process's own
  // when none is given.
  void listen(std::optional<ipc::HostProgram> hostProgram = std::nullopt) {
    client.reset();
    listener.reset();
    {
      std::lock_guard g(acceptedLock);
      accepted.clear();
    }
    listener = ipc::XPCListener::bind((dir / "x").string());
    if (hostProgram) listener->setHostProgram(*hostProgram);
    ExtensionConfig config([this] {
      return ServiceEnvironment{
          .host = *host,
          .registry = *registry.load(),
          .work = work,
          .remoteContext = [this](const RemoteContextOptions& o) { return remoteContext(o); },
          .setLayer = [this](RemoteLayerContext& c, std::shared_ptr<RemoteLayer> r) { setLayer(c, std::move(r)); },
          .buildSettingsViewModels = [this] { return build(); },
          .remap =
              [this](const schema::SettingsViewModels& v) {
                remapped.push_back(v.desktop && v.screenSaver && v.desktop->groups.empty() ? "empty" : "other");
                return decode({{"$class", "WallpaperSettingsViewModelsXPC"},
                               {"WallpaperSettingsViewModels", PlistDictionary{{"desktop", PlistDictionary{}}}}});
              },
      };
    });
    listener->setDelegate([this, config](const std::shared_ptr<ipc::XPCConnection>& c) {
      std::lock_guard g(acceptedLock);
      accepted.push_back(c);
      return config.accept(c);
    });
    listener->resume();
  }
  void TearDown() override {
    client.reset();
    // The listener stops first: it may still be accepting the client's connection, and a served
    // connection kept after the host is gone would end into it.
    listener.reset();
    {
      std::lock_guard g(acceptedLock);
      accepted.clear();
    }
    host.reset();
    if (objc::Class* snapshot = objc::ClassRegistry::shared().lookUp("WallpaperSnapshotXPC"); snapshot && unpatchedEncoder)
      snapshot->replaceMethod<void(objc::Coder&)>("encodeWithCoder:", unpatchedEncoder);
    std::filesystem::remove_all(dir);
  }
  // A connection of this program, or of another one.
  std::shared_ptr<ipc::XPCConnection> connect(bool ofThisProgram = true) {
    auto c = ofThisProgram ? ipc::XPCConnection::connect((dir / "x").string())
                           : ipc::XPCConnection::connected(noctivar::testing::ForeignPeer::shared().connect((dir / "x").string()));
    c->setRemoteObjectInterface(agentInterface());
    c->resume();
    return c;
  }
  // The service's side of the n-th connection (the fixture's client is the first).
  std::shared_ptr<ipc::XPCConnection> served(std::size_t n) {
    std::shared_ptr<ipc::XPCConnection> c;
    noctivar::testing::waitUntil([&] {
      std::lock_guard g(acceptedLock);
      if (accepted.size() > n) c = accepted[n];
      return c != nullptr;
    });
    return c;
  }
  ipc::XPCResult call(const std::string& selector, std::vector<objc::Id> args) {
    return client->call(selector, std::move(args), std::chrono::seconds(10));
  }
  static const objc::ErrorValue* errorOf(const ipc::XPCResult& r, std::size_t i) {
    return i < r.arguments.size() ? objc::errorValue(r.arguments[i].get()) : nullptr;
  }
};

const std::string uuidA = "AAAAAAAA-1111-4222-8333-444444444444";

} // namespace

TEST_F(XPCServiceTest, AcquireWithoutIdOrDestinationRepliesAContextAndHostsNothing) {
  ipc::XPCResult r = call("acquireWithId:request:reply:", {nullptr, nullptr});
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_EQ(r.arguments.size(), 2u);
  ASSERT_NE(r.arguments[0], nullptr);
  EXPECT_EQ(r.arguments[0]->getClass().name(), "WallpaperRemoteContextXPC");
  EXPECT_NE(r.arguments[0]->loadIvar<uint32_t>("box").value_or(0), 0u);
  EXPECT_EQ(r.arguments[1], nullptr);
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].contentsScale, 2.0);
  EXPECT_FALSE(options[0].displayId);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0]->frame(), (Rect{0, 0, 2560, 1440}));
  auto content = roots[0]->sublayers().at(0);
  EXPECT_EQ(content->contentsGravity(), "resizeAspectFill");
  EXPECT_TRUE(content->masksToBounds());
  EXPECT_EQ(content->disabledActions(), (std::vector<std::string>{"contents", "bounds", "position"}));
  EXPECT_EQ(roots[0]->backgroundColor(), (RGBA{0, 0, 0, 1}));
  EXPECT_EQ(host->hostedWindowCount(), 0);
  EXPECT_TRUE(capture.contains("host", "acquire wid=nil size=2560x1440@2.0 did=0 mode=default activity=? preview=false"));
  EXPECT_TRUE(capture.contains("host", "acquire without a wallpaper id; window is not tracked"));

  // A snapshot of a window without a renderer is the 64 x 64 opaque black one.
  NOCTIVARExtension::patchSnapshotEncoder(objc::ClassRegistry::shared());
  ipc::XPCResult s = call("snapshotWithId:reply:", {wallpaperID(uuidA)});
  ASSERT_FALSE(s.error) << *s.error;
  auto surface = s.arguments.at(0)->reference<Surface>(8);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->width(), 64);
  EXPECT_EQ(surface->height(), 64);
  uint32_t pixel = 0;
  std::memcpy(&pixel, surface->baseAddress() + 63 * surface->bytesPerRow() + 63 * 4, 4);
  EXPECT_EQ(pixel, 0xFF000000u);
  EXPECT_EQ(s.arguments.at(1), nullptr);
}

TEST_F(XPCServiceTest, AcquireErrorsCarryTheirCodesAndTexts) {
  remoteContext = [](const RemoteContextOptions&) { return std::shared_ptr<RemoteLayerContext>(); };
  ipc::XPCResult two = call("acquireWithId:request:reply:", {wallpaperID(uuidA), creationRequest(800, 600, 1)});
  ASSERT_FALSE(two.error) << *two.error;
  EXPECT_EQ(two.arguments.at(0), nullptr);
  ASSERT_NE(errorOf(two, 1), nullptr);
  EXPECT_EQ(errorOf(two, 1)->domain, "com.noctivar.extension");
  EXPECT_EQ(errorOf(two, 1)->code, 2);
  EXPECT_EQ(errorOf(two, 1)->localizedDescription(), "Failed to create CAContext");
  EXPECT_EQ(errorOf(two, 1)->userInfo.size(), 1u);
  EXPECT_TRUE(capture.contains("host", "acquire: remote CAContext unavailable"));

  remoteContext = [](const RemoteContextOptions& o) { return RemoteLayerContext::detached(0, o); };
  ipc::XPCResult zero = call("acquireWithId:request:reply:", {wallpaperID(uuidA), nullptr});
  EXPECT_EQ(errorOf(zero, 1)->code, 2);
  EXPECT_TRUE(roots.empty()); // no layers were made

  remoteContext = [](const RemoteContextOptions&) -> std::shared_ptr<RemoteLayerContext> {
    objc::Exception::raise("NSInternalInconsistencyException", "no window server");
  };
  ipc::XPCResult raised = call("acquireWithId:request:reply:", {wallpaperID(uuidA), nullptr});
  EXPECT_EQ(errorOf(raised, 1)->code, 2);
  auto lines = capture.messages("host");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto& l) {
    return l.starts_with("caught NSInternalInconsistencyException in CAContext.remoteContextWithOptions:: no window server");
  }));

  remoteContext = [](const RemoteContextOptions& o) { return RemoteLayerContext::remoteContextWithOptions(o); };
  setLayer = [](RemoteLayerContext&, std::shared_ptr<RemoteLayer>) {
    objc::Exception::raise("CALayerInvalid", "layer is already in a tree");
  };
  ipc::XPCResult four = call("acquireWithId:request:reply:", {wallpaperID(uuidA), nullptr});
  EXPECT_EQ(errorOf(four, 1)->code, 4);
  EXPECT_EQ(errorOf(four, 1)->localizedDescription(),
            "Failed to attach layer: CALayerInvalid in CAContext.setLayer:: layer is already in a tree");
  EXPECT_EQ(host->hostedWindowCount(), 0);
}

// A surface beyond what a real display has, and renderers beyond a real desk, are refused with the
// acquire error; windows that take over a hosted display or id are always taken.
TEST_F(XPCServiceTest, AcquiresBeyondTheLimitsOfARealDeskAreRefused) {
  host->start();
  auto uuid = [](int i) {
    char text[40];
    std::snprintf(text, sizeof text, "AAAAAAAA-1111-4222-8333-%012d", i);
    return std::string(text);
  };
  struct Case {
    const char* name;
    int id;
    double width, height, scale;
    int64_t display;
    int64_t error; // 0: hosted
  } cases[] = {
      {"8K at scale 1", 1, 7680, 4320, 1, 1, 0},
      {"4K at scale 2", 2, 3840, 2160, 2, 2, 0},
      {"8192 square at scale 2", 3, 8192, 8192, 2, 3, 5},
      {"one pixel row too many", 3, 7680, 4321, 1, 3, 5},
      {"the scale counts in both directions", 3, 5120, 2880, 2, 3, 5},
      {"third display", 3, 640, 360, 1, 3, 0},
      {"fourth display", 4, 640, 360, 1, 4, 0},
      {"fifth display", 5, 640, 360, 1, 5, 0},
      {"sixth display", 6, 640, 360, 1, 6, 0},
      {"seventh display", 7, 640, 360, 1, 7, 0},
      {"eighth display", 8, 640, 360, 1, 8, 0},
      {"ninth display", 9, 640, 360, 1, 9, 6},
      {"a new window on a hosted display", 10, 640, 360, 1, 8, 0},
      {"a hosted window re-acquired", 1, 1280, 720, 1, 1, 0},
  };
  int64_t hosted = 0;
  for (const Case& c : cases) {
    ipc::XPCResult r = call("acquireWithId:request:reply:",
                            {wallpaperID(uuid(c.id)), creationRequest(c.width, c.height, c.scale, false, c.display)});
    ASSERT_FALSE(r.error) << c.name << ": " << *r.error;
    if (c.error == 0) {
      EXPECT_EQ(errorOf(r, 1), nullptr) << c.name;
      EXPECT_NE(r.arguments.at(0), nullptr) << c.name;
      hosted = host->hostedWindowCount();
    } else {
      ASSERT_NE(errorOf(r, 1), nullptr) << c.name;
      EXPECT_EQ(errorOf(r, 1)->code, c.error) << c.name;
      EXPECT_EQ(host->hostedWindowCount(), hosted) << c.name;
    }
  }
  EXPECT_EQ(hosted, 9); // eight displays, one of them with a superseded window
}

// Every request that sizes a surface meets the acquire's limit: a small window updated past it is
// refused with the same error, and its next honest update is taken.
TEST_F(XPCServiceTest, UpdatesPastTheSurfaceLimitAreRefusedLikeAcquires) {
  host->start();
  struct Case {
    const char* name;
    double width, height, scale;
    int64_t display;
    int64_t error; // 0: taken
  } cases[] = {
      {"5000 square at scale 2", 5000, 5000, 2, 1, 5},
      {"2000 square at scale 4", 2000, 2000, 4, 1, 5},
      {"one pixel row too many", 7680, 4321, 1, 1, 5},
      {"a new display with a large size", 7680, 4320, 2, 2, 5},
      {"8K at scale 1", 7680, 4320, 1, 1, 0},
      {"4K at scale 2 on another display", 3840, 2160, 2, 2, 0},
  };
  for (const Case& c : cases) {
    for (const char* request : {"acquire", "update"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + request);
      if (request == std::string("update")) {
        ipc::XPCResult small = call("acquireWithId:request:reply:", {wallpaperID(uuidA), creationRequest(64, 36, 1, false, 1)});
        ASSERT_EQ(errorOf(small, 1), nullptr);
      }
      const std::string selector = request == std::string("acquire") ? "acquireWithId:request:reply:" : "updateWithId:request:reply:";
      ipc::XPCResult r = call(selector, {wallpaperID(uuidA), creationRequest(c.width, c.height, c.scale, false, c.display)});
      ASSERT_FALSE(r.error) << *r.error;
      const objc::ErrorValue* error = errorOf(r, request == std::string("acquire") ? 1 : 0);
      if (c.error == 0) {
        EXPECT_EQ(error, nullptr);
      } else {
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, c.error);
        EXPECT_EQ(error->localizedDescription(), "Window is larger than 7680x4320 pixels");
      }
      call("invalidateWithId:reply:", {wallpaperID(uuidA)});
    }
  }
  EXPECT_TRUE(capture.contains("host", "update: refused a window of more than 7680x4320 pixels"));
}

TEST_F(XPCServiceTest, AcquireWithoutTheRemoteContextClassRepliesErrorThree) {
  objc::ClassRegistry withoutFramework;
  registry = &withoutFramework; // taken by the next connection
  auto second = ipc::XPCConnection::connect((dir / "x").string());
  second->setRemoteObjectInterface(agentInterface());
  second->resume();
  ipc::XPCResult three = second->call("acquireWithId:request:reply:", {nullptr, nullptr});
  ASSERT_FALSE(three.error) << *three.error;
  ASSERT_NE(errorOf(three, 1), nullptr);
  EXPECT_EQ(errorOf(three, 1)->code, 3);
  EXPECT_EQ(errorOf(three, 1)->localizedDescription(), "Failed to create WallpaperRemoteContextXPC");
  EXPECT_EQ(options.size(), 1u); // a context was made first
  EXPECT_TRUE(roots.empty());
  EXPECT_EQ(host->hostedWindowCount(), 0);
  EXPECT_TRUE(capture.contains("host", "could not create WallpaperRemoteContextXPC"));
}

TEST_F(XPCServiceTest, WindowsAreAttachedUpdatedSnapshottedAndInvalidated) {
  host->start();
  ipc::XPCResult a = call("acquireWithId:request:reply:", {wallpaperID(uuidA), creationRequest(1280, 720, 1, true)});
  ASSERT_FALSE(a.error) << *a.error;
  EXPECT_EQ(host->hostedWindowCount(), 1);
  EXPECT_TRUE(capture.contains("host", "acquire wid=" + uuidA + " size=1280x720@1.0 did=0 mode=default activity=active preview=true"));

  EXPECT_FALSE(call("updateWithId:request:reply:", {wallpaperID(uuidA), creationRequest(640, 480, 1)}).error);
  EXPECT_TRUE(capture.contains("host", "update wid=" + uuidA + " mode=default activity=active"));
  EXPECT_FALSE(call("updateWithId:request:reply:", {nullptr, nullptr}).error); // no id: no line

  // The snapshot is a copy of the renderer's latest surface, not the surface itself.
  NOCTIVARExtension::patchSnapshotEncoder(objc::ClassRegistry::shared());
  auto renderer = harness.renderers.at(0);
  // A renderer that has shown nothing yet: the black fallback.
  ipc::XPCResult early = call("snapshotWithId:reply:", {wallpaperID(uuidA)});
  ASSERT_FALSE(early.error) << *early.error;
  EXPECT_EQ(early.arguments.at(0)->reference<Surface>(8)->width(), 64);

  auto frame = Surface::create(16, 8);
  {
    SurfaceLock lock(*frame);
    frame->baseAddress()[5] = 0x99;
  }
  renderer->queue().sync([&] { renderer->latest = frame; });
  ipc::XPCResult s = call("snapshotWithId:reply:", {wallpaperID(uuidA)});
  ASSERT_FALSE(s.error) << *s.error;
  auto shot = s.arguments.at(0)->reference<Surface>(8);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->width(), 16);
  EXPECT_EQ(shot->baseAddress()[5], 0x99);
  EXPECT_NE(shot->id(), frame->id());
  {
    SurfaceLock lock(*frame);
    frame->baseAddress()[5] = 0x11; // the renderer draws on
  }
  EXPECT_EQ(shot->baseAddress()[5], 0x99);

  EXPECT_FALSE(call("invalidateWithId:reply:", {wallpaperID(uuidA)}).error);
  EXPECT_TRUE(capture.contains("host", "invalidate wid=" + uuidA));
  EXPECT_EQ(host->hostedWindowCount(), 0);
  EXPECT_FALSE(call("invalidateWithId:reply:", {wallpaperID(uuidA)}).error); // unknown now: no line
  auto lines = capture.messages("host");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "invalidate wid=" + uuidA), 1);
}

TEST_F(XPCServiceTest, SnapshotWithoutThePatchIsDiscardedNotHalfSent) {
  ipc::XPCResult s = call("snapshotWithId:reply:", {nullptr});
  ASSERT_TRUE(s.error);
  EXPECT_TRUE(s.arguments.empty());
}

TEST_F(XPCServiceTest, OtherRequestsGiveTheirFixedReplies) {
  objc::Id choice = decode({{"$class", "WallpaperChoiceIDXPC"}});
  struct Case {
    const char* selector;
    std::vector<objc::Id> args;
    std::size_t replyCount;
    std::optional<bool> flag;
  };
  const std::vector<Case> cases{
      {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", {nullptr, nullptr}, 2, {}},
      {"removeChoiceRequestWithChoiceRequest:reply:", {nullptr}, 1, {}},
      {"selectedChoicesDidChangeFor:reply:", {nullptr}, 1, {}},
      {"invokeContextMenuActionWithMenuItemID:groupItemID:reply:", {nullptr, nullptr}, 1, {}},
      {"isChoiceDownloadedWith:reply:", {choice}, 2, true},
      {"downloadWithChoiceID:reply:", {choice}, 1, {}},
      {"pauseDownloadFor:reply:", {choice}, 1, {}},
      {"cancelDownloadFor:reply:", {choice}, 1, {}},
      {"resumeDownloadFor:reply:", {choice}, 1, {}},
      {"removeDownloadFor:reply:", {choice}, 1, {}},
      {"migrateSelectedChoiceFor:reply:", {nullptr}, 2, {}},
      {"migrateFrom:to:reply:", {nullptr, nullptr}, 1, {}},
      {"skipShuffledContentWithId:reply:", {nullptr}, 1, {}},
      {"canSkipShuffledContentWithId:reply:", {nullptr}, 2, false},
      {"handleDebugRequestFor:reply:", {nullptr}, 2, {}},
      {"handleNotificationWithNamed:reply:", {objc::makeString("wake")}, 1, {}},
      {"handleNotificationWithNamed:reply:", {nullptr}, 1, {}},
  };
  for (const auto& c : cases) {
    ipc::XPCResult r = call(c.selector, c.args);
    ASSERT_FALSE(r.error) << c.selector << ": " << *r.error;
    ASSERT_EQ(r.arguments.size(), c.replyCount) << c.selector;
    if (c.flag) {
      EXPECT_EQ(*objc::numberValue(r.arguments[0].get()), PlistValue(*c.flag)) << c.selector;
    } else if (c.replyCount == 2) {
      EXPECT_EQ(r.arguments[0], nullptr) << c.selector;
    }
    EXPECT_EQ(r.arguments.back(), nullptr) << c.selector; // the error
  }
  EXPECT_TRUE(capture.contains("host", "notification wake"));
  EXPECT_TRUE(capture.contains("host", "notification nil"));
}

TEST_F(XPCServiceTest, SettingsViewModelsFallBackToEmptyOnesAndNeverCarryAnError) {
  ipc::XPCResult r = call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(remapped, std::vector<std::string>{"empty"});
  ASSERT_NE(r.arguments.at(0), nullptr);
  EXPECT_EQ(r.arguments[0]->getClass().name(), "WallpaperSettingsViewModelsXPC");
  EXPECT_EQ(r.arguments[1], nullptr);

  build = [] {
    return decode({{"$class", "WallpaperSettingsViewModelsXPC"}, {"WallpaperSettingsViewModels", PlistDictionary{}}});
  };
  ipc::XPCResult built = call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr});
  EXPECT_NE(built.arguments.at(0), nullptr);
  EXPECT_EQ(remapped.size(), 1u);
}

TEST_F(XPCServiceTest, SettingsViewModelsAreBuiltOnTheServicesQueueWhileTheConnectionServesOn) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<bool> onWorkQueue{false};
  // Set on the queue that reads it.
  work.sync([&] {
    build = [&, open] {
      onWorkQueue = work.isCurrent();
      open.wait();
      return decode({{"$class", "WallpaperSettingsViewModelsXPC"}, {"WallpaperSettingsViewModels", PlistDictionary{}}});
    };
  });
  std::atomic<bool> answered{false};
  client->send("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, [&](ipc::XPCResult r) {
    answered = !r.error && !r.arguments.empty() && r.arguments[0];
  });
  // While the view models are being built, the connection answers other requests.
  EXPECT_FALSE(call("skipShuffledContentWithId:reply:", {nullptr}).error);
  EXPECT_FALSE(answered);
  gate.set_value();
  EXPECT_TRUE(noctivar::testing::waitUntil([&] { return answered.load(); }));
  EXPECT_TRUE(onWorkQueue);
}

TEST_F(XPCServiceTest, MissingFrameworkClassesAreNamedAndTheRestAllowed) {
  objc::ClassRegistry partial;
  for (const char* name : framework::kClassNames)
    if (std::string(name) != "AuditTokenXPC" && std::string(name) != "WallpaperDebugResponseXPC")
      partial.registerClass({.name = name});
  AllowedClassSet set = buildAllowedClassSet(partial);
  EXPECT_EQ(set.classes.size(), 20u);
  EXPECT_EQ(set.missing, (std::vector<std::string>{"WallpaperDebugResponseXPC", "AuditTokenXPC"}));

  registry = &partial;
  auto second = ipc::XPCConnection::connect((dir / "x").string());
  second->setRemoteObjectInterface(agentInterface());
  second->resume();
  EXPECT_FALSE(second->call("skipShuffledContentWithId:reply:", {nullptr}).error); // still accepted
  EXPECT_TRUE(capture.contains("host", "xpc: missing runtime types: WallpaperDebugResponseXPC, AuditTokenXPC"));
  EXPECT_TRUE(capture.contains("host", "xpc accept from pid=" + std::to_string(::getpid())));
}

TEST_F(XPCServiceTest, AllowedClassesAreRegisteredForThe32Positions) {
  std::size_t registrations = 0;
  for (const auto& r : wallpaperRequests()) registrations += r.allowedArguments.size() + r.allowedReplyArguments.size();
  EXPECT_EQ(registrations, 32u);
  EXPECT_EQ(wallpaperRequests().size(), 21u);
  // A request argument of a class outside the set is refused where the service decodes it.
  objc::ClassRegistry& shared = objc::ClassRegistry::shared();
  const objc::Class* outside = shared.lookUp("OutsideTheSet");
  if (!outside) {
    objc::Class& c = shared.registerClass(
        {.name = "OutsideTheSet", .decoder = [](const objc::Class& cls, objc::Coder&) { return cls.createInstance(); }});
    c.addMethod<void(objc::Coder&)>("encodeWithCoder:", [](objc::Object&, std::string_view, objc::Coder& coder) {
      coder.encodeInt64(1, "one");
    });
    outside = &c;
  }
  ipc::XPCResult r = call("acquireWithId:request:reply:", {outside->createInstance(), nullptr});
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("com.noctivar.XPC.DecodingFailed"), std::string::npos) << *r.error;
  EXPECT_TRUE(std::ranges::any_of(capture.messages("host"), [](const std::string& line) {
    return line.find("value of class 'OutsideTheSet' is not allowed") != std::string::npos;
  }));
}

TEST_F(XPCServiceTest, InvalidationEndsAnIdleProcess) {
  EXPECT_FALSE(call("skipShuffledContentWithId:reply:", {nullptr}).error);
  client.reset();
  EXPECT_TRUE(noctivar::testing::waitUntil([&] {
    std::lock_guard g(harness.m);
    return !harness.exits.empty();
  }));
  std::lock_guard g(harness.m);
  EXPECT_EQ(harness.exits, std::vector<int>{0});
  EXPECT_TRUE(capture.contains("host", "xpc invalidated"));
}

// The idle exit follows the host: only the end of a connection of the host's side, with nothing
// hosted, ends the process. Once the host is known a peer of another program that leaves ends
// nothing, though it came before the host; with no host known every connection is the host's side.
TEST_F(XPCServiceTest, TheIdleExitFollowsTheHost) {
  const auto self = ipc::HostProgram::at("/proc/self/exe"), found = ipc::HostProgram::startedBy(::getpid());
  ASSERT_TRUE(found.known() && !found.named()) << found.description();
  struct Case {
    const char* name;
    ipc::HostProgram host;
    bool peerFirst; // the peer of another program connects before this program's (the agent)
    bool agentLeaves;
    bool exits;
  } cases[] = {
      {"named: a peer leaves", self, false, false, false},
      {"named: the agent leaves", self, false, true, true},
      {"found: a peer that came before the agent leaves", found, true, false, false},
      {"found: the agent leaves", found, true, true, true},
      {"none known: a peer leaves", ipc::HostProgram(), false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listen(c.host);
    {
      std::lock_guard g(harness.m);
      harness.exits.clear();
    }
    auto first = connect(!c.peerFirst);
    ASSERT_FALSE(first->call("skipShuffledContentWithId:reply:", {nullptr}).error);
    auto second = connect(c.peerFirst);
    ASSERT_FALSE(second->call("skipShuffledContentWithId:reply:", {nullptr}).error);
    auto& agent = c.peerFirst ? second : first;
    auto& peer = c.peerFirst ? first : second;
    auto& leaving = c.agentLeaves ? agent : peer;
    // Its service object is released after its invalidation handler has run.
    std::weak_ptr<ipc::XPCExportedObject> service = served(&leaving == &first ? 0 : 1)->exportedObject();
    leaving.reset();
    ASSERT_TRUE(noctivar::testing::waitUntil([&] { return service.expired(); }));
    {
      std::lock_guard g(harness.m);
      EXPECT_EQ(harness.exits, c.exits ? std::vector<int>{0} : std::vector<int>{});
    }
    auto& staying = c.agentLeaves ? peer : agent;
    EXPECT_FALSE(staying->call("skipShuffledContentWithId:reply:", {nullptr}).error) << "the one that stays is served";
  }
}

// The host that leaves while a peer's window is shown skips its idle exit; once that peer leaves too,
// with none of the host's side open and nothing hosted, the process ends instead of idling for ever.
// While the host is connected, the same peer's leaving ends nothing.
TEST_F(XPCServiceTest, AProcessTheHostLeftEndsWhenThePeersLastWindowEnds) {
  for (const bool agentStays : {false, true}) {
    SCOPED_TRACE(agentStays ? "the agent stays" : "the agent leaves first");
    listen(ipc::HostProgram::at("/proc/self/exe"));
    {
      std::lock_guard g(harness.m);
      harness.exits.clear();
    }
    auto agent = connect();
    ASSERT_FALSE(agent->call("skipShuffledContentWithId:reply:", {nullptr}).error);
    auto peer = connect(false);
    ipc::XPCResult r = peer->call("acquireWithId:request:reply:", {wallpaperID(uuidA), creationRequest(64, 36, 1, false, 1)});
    ASSERT_FALSE(r.error) << *r.error;
    ASSERT_EQ(errorOf(r, 1), nullptr);
    auto ends = [&](std::shared_ptr<ipc::XPCConnection>& leaving, std::size_t n) {
      // Its service object is released after its invalidation handler has run.
      std::weak_ptr<ipc::XPCExportedObject> service = served(n)->exportedObject();
      leaving.reset();
      return noctivar::testing::waitUntil([&] { return service.expired(); });
    };
    if (!agentStays) {
      ASSERT_TRUE(ends(agent, 0));
      std::lock_guard g(harness.m);
      EXPECT_TRUE(harness.exits.empty()) << "the peer's window is still shown";
    }
    ASSERT_TRUE(ends(peer, 1));
    {
      std::lock_guard g(harness.m);
      EXPECT_EQ(harness.exits, agentStays ? std::vector<int>{} : std::vector<int>{0});
    }
    if (agentStays) {
      EXPECT_FALSE(agent->call("skipShuffledContentWithId:reply:", {nullptr}).error) << "the agent is still served";
    }
    agent.reset();
  }
}

// A peer keeps its connection slot (the listener never closes it to make room) only while a window
// it acquired still holds its place: not one another peer took over, invalidated or was refused.
TEST_F(XPCServiceTest, APeerHoldsItsSlotOnlyWhileAWindowItAcquiredHoldsItsPlace) {
  host->start();
  auto uuid = [](int i) {
    char text[40];
    std::snprintf(text, sizeof text, "BBBBBBBB-1111-4222-8333-%012d", i);
    return std::string(text);
  };
  struct Step {
    char peer;  // 'A' or 'B'
    char op;    // 'a': acquire id on display, 'n': acquire without an id, 'i': invalidate id, 's': another request
    int id;
    int64_t display;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool aHolds, bHolds;
  } cases[] = {
      {"A hosts a window", {{'A', 'a', 1, 1}}, true, false},
      {"A only spoke", {{'A', 's', 0, 0}}, false, false},
      {"A acquired without an id", {{'A', 'n', 0, 1}}, false, false},
      {"B took A's display", {{'A', 'a', 1, 1}, {'B', 'a', 2, 1}}, false, true},
      {"B re-acquired A's id elsewhere", {{'A', 'a', 1, 1}, {'B', 'a', 1, 2}}, false, true},
      {"A invalidated its window", {{'A', 'a', 1, 1}, {'A', 'i', 1, 0}}, false, false},
      {"B invalidated A's window", {{'A', 'a', 1, 1}, {'B', 'i', 1, 0}}, false, false},
      {"B took one of A's two displays", {{'A', 'a', 1, 1}, {'A', 'a', 2, 2}, {'B', 'a', 3, 1}}, true, true},
      {"A took its display back", {{'A', 'a', 1, 1}, {'B', 'a', 2, 1}, {'A', 'a', 3, 1}}, true, false},
      {"A was refused a ninth renderer",
       {{'B', 'a', 1, 1}, {'B', 'a', 2, 2}, {'B', 'a', 3, 3}, {'B', 'a', 4, 4}, {'B', 'a', 5, 5}, {'B', 'a', 6, 6},
        {'B', 'a', 7, 7}, {'B', 'a', 8, 8}, {'A', 'a', 9, 9}},
       false, true},
  };
  std::size_t next = 1; // the fixture's client was accepted first
  for (const Case& c : cases) {
    auto a = connect();
    auto b = connect();
    ASSERT_NE(served(next + 1), nullptr) << c.name;
    auto servedA = served(next), servedB = served(next + 1);
    next += 2;
    for (const Step& step : c.steps) {
      auto& peer = step.peer == 'A' ? a : b;
      ipc::XPCResult r;
      if (step.op == 'a' || step.op == 'n')
        r = peer->call("acquireWithId:request:reply:",
                       {step.op == 'a' ? wallpaperID(uuid(step.id)) : nullptr, creationRequest(64, 36, 1, false, step.display)});
      else if (step.op == 'i')
        r = peer->call("invalidateWithId:reply:", {wallpaperID(uuid(step.id))});
      else
        r = peer->call("skipShuffledContentWithId:reply:", {nullptr});
      ASSERT_FALSE(r.error) << c.name << ": " << *r.error;
    }
    EXPECT_EQ(servedA->holdsResources(), c.aHolds) << c.name;
    EXPECT_EQ(servedB->holdsResources(), c.bHolds) << c.name;
    for (int id = 1; id <= 9; ++id) ASSERT_FALSE(a->call("invalidateWithId:reply:", {wallpaperID(uuid(id))}).error);
    ASSERT_EQ(host->hostedWindowCount(), 0) << c.name;
  }
}

// Closing a peer to make room for a new one is no agent leaving: the process must stay for the
// peer the room was made for. Any other end of a connection with nothing hosted ends the process.
TEST_F(XPCServiceTest, APeerClosedToMakeRoomDoesNotEndAnIdleProcess) {
  struct Case {
    const char* name;
    bool toMakeRoom;
    std::vector<int> exits;
  } cases[] = {
      {"closed to make room", true, {}},
      {"closed by the service", false, {0}},
  };
  std::size_t next = 1;
  for (const Case& c : cases) {
    {
      std::lock_guard g(harness.m);
      harness.exits.clear();
    }
    auto peer = connect();
    ASSERT_FALSE(peer->call("skipShuffledContentWithId:reply:", {nullptr}).error) << c.name;
    auto servedPeer = served(next++);
    ASSERT_NE(servedPeer, nullptr) << c.name;
    // The service object is released after the invalidation handler has run.
    std::weak_ptr<ipc::XPCExportedObject> service = servedPeer->exportedObject();
    if (c.toMakeRoom) servedPeer->evict();
    else servedPeer->invalidate();
    ASSERT_TRUE(noctivar::testing::waitUntil([&] { return service.expired(); })) << c.name;
    std::lock_guard g(harness.m);
    EXPECT_EQ(harness.exits, c.exits) << c.name;
  }
}
