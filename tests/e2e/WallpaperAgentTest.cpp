// A stand-in wallpaper agent: starts noctivar-extension with a temporary shared folder, serves its
// remote layers as the render server, and drives it through the wallpaper protocol; as a hostile
// peer and file system too, with what no honest agent sends or leaves.
#include "RenderServerStub.h"
#include "tests/support/AgentWire.h"

#include "extension/framework/FrameworkContract.h"
#include "platform/ipc/XPCConnection.h"
#include "platform/notify/DbusNotificationCenter.h"
#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Values.h"
#include "platform/surface/Surface.h"
#include "tests/support/ForeignPeer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ProcessCpu.h"
#include "tests/support/RawWire.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace noctivar::platform;
using namespace std::chrono_literals;
namespace framework = noctivar::extension::framework;
using Clock = std::chrono::steady_clock;
using noctivar::testing::defaultWaitBudget;
using noctivar::testing::agentInterface;
using noctivar::testing::waitUntil;

namespace {

const std::string desktopID = "DE5C7A0B-0000-4000-8000-000000000001";
const std::string previewID = "0E0E0E0E-0000-4000-8000-000000000002";

objc::Id make(PlistDictionary coded) { return noctivar::testing::makeCoded(std::move(coded)); }
objc::Id idObject(const std::string& uuid) { return noctivar::testing::wallpaperID(uuid); }
objc::Id request(const char* cls, double w, double h, bool preview, const char* activity, std::optional<int64_t> display) {
  PlistDictionary coded{{"$class", cls},     {"isPreview", preview},        {"width", w},
                        {"height", h},       {"scaleFactor", 1.0},          {"presentationMode", "default"},
                        {"activityState", activity}};
  if (display) coded.set("directDisplayID", *display);
  return make(std::move(coded));
}

// True when some pixel of the surface has colour.
bool showsSomething(Surface& s) {
  SurfaceLock lock(s);
  for (int64_t y = 0; y < s.height(); ++y)
    for (int64_t x = 0; x < s.width(); ++x) {
      const uint8_t* p = s.baseAddress() + y * s.bytesPerRow() + x * 4;
      if (p[0] > 8 || p[1] > 8 || p[2] > 8) return true;
    }
  return false;
}

struct WallpaperAgentTest : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("agent-e2e-" + std::to_string(::getpid()));
  std::unique_ptr<teststub::RenderServerStub> server;
  // A session bus of this test alone: notifications that other tests post never reach the
  // extension, and ours reach no one else.
  std::unique_ptr<noctivar::testing::PrivateBus> bus;
  pid_t extension = -1;

  void SetUp() override {
    ASSERT_NE(dlopen(WALLPAPER_FRAMEWORK_PATH, RTLD_LAZY), nullptr) << dlerror();
    std::filesystem::create_directories(dir / "shared");
    server = std::make_unique<teststub::RenderServerStub>((dir / "render").string());
    bus = std::make_unique<noctivar::testing::PrivateBus>();
    ASSERT_FALSE(bus->address().empty()) << "no private session bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  }
  void TearDown() override {
    killExtension();
    bus.reset();
    server.reset();
    std::ifstream log(dir / "extension.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    if (HasFailure()) std::printf("--- extension log ---\n%s\n", text.c_str());
    std::filesystem::remove_all(dir);
  }

  // Ends a running extension at once, so that a table's next row starts a fresh one.
  void killExtension() {
    if (extension <= 0) return;
    ::kill(extension, SIGKILL);
    ::waitpid(extension, nullptr, 0);
    extension = -1;
  }

  // `descriptors`: the soft and hard RLIMIT_NOFILE it starts with (set by prlimit, which execs it:
  // this program stays its parent).
  void startExtension(std::optional<std::pair<rlim_t, rlim_t>> descriptors = std::nullopt) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (!v.starts_with("NOCTIVAR_") && !v.starts_with("LISTEN_") && !v.starts_with("XDG_CACHE_HOME=")) env.push_back(v);
    }
    env.push_back("NOCTIVAR_EXTENSION_SOCKET=" + (dir / "extension.sock").string());
    env.push_back("NOCTIVAR_RENDER_SERVER=" + server->path());
    env.push_back("NOCTIVAR_SHARED_ROOT=" + (dir / "shared").string());
    env.push_back("NOCTIVAR_LOG_LEVEL=info");
    env.push_back("XDG_CACHE_HOME=" + (dir / "cache").string());
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string logPath = (dir / "extension.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string limit = descriptors ? "--nofile=" + std::to_string(descriptors->first) + ":" + std::to_string(descriptors->second) : "";
    char prlimit[] = "/usr/bin/prlimit";
    char* plain[] = {const_cast<char*>(EXTENSION_PATH), nullptr};
    char* limited[] = {prlimit, limit.data(), const_cast<char*>(EXTENSION_PATH), nullptr};
    char** argv = descriptors ? limited : plain;
    ASSERT_EQ(posix_spawn(&extension, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // Connects once the extension listens: as the host (this program started the extension), or as
  // a peer of another program.
  std::shared_ptr<ipc::XPCConnection> connect(bool asHost = true) {
    std::shared_ptr<ipc::XPCConnection> c;
    waitUntil([&] {
      try {
        if (asHost) {
          c = ipc::XPCConnection::connect((dir / "extension.sock").string());
        } else {
          const int fd = noctivar::testing::ForeignPeer::shared().connect((dir / "extension.sock").string());
          if (fd < 0) return false;
          c = ipc::XPCConnection::connected(fd);
        }
        return true;
      } catch (const std::exception&) {
        return false;
      }
    });
    if (c) {
      c->setRemoteObjectInterface(agentInterface());
      c->resume();
    }
    return c;
  }
  // The agent connected and served once, then an ordinary peer connected; null where either failed.
  std::pair<std::shared_ptr<ipc::XPCConnection>, std::shared_ptr<ipc::XPCConnection>> agentThenPeer() {
    auto agent = connect();
    auto peer = agent && !agent->call("skipShuffledContentWithId:reply:", {nullptr}).error ? connect(false) : nullptr;
    return {agent, peer};
  }

  // Commits of one context whose content layer shows a surface.
  static std::vector<teststub::RenderServerStub::Commit> framesOf(const std::vector<teststub::RenderServerStub::Commit>& all,
                                                                  uint32_t context) {
    std::vector<teststub::RenderServerStub::Commit> out;
    for (const auto& c : all)
      if (c.context == context && !c.contents.empty()) out.push_back(c);
    return out;
  }
  size_t frameCount(uint32_t context) { return framesOf(server->commits(), context).size(); }
  std::set<uint32_t> surfaceIDs(uint32_t context) {
    std::set<uint32_t> ids;
    for (const auto& c : framesOf(server->commits(), context))
      for (const auto& [layer, s] : c.contents) ids.insert(s->id());
    return ids;
  }

  // Waits for the context's first frame. It comes after the cold start (the GPU device, every
  // pipeline compiled), which takes tens of seconds on a loaded machine under sanitizers: waited
  // for as long as the extension computes; half a second of processor time in 20 s is a stall.
  bool waitForFirstFrame(uint32_t context) {
    return noctivar::testing::waitWhileProgressing(
        [&] { return !framesOf(server->commits(), context).empty(); },
        [&] { return static_cast<long long>(noctivar::testing::cpuSeconds(extension) * 2); }, 20s,
        3 * defaultWaitBudget);
  }

  // Waits until the context shows a surface that is not among `old`: its scene was started anew.
  bool waitForNewSurface(uint32_t context, const std::set<uint32_t>& old, std::chrono::milliseconds budget) {
    return server->waitFor(
        [&](auto& all) {
          for (const auto& c : framesOf(all, context))
            for (const auto& [layer, s] : c.contents)
              if (!old.count(s->id())) return true;
          return false;
        },
        budget);
  }

  // Settings that change the scene's values (and so restart it), not the scene.
  void writeSignalPalette() {
    std::ofstream(dir / "shared" / "settings.json")
        << R"({"version":1,"selectedSceneID":"pipes","sceneValues":{"pipes":{"palette":{"choice":{"_0":"signal"}}}}})";
  }

  bool exited(int& status) {
    if (!waitUntil([&] { return ::waitpid(extension, &status, WNOHANG) == extension; })) return false;
    extension = -1;
    return true;
  }
};

} // namespace

TEST_F(WallpaperAgentTest, HostsWindowsFromAcquireToExit) {
  startExtension();
  auto agent = connect();
  ASSERT_NE(agent, nullptr) << "the extension never listened";

  // Acquire the desktop window, and measure until its first frame is committed.
  auto asked = Clock::now();
  ipc::XPCResult desktop = agent->call("acquireWithId:request:reply:",
                                       {idObject(desktopID), request("WallpaperCreationRequestXPC", 320, 180, false, "active", 1)});
  ASSERT_FALSE(desktop.error) << *desktop.error;
  ASSERT_NE(desktop.arguments.at(0), nullptr) << "acquire error: " << desktop.arguments.at(1)->description();
  uint32_t desktopContext = desktop.arguments[0]->loadIvar<uint32_t>("box").value_or(0);
  ASSERT_NE(desktopContext, 0u);
  ASSERT_TRUE(waitForFirstFrame(desktopContext)) << "no frame arrived";
  auto first = framesOf(server->commits(), desktopContext).front();
  double latency = std::chrono::duration<double, std::milli>(first.arrived - asked).count();
  std::printf("e2e: acquire to first committed surface, first window: %.1f ms\n", latency);
  RecordProperty("acquire_to_first_frame_ms", std::to_string(latency));

  // The preview window is a second renderer, on a device that is up by now.
  asked = Clock::now();
  ipc::XPCResult preview = agent->call("acquireWithId:request:reply:",
                                       {idObject(previewID), request("WallpaperCreationRequestXPC", 160, 90, true, "active", {})});
  ASSERT_NE(preview.arguments.at(0), nullptr);
  uint32_t previewContext = preview.arguments[0]->loadIvar<uint32_t>("box").value_or(0);
  ASSERT_TRUE(server->waitFor([&](auto& all) { return framesOf(all, previewContext).size() >= 2; }, defaultWaitBudget));
  double warm = std::chrono::duration<double, std::milli>(framesOf(server->commits(), previewContext).front().arrived - asked).count();
  std::printf("e2e: acquire to first committed surface, second window: %.1f ms\n", warm);
  RecordProperty("second_acquire_to_first_frame_ms", std::to_string(warm));

  // Frames keep coming and show the scene.
  size_t before = frameCount(desktopContext);
  ASSERT_TRUE(server->waitFor([&](auto& all) { return framesOf(all, desktopContext).size() >= before + 3; }, defaultWaitBudget));
  auto latest = framesOf(server->commits(), desktopContext).back();
  auto shown = latest.contents.begin()->second;
  EXPECT_EQ(shown->width(), 320);
  EXPECT_EQ(shown->height(), 180);
  EXPECT_TRUE(showsSomething(*shown)) << "the desktop frame is black";

  // Suspending the preview stops its frames. A snapshot of the preview drains its renderer's queue:
  // once it is answered, the new frame rate is applied. A frame already in flight may still
  // arrive; the desktop's next frames show when it would have.
  ASSERT_FALSE(agent->call("updateWithId:request:reply:",
                           {idObject(previewID), request("WallpaperUpdateRequestXPC", 160, 90, true, "suspended", {})})
                   .error);
  ASSERT_FALSE(agent->call("snapshotWithId:reply:", {idObject(previewID)}).error);
  auto desktopAdvances = [&](size_t frames) {
    size_t from = frameCount(desktopContext);
    return server->waitFor([&](auto& all) { return framesOf(all, desktopContext).size() >= from + frames; }, defaultWaitBudget);
  };
  ASSERT_TRUE(desktopAdvances(3));
  size_t paused = frameCount(previewContext);
  ASSERT_TRUE(desktopAdvances(6)) << "the desktop window stopped too";
  EXPECT_EQ(frameCount(previewContext), paused) << "frames went on while suspended";

  // A snapshot is a picture of the desktop window.
  ipc::XPCResult snapshot = agent->call("snapshotWithId:reply:", {idObject(desktopID)});
  ASSERT_FALSE(snapshot.error) << *snapshot.error;
  auto picture = snapshot.arguments.at(0)->reference<Surface>(8);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width(), 320);
  EXPECT_TRUE(showsSomething(*picture));

  // A scene-relevant change of the settings file restarts the scene: new surfaces arrive.
  std::set<uint32_t> oldSurfaces = surfaceIDs(desktopContext);
  writeSignalPalette();
  ASSERT_EQ(DbusNotificationCenter::shared().post("com.noctivar.settings-changed"), 0);
  EXPECT_TRUE(waitForNewSurface(desktopContext, oldSurfaces, defaultWaitBudget)) << "the scene did not change";

  // The picker's settings view models.
  ipc::XPCResult models = agent->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr});
  ASSERT_FALSE(models.error) << *models.error;
  ASSERT_NE(models.arguments.at(0), nullptr);
  EXPECT_EQ(models.arguments[0]->getClass().name(), "WallpaperSettingsViewModelsXPC");
  // The extension offers itself, with its picture, as one group on the desktop.
  auto tree = models.arguments[0]->reference<const PlistValue>(8);
  ASSERT_NE(tree, nullptr);
  const PlistDictionary* desktopModel = tree->get<PlistDictionary>() ? tree->get<PlistDictionary>()->get<PlistDictionary>("desktop") : nullptr;
  ASSERT_NE(desktopModel, nullptr);
  ASSERT_NE(desktopModel->get<PlistArray>("groups"), nullptr);
  EXPECT_EQ(desktopModel->get<PlistArray>("groups")->size(), 1u);
  EXPECT_EQ(models.arguments.at(1), nullptr);

  // Invalidating everything and leaving ends the extension with status 0.
  EXPECT_FALSE(agent->call("invalidateWithId:reply:", {idObject(desktopID)}).error);
  EXPECT_FALSE(agent->call("invalidateWithId:reply:", {idObject(previewID)}).error);
  agent.reset();
  int status = -1;
  ASSERT_TRUE(exited(status)) << "the extension did not exit";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

// A binary property list written object by object (4-byte references), for shapes no honest
// writer makes.
struct BinaryPlist {
  std::vector<std::string> objects;

  static void bigEndian(std::string& out, uint64_t v, unsigned size) {
    for (unsigned i = size; i-- > 0;) out.push_back(static_cast<char>(v >> (8 * i)));
  }
  static std::string array(const std::vector<uint32_t>& refs) {
    std::string o;
    if (refs.size() < 15) {
      o.push_back(static_cast<char>(0xA0 | refs.size()));
    } else {
      o += "\xAF\x12";
      bigEndian(o, refs.size(), 4);
    }
    for (uint32_t r : refs) bigEndian(o, r, 4);
    return o;
  }
  static std::string dictionary(uint32_t key, uint32_t value) {
    std::string o("\xD1");
    bigEndian(o, key, 4);
    bigEndian(o, value, 4);
    return o;
  }
  static std::string ascii(const std::string& text) { return std::string(1, static_cast<char>(0x50 | text.size())) + text; }
  static std::string integer(uint8_t v) { return std::string{'\x10', static_cast<char>(v)}; }

  std::string bytes() const {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& o : objects) {
      offsets.push_back(out.size());
      out += o;
    }
    const uint64_t tableAt = out.size();
    for (uint64_t at : offsets) bigEndian(out, at, 8);
    out.append(6, '\0');
    out.push_back(8); // offset size
    out.push_back(4); // reference size
    bigEndian(out, objects.size(), 8);
    bigEndian(out, 0, 8); // the root is the first object
    bigEndian(out, tableAt, 8);
    return out;
  }
};

std::string nestedArrays(uint32_t depth) {
  BinaryPlist p;
  for (uint32_t i = 0; i + 1 < depth; ++i) p.objects.push_back(BinaryPlist::array({i + 1}));
  p.objects.push_back(BinaryPlist::array({}));
  return p.bytes();
}

// {"arguments": [1, 1, ...]} with `count` elements.
std::string longArgumentList(uint32_t count) {
  BinaryPlist p;
  p.objects = {BinaryPlist::dictionary(1, 2), BinaryPlist::ascii("arguments"),
               BinaryPlist::array(std::vector<uint32_t>(count, 3)), BinaryPlist::integer(1)};
  return p.bytes();
}

// A raw peer's socket, connected by another program than this one (which the extension takes for
// its host): -1 when it cannot connect.
int connectSocket(const std::string& path) { return noctivar::testing::ForeignPeer::shared().connect(path); }

// Bytes a raw peer has been sent and not read.
std::size_t queuedBytes(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
}

// Reads one whole message a raw peer was sent after its authentication (closing the descriptors
// it brings); its size on the wire, 0 when none came in time.
std::size_t readOneMessage(int fd) {
  std::string got;
  std::size_t want = 16;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20'000) <= 0) return 0;
    char buffer[4096];
    const ssize_t n = noctivar::testing::receiveWithDescriptors(fd, buffer, std::min(sizeof buffer, want - got.size()),
                                                                [](int received) { ::close(received); });
    if (n <= 0) return 0;
    got.append(buffer, static_cast<std::size_t>(n));
    if (want == 16 && got.size() >= 16) {
      auto le32 = [&](std::size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(got[at + static_cast<std::size_t>(i)]);
        return v;
      };
      want = 16 + ((le32(12) + 7u) & ~7u) + le32(4);
    }
  }
  return want;
}


long residentKB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// True once the other side has closed the socket.
bool closedByPeer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0 || (p.revents & (POLLHUP | POLLERR));
}

// A peer that speaks the wire protocol by hand, to send requests no honest client would.
class RawPeer {
public:
  explicit RawPeer(const std::string& path) {
    int fd = connectSocket(path);
    if (fd < 0 || sd_bus_new(&bus_) < 0 || sd_bus_set_fd(bus_, fd, fd) < 0 || sd_bus_negotiate_fds(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0)
      throw std::runtime_error("raw peer cannot connect to " + path);
  }
  ~RawPeer() { sd_bus_flush_close_unref(bus_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // Sends one request carrying `payload` as its coded arguments and `fds` as its descriptors; the
  // error name of the reply ("" for a reply without error).
  std::string invoke(const std::string& selector, const std::string& payload, const std::vector<int>& fds = {}) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, nullptr, ipc::kXPCObjectPath, ipc::kXPCInterfaceName, "Invoke");
    if (r >= 0) r = sd_bus_message_append_basic(m, 's', selector.c_str());
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', payload.data(), payload.size());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "h");
    for (int fd : fds)
      if (r >= 0) r = sd_bus_message_append_basic(m, 'h', &fd);
    if (r >= 0) r = sd_bus_message_close_container(m);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (r >= 0) r = sd_bus_call(bus_, m, 120'000'000, &error, &reply);
    std::string name = r >= 0 ? "" : error.name ? error.name : "failed: " + std::string(strerror(-r));
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return name;
  }

private:
  sd_bus* bus_ = nullptr;
};

// Raw peers that each authenticate, write `requests` at once and read the replies, until they have
// them all or are closed; they leave when this goes.
struct ManyPeers {
  std::atomic<int> begun{0}, answered{0};
  std::atomic<bool> leaving{false};
  std::vector<int> fds;
  std::vector<std::thread> threads;

  ManyPeers(const std::string& path, int count, std::vector<const std::string*> requests) : fds(static_cast<std::size_t>(count), -1) {
    for (int i = 0; i < count; ++i)
      threads.emplace_back([this, i, path, requests] {
        int& fd = fds[static_cast<std::size_t>(i)];
        fd = connectSocket(path);
        const bool ready = fd >= 0 && noctivar::testing::handshake(fd);
        ++begun;
        if (!ready) return;
        std::thread writer([&] {
          for (const std::string* r : requests)
            if (!noctivar::testing::writeAll(fd, *r)) break;
        });
        // Each reply starts with a header: little-endian, then 2 (a return) or 3 (an error).
        for (std::size_t seen = 0; seen < requests.size() && !leaving;) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 100) <= 0) continue;
          char buffer[4096];
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
          for (ssize_t k = 0; k + 1 < n; ++k)
            if (buffer[k] == 'l' && (buffer[k + 1] == 2 || buffer[k + 1] == 3)) ++seen, ++answered;
        }
        ::shutdown(fd, SHUT_RDWR);
        writer.join();
      });
  }
  ~ManyPeers() {
    leaving = true;
    for (auto& t : threads) t.join();
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

} // namespace

// The host's windows draw on its half of the descriptor table. A window that half cannot serve is
// refused with its reason (error 7 and one line), never hosted without the descriptors its frames
// and snapshots need; the windows taken give snapshots of their own, and a newcomer and a second
// connection of the agent's are served. At start the soft limit is raised to the hard one, and a
// table that cannot serve the window cap is said, with how many windows it serves.
TEST_F(WallpaperAgentTest, AWindowTheDescriptorTableCannotServeIsRefusedWithItsReason) {
  rlimit ours{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
  ASSERT_GE(ours.rlim_max, 1024u) << "this test raises an extension's soft limit to a hard one of 1024";
  struct Case {
    const char* name;
    rlim_t soft, hard;
    bool allServed;
  } cases[] = {
      {"a table of 48", 48, 48, false},
      {"a table of 64", 64, 64, false},
      {"a soft limit of 64 under a hard one of 1024", 64, 1024, true},
  };
  const bool logged = !std::filesystem::exists("/run/systemd/journal/socket"); // else the lines go to the journal
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    killExtension();
    startExtension(std::make_pair(c.soft, c.hard));
    auto agent = connect();
    ASSERT_NE(agent, nullptr) << "the extension never listened";
    std::vector<uint32_t> hosted; // the contexts of the windows taken
    int refused = 0;
    for (int i = 0; i < 8; ++i) {
      ipc::XPCResult r = agent->call("acquireWithId:request:reply:",
                                     {idObject("DE5C7A0B-0000-4000-8000-00000000000" + std::to_string(i)),
                                      request("WallpaperCreationRequestXPC", 64, 36, false, "active", 1 + i)});
      ASSERT_FALSE(r.error) << *r.error;
      if (r.arguments.at(0)) {
        EXPECT_EQ(refused, 0) << "a window was taken after one was refused";
        hosted.push_back(r.arguments[0]->loadIvar<uint32_t>("box").value_or(0));
        continue;
      }
      const auto* error = objc::errorValue(r.arguments.at(1).get());
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code, 7);
      EXPECT_EQ(error->localizedDescription(), "Too few file descriptors for another window");
      ++refused;
    }
    if (c.allServed) {
      EXPECT_EQ(hosted.size(), 8u);
    } else {
      EXPECT_LT(hosted.size(), 8u) << "every window was taken at a limit of " << c.hard;
    }
    // Each window taken renders, and its snapshot is a picture of it.
    for (uint32_t context : hosted) ASSERT_TRUE(waitForFirstFrame(context)) << "no frame of context " << context;
    for (std::size_t i = 0; i < hosted.size(); ++i) {
      ipc::XPCResult snapshot =
          agent->call("snapshotWithId:reply:", {idObject("DE5C7A0B-0000-4000-8000-00000000000" + std::to_string(i))});
      ASSERT_FALSE(snapshot.error) << *snapshot.error;
      auto picture = snapshot.arguments.at(0) ? snapshot.arguments[0]->reference<Surface>(8) : nullptr;
      ASSERT_NE(picture, nullptr) << "window " << i << " gave no snapshot";
      EXPECT_EQ(picture->height(), 36) << "window " << i << " gave the black stand-in";
    }
    auto second = connect();
    const bool secondServed =
        second && !second->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s).error;
    EXPECT_TRUE(secondServed || !c.allServed) << "a second connection of the agent's was not served";
    auto newcomer = connect(false);
    ASSERT_NE(newcomer, nullptr);
    EXPECT_FALSE(newcomer->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s).error)
        << "a new client was not served";
    std::ifstream limits("/proc/" + std::to_string(extension) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max open files")) {
    }
    EXPECT_EQ(line.substr(0, 50).find(std::to_string(c.hard) + " "), 26u) << "the soft limit was not raised: " << line;
    if (!logged) continue;
    // Lines written, with those the log counted as repeats of them.
    const auto count = [&](const std::string& needle) {
      std::ifstream log(dir / "extension.log");
      long n = 0;
      for (std::string text; std::getline(log, text);) {
        if (text.find(needle) == std::string::npos) continue;
        const auto at = text.rfind(" ... repeated ");
        n += at == std::string::npos ? 1 : std::atol(text.c_str() + at + 14);
      }
      return n;
    };
    // The log writes a burst of one line 5 times a second and the count of the rest within 1.5 s.
    const std::string refusal = "acquire: refused a window: the descriptor limit of " + std::to_string(c.hard) + " leaves the host no room";
    EXPECT_TRUE(waitUntil([&] { return count(refusal) == refused; })) << count(refusal) << " of " << refused << " refusals said";
    // Said at start, from what is open then (the count may differ by one from what was hosted).
    EXPECT_EQ(count(" of the 8 windows: the host's half of it"), c.allServed ? 0 : 1);
    // A second connection the host's half has no room for is turned away at once (and again as the
    // agent tries again), and said.
    EXPECT_EQ(count("xpc: refused a connection of the host: the host's half of the descriptors is full") > 0, !secondServed);
    EXPECT_EQ(count("work item threw"), 0);
  }
}

// The agent alone is never worse off than the wallpaper protocol leaves it, whatever else connects:
// one row per way it was before.
TEST_F(WallpaperAgentTest, TheAgentKeepsItsWindowsWhateverElseConnects) {
  rlimit ours{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
  const auto uuidOf = [](int i) {
    char id[40];
    std::snprintf(id, sizeof id, "DE5C7A0B-0000-4000-8000-%012d", i);
    return std::string(id);
  };
  // The context of the window the reply gives, or 0 and the error's code.
  struct Acquired {
    uint32_t context = 0;
    int64_t code = 0;
  };
  const auto acquire = [&](ipc::XPCConnection& c, int id, double w, double h, int64_t display, const char* activity = "active") {
    ipc::XPCResult r = c.call("acquireWithId:request:reply:",
                              {idObject(uuidOf(id)), request("WallpaperCreationRequestXPC", w, h, false, activity, display)});
    Acquired out;
    if (r.error) return out;
    if (r.arguments.at(0)) out.context = r.arguments[0]->loadIvar<uint32_t>("box").value_or(0);
    else if (const auto* error = objc::errorValue(r.arguments.at(1).get())) out.code = error->code;
    return out;
  };
  const auto snapshotHeight = [&](ipc::XPCConnection& c, int id) -> int64_t {
    ipc::XPCResult r = c.call("snapshotWithId:reply:", {idObject(uuidOf(id))});
    auto picture = !r.error && r.arguments.at(0) ? r.arguments[0]->reference<Surface>(8) : nullptr;
    return picture ? picture->height() : -1;
  };
  const auto openDescriptors = [&] {
    std::error_code e;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator i("/proc/" + std::to_string(extension) + "/fd", e), end; !e && i != end; i.increment(e)) ++n;
    return n;
  };
  const auto logHas = [&](const std::string& needle) {
    std::ifstream log(dir / "extension.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    return text.find(needle) != std::string::npos;
  };
  const bool logged = !std::filesystem::exists("/run/systemd/journal/socket"); // else the lines go to the journal

  struct Case {
    const char* name;
    std::optional<std::pair<rlim_t, rlim_t>> descriptors;
    std::function<void()> run;
  } cases[] = {
      {"1: the agent gives its display a new id at every change and never invalidates, at a table of 64",
       {{64, 64}},
       [&] {
         auto agent = connect();
         ASSERT_NE(agent, nullptr);
         std::size_t afterFirst = 0, served = 0;
         Acquired last;
         for (int i = 0; i < 40; ++i) {
           last = acquire(*agent, i, 64, 36, 1);
           served += last.context != 0;
           if (i == 0) {
             ASSERT_TRUE(waitForFirstFrame(last.context));
             afterFirst = openDescriptors();
           }
         }
         std::printf("e2e: new ids on one display at a table of 64: %zu of 40 served, descriptors open %zu after the first, %zu after the last\n",
                     served, afterFirst, openDescriptors());
         EXPECT_EQ(served, 40u);
         ASSERT_NE(last.context, 0u) << "the last change was refused with error " << last.code;
         ASSERT_TRUE(waitForFirstFrame(last.context));
         EXPECT_EQ(snapshotHeight(*agent, 39), 36);
         EXPECT_LE(openDescriptors(), afterFirst + 2) << "the windows replaced kept their descriptors";
       }},
      {"2: an ordinary peer names the agent's window, its display and its id",
       std::nullopt,
       [&] {
         auto agent = connect();
         ASSERT_NE(agent, nullptr);
         const Acquired mine = acquire(*agent, 1, 64, 36, 1);
         ASSERT_NE(mine.context, 0u);
         ASSERT_TRUE(waitForFirstFrame(mine.context));
         auto peer = connect(false);
         ASSERT_NE(peer, nullptr);
         const long before = residentKB(extension) / 1024;
         ASSERT_FALSE(peer->call("updateWithId:request:reply:",
                                 {idObject(uuidOf(1)), request("WallpaperUpdateRequestXPC", 3840, 2160, false, "suspended", 1)})
                          .error);
         ASSERT_FALSE(peer->call("invalidateWithId:reply:", {idObject(uuidOf(1))}).error);
         EXPECT_EQ(snapshotHeight(*peer, 1), 64) << "not the black stand-in: the peer got the agent's picture";
         EXPECT_NE(acquire(*peer, 2, 64, 36, 1).context, 0u) << "a window of its own beside the agent's";
         EXPECT_NE(acquire(*peer, 1, 64, 36, 2).context, 0u) << "a window of its own under the agent's id";
         // The agent's window still renders, at its size.
         const std::size_t frames = frameCount(mine.context);
         EXPECT_TRUE(waitUntil([&] { return frameCount(mine.context) > frames + 2; })) << "the agent's window stopped";
         EXPECT_EQ(snapshotHeight(*agent, 1), 36);
         std::printf("e2e: an ordinary peer's requests about the agent's window: resident %ld MB before, %ld MB after\n", before,
                     residentKB(extension) / 1024);
       }},
      {"3: no host known (the program that started the extension never connects): the agent's three 2560x1440 displays",
       std::nullopt,
       [&] {
         auto agent = connect(false);
         ASSERT_NE(agent, nullptr);
         int served = 0;
         for (int i = 1; i <= 3; ++i) {
           const Acquired a = acquire(*agent, i, 2560, 1440, i, "suspended");
           EXPECT_NE(a.context, 0u) << "display " << i << " refused with error " << a.code;
           served += a.context != 0;
         }
         std::printf("e2e: no host known, 2560x1440 displays served: %d of 3\n", served);
         if (logged) {
           EXPECT_TRUE(waitUntil([&] { return logHas("NOCTIVAR_HOST_PROGRAM="); })) << "the program was not named";
         }
       }},
      {"4: the agent crashes with its windows hosted and starts again, at a table of 64",
       {{64, 64}},
       [&] {
         std::size_t served = 0;
         {
           auto agent = connect();
           ASSERT_NE(agent, nullptr);
           for (int i = 1; i <= 8; ++i) served += acquire(*agent, i, 64, 36, i).context != 0;
           ASSERT_GT(served, 0u);
           const std::size_t open = openDescriptors();
           agent->invalidate();
           // Its end reached the extension: the connection's own descriptors are closed.
           ASSERT_TRUE(waitUntil([&] { return openDescriptors() + 3 <= open; }));
         }
         auto again = connect();
         ASSERT_NE(again, nullptr);
         EXPECT_FALSE(again->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s).error)
             << "the restarted agent's connection was not served";
         std::vector<uint32_t> contexts;
         for (int i = 1; i <= 8; ++i)
           if (const Acquired a = acquire(*again, 10 + i, 64, 36, i); a.context) contexts.push_back(a.context);
         std::printf("e2e: the agent restarted at a table of 64: %zu windows served, %zu at its first start\n", contexts.size(), served);
         EXPECT_EQ(contexts.size(), served) << "a fresh start at this table served " << served;
         for (uint32_t context : contexts) EXPECT_TRUE(waitForFirstFrame(context)) << "context " << context;
       }},
      {"5: an ordinary peer connects before the agent, stays, and names the agent's windows",
       std::nullopt,
       [&] {
         auto peer = connect(false);
         ASSERT_NE(peer, nullptr);
         // Before any host is known its window is served as the host's: one the peers' budget
         // (one 3840x2160 ring) cannot hold.
         const Acquired early = acquire(*peer, 30, 4096, 2304, 30, "suspended");
         ASSERT_NE(early.context, 0u) << "error " << early.code;
         auto agent = connect();
         ASSERT_NE(agent, nullptr);
         std::vector<uint32_t> mine;
         for (int i = 1; i <= 4; ++i) {
           const Acquired a = acquire(*agent, i, 640, 360, i);
           ASSERT_NE(a.context, 0u) << "window " << i << ": error " << a.code;
           mine.push_back(a.context);
         }
         for (uint32_t context : mine) ASSERT_TRUE(waitForFirstFrame(context));
         const long before = residentKB(extension) / 1024;
         ASSERT_FALSE(peer->call("updateWithId:request:reply:",
                                 {idObject(uuidOf(1)), request("WallpaperUpdateRequestXPC", 7680, 4320, false, "suspended", 1)})
                          .error);
         ASSERT_FALSE(peer->call("invalidateWithId:reply:", {idObject(uuidOf(2))}).error);
         EXPECT_NE(acquire(*peer, 31, 64, 36, 3).context, 0u) << "a window of its own on the third's display";
         EXPECT_NE(acquire(*peer, 4, 64, 36, 4).context, 0u) << "a window of its own under the fourth's id";
         int large = 0;
         for (int i = 0; i < 5; ++i) large += acquire(*peer, 40 + i, 4096, 2304, 40 + i, "suspended").context != 0;
         const Acquired fifth = acquire(*agent, 5, 640, 360, 5);
         int shown = 0;
         for (std::size_t i = 0; i < mine.size(); ++i) {
           const std::size_t frames = frameCount(mine[i]);
           const bool renders = waitUntil([&] { return frameCount(mine[i]) > frames + 1; });
           const bool sized = snapshotHeight(*agent, static_cast<int>(i) + 1) == 360;
           EXPECT_TRUE(renders && sized) << "the agent's window " << i + 1 << (renders ? " was resized" : " stopped");
           shown += renders && sized;
         }
         std::printf("e2e: a peer that came before the agent: the agent's windows rendering at their size %d of 4, the "
                     "agent's next acquire %s, the peer's large windows served %d of 5, resident %ld MB before, %ld MB after\n",
                     shown, fifth.context ? "served" : ("error " + std::to_string(fifth.code)).c_str(), large, before,
                     residentKB(extension) / 1024);
         EXPECT_NE(fifth.context, 0u) << "error " << fifth.code;
         EXPECT_EQ(large, 0) << "past the peers' budget";
         if (logged) {
           EXPECT_TRUE(logHas("ended window " + uuidOf(30).substr(0, 8) + " of ")) << "the early window kept the host's side";
           std::ifstream log(dir / "extension.log");
           const std::string text((std::istreambuf_iterator<char>(log)), {});
           const auto taken = text.find(", found at start: a process of it");
           ASSERT_NE(taken, std::string::npos);
           EXPECT_EQ(text.find("which is not the host: with no host known", taken), std::string::npos)
               << "said once the host was known";
         }
       }},
      {"6: the agent stays connected with no window while an ordinary peer asks one thing and leaves",
       std::nullopt,
       [&] {
         auto [agent, peer] = agentThenPeer();
         ASSERT_NE(peer, nullptr);
         ASSERT_FALSE(peer->call("skipShuffledContentWithId:reply:", {nullptr}).error);
         const std::size_t withPeer = openDescriptors();
         peer.reset();
         // The peer's end reached the extension: its connection's descriptors are closed once the
         // handler that would end the process has returned; or that handler said it ends it (the
         // process then waits for its start-up work before it goes, still serving meanwhile).
         const auto ending = [&] { return logged && logHas("idle exit: agent disconnected"); };
         ASSERT_TRUE(waitUntil([&] { return openDescriptors() + 3 <= withPeer || ending(); }));
         const bool served = !ending() && !agent->call("skipShuffledContentWithId:reply:", {nullptr}).error;
         int status = 0;
         bool exited = false;
         if (served) {
           agent.reset();
           exited = waitUntil([&] { return ::waitpid(extension, &status, WNOHANG) == extension; });
           if (exited) extension = -1;
         }
         std::printf("e2e: a peer left while the agent stayed connected: the agent's next request %s; the agent leaving "
                     "%s\n",
                     served ? "served" : "not served (the extension ends)", exited ? "ended the extension" : "-");
         EXPECT_TRUE(served) << "a peer's leaving ended the extension";
         EXPECT_TRUE(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the agent's leaving with nothing hosted";
       }},
      {"7: the agent leaves while an ordinary peer's window is shown, then the peer leaves",
       std::nullopt,
       [&] {
         auto [agent, peer] = agentThenPeer();
         ASSERT_NE(peer, nullptr);
         const Acquired shown = acquire(*peer, 50, 64, 36, 1);
         ASSERT_NE(shown.context, 0u) << "error " << shown.code;
         const std::size_t withBoth = openDescriptors();
         agent.reset();
         ASSERT_TRUE(waitUntil([&] { return openDescriptors() + 3 <= withBoth; }));
         int status = 0;
         const bool endedWithTheAgent = ::waitpid(extension, &status, WNOHANG) == extension;
         ASSERT_FALSE(endedWithTheAgent) << "the peer's window was still shown";
         peer.reset();
         const bool exited = waitUntil([&] { return ::waitpid(extension, &status, WNOHANG) == extension; });
         if (exited) extension = -1;
         std::printf("e2e: the agent left while a peer's window was shown, then the peer left: %s\n",
                     exited ? "the extension ended" : "the extension stayed, idle");
         EXPECT_TRUE(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "idle, with no host, for ever";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(ours.rlim_max, 64u);
    killExtension();
    startExtension(c.descriptors);
    c.run();
  }
}

TEST_F(WallpaperAgentTest, HostileInputNeitherStopsNorStallsTheExtension) {
  const std::string socketPath = (dir / "extension.sock").string();
  const std::filesystem::path settings = dir / "shared" / "settings.json";
  const std::string refused = "com.noctivar.XPC.DecodingFailed";
  DbusNotificationCenter notifications; // on this test's own bus, which SetUp made the session bus
  auto closeAll = [](std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
  };
  std::shared_ptr<ipc::XPCConnection> agent; // the row's agent, hosting one window
  auto openDescriptors = [&] {
    return std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(extension) + "/fd"), {});
  };

  // A peer acquires `count` windows, one per display, and leaves them hosted.
  auto leaveWindows = [&](int count) {
    auto peer = connect(false);
    ASSERT_NE(peer, nullptr);
    for (int i = 0; i < count; ++i)
      peer->call("acquireWithId:request:reply:", {idObject("0DD0DD00-0000-4000-8000-00000000000" + std::to_string(i)),
                                                  request("WallpaperCreationRequestXPC", 64, 36, false, "active", 10 + i)});
  };
  // The agent acquires a window of its own beyond the cap, once one of such a peer's windows gives
  // way, and lets it go again.
  auto acquireOneMore = [&] {
    const std::string mine = "A6E17000-0000-4000-8000-000000000002";
    std::string last;
    EXPECT_TRUE(waitUntil([&] { // the extension hears of the peer's end on the peer's own thread
      ipc::XPCResult r = agent->call("acquireWithId:request:reply:",
                                     {idObject(mine), request("WallpaperCreationRequestXPC", 64, 36, false, "active", 2)});
      last = r.error ? *r.error : r.arguments.at(1) ? r.arguments[1]->description() : "";
      return !r.error && r.arguments.at(0) != nullptr;
    })) << "the agent's acquire: " << last;
    agent->call("invalidateWithId:reply:", {idObject(mine)});
  };

  struct Case {
    const char* name;
    std::function<void()> settingsBeforeStart; // leaves a hostile settings file for the start to read
    std::function<void()> attack;              // runs while the agent hosts a window
    std::function<void()> beforeHost = nullptr; // runs once the extension listens, before the agent connects
  };
  const std::string snapshotRequest = noctivar::testing::wireRequest(
      "snapshotWithId:reply:", noctivar::testing::codedArguments({idObject(desktopID)}), std::nullopt, 0);
  // Makes the row's window 1280x720 and has `count` raw peers ask for its snapshots and read none,
  // until together they have left the unread budget (64 MB with the replies' files) spent: from
  // then on no ordinary peer's request is read until they read or leave. Their sockets.
  auto spendUnreadBudget = [&](int count) {
    std::vector<int> peers;
    EXPECT_FALSE(agent->call("updateWithId:request:reply:",
                             {idObject(desktopID), request("WallpaperUpdateRequestXPC", 1280, 720, false, "active", 1)})
                     .error);
    const auto frameWidth = [&] {
      ipc::XPCResult r = agent->call("snapshotWithId:reply:", {idObject(desktopID)});
      auto picture = !r.error && r.arguments.at(0) ? r.arguments[0]->reference<Surface>(8) : nullptr;
      return picture ? picture->width() : 0;
    };
    EXPECT_TRUE(waitUntil([&] { return frameWidth() == 1280; })) << "no frame of the new size";
    // One reply's size on the wire, from a peer that reads it.
    const int probe = connectSocket(socketPath);
    EXPECT_TRUE(noctivar::testing::handshake(probe));
    noctivar::testing::writeAll(probe, snapshotRequest);
    const std::size_t replyBytes = readOneMessage(probe);
    ::close(probe);
    EXPECT_GT(replyBytes, 0u);
    if (replyBytes == 0) return peers;
    const std::size_t each = replyBytes + 1280 * 720 * 4, enough = ((64u << 20) + each - 1) / each;
    std::string eight;
    for (int i = 0; i < 8; ++i) eight += snapshotRequest;
    for (int i = 0; i < count; ++i) {
      peers.push_back(connectSocket(socketPath));
      EXPECT_TRUE(noctivar::testing::handshake(peers.back()));
      noctivar::testing::writeAll(peers.back(), eight);
    }
    EXPECT_TRUE(waitUntil([&] {
      std::size_t bytes = 0;
      for (int fd : peers) bytes += queuedBytes(fd);
      return bytes / replyBytes >= enough;
    })) << "the peers were not sent " << enough << " replies of " << each << " bytes";
    return peers;
  };
  std::vector<int> early; // peers that connect before the agent
  const std::vector<Case> cases{
      {"settings.json is a FIFO", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0644), 0); }, nullptr},
      {"settings.json links to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", settings); }, nullptr},
      {"settings.json is 60 MB",
       [&] {
         { std::ofstream(settings) << R"({"version":1})"; }
         std::filesystem::resize_file(settings, 60u << 20);
       },
       nullptr},
      {"a binary property list nested 100,000 deep",
       nullptr, [&] { EXPECT_EQ(RawPeer(socketPath).invoke("invalidateWithId:reply:", nestedArrays(100000)), refused); }},
      {"an argument list of 300,000 elements",
       nullptr, [&] { EXPECT_EQ(RawPeer(socketPath).invoke("invalidateWithId:reply:", longArgumentList(300000)), refused); }},
      // Larger than any real message: its connection is closed before the message is read.
      {"a 5 MB message", nullptr,
       [&] {
         EXPECT_EQ(RawPeer(socketPath).invoke("invalidateWithId:reply:", std::string(5u << 20, 'x')),
                   "org.freedesktop.DBus.Error.Disconnected");
       }},
      // More than a message may carry: its connection is closed, and its descriptors with it.
      {"20 descriptors in one message", nullptr,
       [&] {
         std::vector<int> fds;
         for (int i = 0; i < 20; ++i) fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
         EXPECT_EQ(RawPeer(socketPath).invoke("invalidateWithId:reply:", longArgumentList(1), fds),
                   "org.freedesktop.DBus.Error.Disconnected");
         closeAll(fds);
       }},
      {"70 connections at once", nullptr,
       [&] {
         std::vector<int> flood;
         for (int i = 0; i < 70; ++i) flood.push_back(connectSocket(socketPath));
         // Those beyond the cap are closed at once; the agent's connection stays served.
         EXPECT_TRUE(waitUntil([&] { return std::any_of(flood.begin(), flood.end(), closedByPeer); }, 20s));
         closeAll(flood);
       }},
      // Each request expands to a million objects. A seat is made for the newcomer by closing a peer
      // that waits for its decode, and the listener never waits for that peer to end.
      {"70 connections that pipeline requests of a million references", nullptr,
       [&] {
         const std::string message = noctivar::testing::wireRequest("provideSettingsViewModelsWithContentTypes:reply:",
                                                                    noctivar::testing::wireManyReferences(1'000'000), std::nullopt, 0);
         ManyPeers peers(socketPath, 70, {&message, &message});
         EXPECT_TRUE(waitUntil([&] { return peers.begun == 70; }, 60s));
         const auto from = Clock::now();
         auto newcomer = connect(false);
         ASSERT_NE(newcomer, nullptr);
         ipc::XPCResult models = newcomer->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s);
         EXPECT_FALSE(models.error) << *models.error << " after " << std::chrono::duration<double>(Clock::now() - from).count() << " s";
       }},
      // The memory their decodes took goes back once they are answered and gone.
      {"8 connections that each send two requests of a million references", nullptr,
       [&] {
         [[maybe_unused]] const long before = residentKB(extension); // unused where the check below is compiled out
         const std::string message = noctivar::testing::wireRequest("provideSettingsViewModelsWithContentTypes:reply:",
                                                                    noctivar::testing::wireManyReferences(1'000'000), std::nullopt, 0);
         {
           ManyPeers peers(socketPath, 8, {&message, &message});
           EXPECT_TRUE(waitUntil([&] { return peers.answered == 16; }, 120s)) << peers.answered << " of 16 answered";
         }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // their allocators keep memory by their own rules
         EXPECT_TRUE(waitUntil([&] { return residentKB(extension) < before + 64 * 1024; }, 10s))
             << "resident " << before << " kB before, " << residentKB(extension) << " kB after";
#endif
       }},
      // Closed when they do not complete in time; the memory taken for their messages is handed
      // back once they are gone (each connection thread's malloc arena would keep it).
      {"24 connections that leave 4 MB unfinished", nullptr,
       [&] {
         const std::string message = noctivar::testing::wireRequest("invalidateWithId:reply:", std::string((4u << 20) - 256, 'x'),
                                                                    std::nullopt, 0);
         std::vector<int> stalled;
         for (int i = 0; i < 24; ++i) {
           stalled.push_back(noctivar::testing::connectForeign(socketPath));
           ASSERT_TRUE(noctivar::testing::handshake(stalled.back()));
           noctivar::testing::writeAll(stalled.back(), std::string_view(message).substr(0, message.size() - 1));
         }
         long held = 0; // the most while they wait: about 100 MB of their messages over the rest
         EXPECT_TRUE(waitUntil(
             [&] {
               held = std::max(held, residentKB(extension));
               return std::all_of(stalled.begin(), stalled.end(), closedByPeer);
             },
             60s))
             << "unfinished messages kept their connections open";
         closeAll(stalled);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // their allocators keep memory by their own rules
         EXPECT_TRUE(waitUntil([&] { return residentKB(extension) < held - 64 * 1024; }, 10s))
             << "resident " << held << " kB while they waited, " << residentKB(extension) << " kB after";
#endif
       }},
      // Each holds 16 descriptors behind a header it never finishes: together they would fill a
      // table of 1,024, and the agent's own snapshot could not be made. The peers share one budget
      // that leaves room for the agent and a newcomer.
      {"62 connections that stall a header holding 16 descriptors each", nullptr,
       [&] {
         rlimit table{1024, 1024};
         ASSERT_EQ(::prlimit(extension, RLIMIT_NOFILE, nullptr, &table), 0);
         table.rlim_cur = std::min<rlim_t>(1024, table.rlim_max);
         ASSERT_EQ(::prlimit(extension, RLIMIT_NOFILE, &table, nullptr), 0);
         const std::string header = noctivar::testing::wireRequest("invalidateWithId:reply:", "x", 16, 16).substr(0, 15);
         const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
         std::vector<int> stalled;
         for (int i = 0; i < 62; ++i) {
           stalled.push_back(noctivar::testing::connectForeign(socketPath));
           // No waiting for answers: a full table leaves them unanswered.
           noctivar::testing::writeAll(stalled.back(), noctivar::testing::wireAuthentication());
           noctivar::testing::sendWithDescriptors(stalled.back(), header, std::vector<int>(16, probe));
         }
         ::close(probe);
         // Either the table is full, or most of them were turned away: the peers may take half the
         // table, their connections' own descriptors included, 20 each here.
         EXPECT_TRUE(waitUntil(
             [&] { return openDescriptors() >= 1000 || std::count_if(stalled.begin(), stalled.end(), closedByPeer) >= 30; }, 30s));
         ipc::XPCResult snapshot = agent->call("snapshotWithId:reply:", {idObject(desktopID)}, 10s);
         ASSERT_FALSE(snapshot.error) << *snapshot.error;
         EXPECT_NE(snapshot.arguments.at(0), nullptr) << "the agent's snapshot could not be made";
         auto newcomer = connect(false);
         ASSERT_NE(newcomer, nullptr);
         ipc::XPCResult models = newcomer->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s);
         EXPECT_TRUE(!models.error && models.arguments.at(0) != nullptr) << "a newcomer was not served while they held on";
         closeAll(stalled);
       }},
      // sd-bus would wait for the descriptor for good; the connection is closed at once instead.
      {"60 connections that declare a descriptor they do not send", nullptr,
       [&] {
         const std::string request = noctivar::testing::wireRequest("invalidateWithId:reply:", "x", 1, 1);
         std::vector<int> peers;
         for (int i = 0; i < 60; ++i) {
           peers.push_back(noctivar::testing::connectForeign(socketPath));
           noctivar::testing::writeAll(peers.back(), noctivar::testing::wireAuthentication() + request);
         }
         // Well before the minute after which a connection that never finished a request is closed.
         EXPECT_TRUE(waitUntil([&] { return std::all_of(peers.begin(), peers.end(), closedByPeer); }, 30s))
             << "connections waiting for descriptors stayed open";
         closeAll(peers);
       }},
      // One descriptor goes to one object; named again, the message is refused rather than the
      // descriptor duplicated and mapped once per object.
      {"1,000 snapshot objects naming one descriptor", nullptr,
       [&] {
         auto surface = Surface::create(64, 64);
         ASSERT_NE(surface, nullptr);
         const PlistDictionary snapshot = noctivar::testing::codedSnapshot(*surface);
         const std::string payload = toString(toBinaryPlist(PlistDictionary{
             {"arguments", PlistArray{PlistDictionary{{"$class", "NSArray"}, {"$value", PlistArray(1000, PlistValue(snapshot))}}}}}));
         EXPECT_EQ(RawPeer(socketPath).invoke("snapshotWithId:reply:", payload, {surface->fileDescriptor()}), refused);
       }},
      // Windows outlive their connection, but at the renderer cap those nobody can reach give way.
      {"a peer that leaves with every renderer taken", nullptr,
       [&] {
         leaveWindows(8);
         acquireOneMore();
       }},
      // A peer that asks for a snapshot of the agent's window and leaves takes nothing away: at the
      // cap, the windows of a peer that left give way, the agent's does not.
      {"a peer that asks for the agent's window and leaves", nullptr,
       [&] {
         {
           auto asker = connect(false);
           ASSERT_NE(asker, nullptr);
           ASSERT_FALSE(asker->call("snapshotWithId:reply:", {idObject(desktopID)}).error);
         }
         leaveWindows(7);
         acquireOneMore();
         ipc::XPCResult snapshot = agent->call("snapshotWithId:reply:", {idObject(desktopID)});
         ASSERT_FALSE(snapshot.error) << *snapshot.error;
         auto picture = snapshot.arguments.at(0)->reference<Surface>(8);
         ASSERT_NE(picture, nullptr);
         EXPECT_EQ(picture->width(), 160) << "the agent's window gave way";
       }},
      // A peer that stays with windows cannot lock the agent out: at the cap one of its windows gives
      // way to the agent's.
      {"a peer that holds seven windows and stays", nullptr,
       [&] {
         auto peer = connect(false);
         ASSERT_NE(peer, nullptr);
         for (int i = 0; i < 7; ++i) {
           ipc::XPCResult r = peer->call("acquireWithId:request:reply:",
                                         {idObject("5C0A7000-0000-4000-8000-00000000000" + std::to_string(i)),
                                          request("WallpaperCreationRequestXPC", 64, 36, false, "active", 10 + i)});
           ASSERT_TRUE(!r.error && r.arguments.at(0)) << "the peer's acquire " << i;
         }
         acquireOneMore();
         std::ifstream log(dir / "extension.log");
         const std::string text((std::istreambuf_iterator<char>(log)), {});
         EXPECT_NE(text.find("ended window 5C0A7000 of a peer other than the host: 8 renderers are running"), std::string::npos);
       }},
      // The host is known by its program, not by coming first: a peer that connects before it gains
      // nothing the host needs, and the host's snapshot is made while the peers sit on theirs.
      {"a peer that connects before the host, and peers that leave 64 MB of snapshots unread", nullptr,
       [&] {
         std::vector<int> peers = spendUnreadBudget(8);
         const auto from = Clock::now();
         ipc::XPCResult snapshot = agent->call("snapshotWithId:reply:", {idObject(desktopID)}, 20s);
         const double took = std::chrono::duration<double>(Clock::now() - from).count();
         std::printf("e2e: the host's snapshot after a peer that came first, with the unread budget spent: %.3f s\n", took);
         EXPECT_FALSE(snapshot.error) << *snapshot.error;
         EXPECT_TRUE(!snapshot.error && snapshot.arguments.at(0) != nullptr) << "the host's snapshot could not be made";
         closeAll(peers);
         closeAll(early);
       },
       [&] {
         int fd = -1;
         ASSERT_TRUE(waitUntil([&] { return (fd = connectSocket(socketPath)) >= 0; })) << "the extension never listened";
         early.push_back(fd);
         EXPECT_TRUE(noctivar::testing::handshake(fd));
       }},
      // The host started again is a new process of the same program: still the host.
      {"the host started again while peers leave 64 MB of snapshots unread", nullptr,
       [&] {
         std::vector<int> peers = spendUnreadBudget(8);
         agent.reset(); // the host's process ends
         const auto took = noctivar::testing::requestFromNewProcess(socketPath, snapshotRequest, 20s);
         if (took) std::printf("e2e: the snapshot of the host started again, with the unread budget spent: %.3f s\n", took->count() / 1000.0);
         EXPECT_TRUE(took) << "the host started again got no snapshot";
         closeAll(peers);
         agent = connect();
         ASSERT_NE(agent, nullptr);
       }},
      // What each connection holds counts in the peers' budget: however many idle peers come, the
      // host's reserve stays, and its snapshot is made.
      {"20 idle peers at a descriptor limit of 64", nullptr,
       [&] {
         rlimit table{};
         ASSERT_EQ(::prlimit(extension, RLIMIT_NOFILE, nullptr, &table), 0);
         table.rlim_cur = std::min<rlim_t>(64, table.rlim_max);
         ASSERT_EQ(::prlimit(extension, RLIMIT_NOFILE, &table, nullptr), 0);
         std::vector<int> idle;
         for (int i = 0; i < 20; ++i) {
           idle.push_back(connectSocket(socketPath));
           noctivar::testing::writeAll(idle.back(), noctivar::testing::wireAuthentication());
         }
         // Each is answered, or turned away to make room: none waits for a table with no room.
         const auto answered = [](int fd) {
           pollfd p{fd, POLLIN, 0};
           return ::poll(&p, 1, 0) == 1;
         };
         EXPECT_TRUE(waitUntil([&] { return std::all_of(idle.begin(), idle.end(), answered); }, 30s))
             << std::count_if(idle.begin(), idle.end(), answered) << " of 20 answered";
         ipc::XPCResult snapshot = agent->call("snapshotWithId:reply:", {idObject(desktopID)}, 20s);
         EXPECT_FALSE(snapshot.error) << *snapshot.error;
         EXPECT_TRUE(!snapshot.error && snapshot.arguments.at(0) != nullptr) << "the host's snapshot could not be made";
         std::printf("e2e: descriptors open with 20 idle peers at a limit of 64: %ld\n", static_cast<long>(openDescriptors()));
         EXPECT_LT(openDescriptors(), 64);
         closeAll(idle);
       }},
      // A selector is the peer's own text: it cannot write a line of the peer's choosing, and the
      // count of its repeats is written though no later line comes.
      {"unknown selectors that hold a line break", nullptr,
       [&] {
         const std::string forged = "[com.noctivar:host] fault: FORGED LINE";
         {
           RawPeer peer(socketPath);
           for (int i = 0; i < 20; ++i) EXPECT_EQ(peer.invoke("poke:\n" + forged, ""), "com.noctivar.XPC.UnknownSelector");
         }
         const auto logLines = [&] {
           std::ifstream log(dir / "extension.log");
           std::vector<std::string> lines;
           for (std::string line; std::getline(log, line);) lines.push_back(line);
           return lines;
         };
         // Each request is written or counted, the last ones too.
         const auto accounted = [&] {
           long n = 0;
           for (const std::string& line : logLines()) {
             if (line.find("unknown request poke:") == std::string::npos) continue;
             const auto at = line.rfind(" ... repeated ");
             n += at == std::string::npos ? 1 : std::atol(line.c_str() + at + 14);
           }
           return n;
         };
         if (!std::filesystem::exists("/run/systemd/journal/socket")) { // else the lines go to the journal
           EXPECT_TRUE(waitUntil([&] { return accounted() == 20; })) << accounted() << " of 20 requests in the log";
         }
         for (const std::string& line : logLines()) EXPECT_FALSE(line.starts_with(forged)) << line;
       }},
      {"connections that never speak", nullptr,
       [&] {
         std::vector<int> silent;
         for (int i = 0; i < 10; ++i) silent.push_back(connectSocket(socketPath));
         EXPECT_TRUE(waitUntil([&] { return std::all_of(silent.begin(), silent.end(), closedByPeer); }, 180s))
             << "silent connections stayed open";
         closeAll(silent);
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    killExtension();
    std::filesystem::remove(settings);
    if (c.settingsBeforeStart) c.settingsBeforeStart();
    startExtension();
    if (c.beforeHost) c.beforeHost();
    agent = connect();
    ASSERT_NE(agent, nullptr) << "the extension never listened";
    const auto asked = Clock::now();
    ipc::XPCResult desktop = agent->call("acquireWithId:request:reply:",
                                         {idObject(desktopID), request("WallpaperCreationRequestXPC", 160, 90, false, "active", 1)});
    ASSERT_FALSE(desktop.error) << *desktop.error;
    ASSERT_NE(desktop.arguments.at(0), nullptr);
    const uint32_t context = desktop.arguments[0]->loadIvar<uint32_t>("box").value_or(0);

    // The cold start is the slowest thing a sound extension does, and its length is this machine's
    // pace now: two frames taking four cold starts (20 s at least) after the attack is a stall.
    ASSERT_TRUE(waitForFirstFrame(context)) << "no frame arrived";
    const auto coldStart = std::chrono::duration_cast<std::chrono::milliseconds>(
        framesOf(server->commits(), context).front().arrived - asked);
    const auto stallBudget = std::max<std::chrono::milliseconds>(20s, 4 * coldStart);
    SCOPED_TRACE("cold start " + std::to_string(coldStart.count()) + " ms");

    if (c.settingsBeforeStart) {
      ASSERT_EQ(notifications.post("com.noctivar.settings-changed"), 0);
    }
    if (c.attack) c.attack();

    // Still up, still rendering, still answering the agent, the app and a new client.
    int status = 0;
    ASSERT_EQ(::waitpid(extension, &status, WNOHANG), 0) << "the extension ended, status " << status;
    const size_t before = frameCount(context);
    EXPECT_TRUE(server->waitFor([&](auto& all) { return framesOf(all, context).size() >= before + 2; }, stallBudget))
        << "frames stopped";
    if (c.settingsBeforeStart) {
      // The app's next change still restarts the scene: reading the hostile file held nothing up.
      const std::set<uint32_t> oldSurfaces = surfaceIDs(context);
      std::filesystem::remove(settings);
      writeSignalPalette();
      ASSERT_EQ(notifications.post("com.noctivar.settings-changed"), 0);
      EXPECT_TRUE(waitForNewSurface(context, oldSurfaces, stallBudget)) << "a later settings change was not followed";
    }
    ipc::XPCResult update = agent->call("updateWithId:request:reply:",
                                        {idObject(desktopID), request("WallpaperUpdateRequestXPC", 160, 90, false, "active", 1)});
    EXPECT_FALSE(update.error) << *update.error;
    // Connections the attack left are let go as the extension notices them gone, so a newcomer may
    // be turned away once or twice before its seat is free.
    EXPECT_TRUE(waitUntil(
        [&] {
          auto newcomer = connect(false);
          if (!newcomer) return false;
          ipc::XPCResult models = newcomer->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s);
          return !models.error && !models.arguments.empty() && models.arguments[0] != nullptr;
        },
        30s))
        << "a new client was not served";
  }
}
