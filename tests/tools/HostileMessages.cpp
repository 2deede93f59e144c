// Memory and log of the extension while hostile peers send huge messages: starts
// noctivar-extension, hosts one small window as a stand-in agent (so that the extension does not
// exit for idle when the peers leave), then lets N peers at once each send one request whose
// selector is S MB (sd-bus takes messages up to 128 MB). Reports the extension's peak resident
// memory (VmHWM), the size of its log, what each peer got back, and whether the agent is still
// served. Not part of the suite: a measurement, run under a D-Bus session (dbus-run-session).
//
// Usage: hostile_messages [peers=4] [megabytes=120]
// NOCTIVAR_BENCH_EXTENSION names another build's noctivar-extension, to compare two builds: alternate
// them (A B A B) and compare the figures.
#include "RenderServerStub.h"
#include "ToolStart.h"
#include "tests/support/AgentWire.h"

#include "extension/framework/FrameworkContract.h"
#include "platform/ipc/XPCConnection.h"
#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Values.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace noctivar::platform;
namespace framework = noctivar::extension::framework;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

ipc::ClassSet everything() { return noctivar::testing::everyAgentClass(); }

objc::Id make(PlistDictionary coded) { return noctivar::testing::makeCoded(std::move(coded)); }

std::shared_ptr<ipc::XPCInterface> agentInterface() {
  std::vector<ipc::XPCMethod> methods;
  methods.push_back({"acquireWithId:request:reply:", 2, std::vector{ipc::ReplyArgument::object, ipc::ReplyArgument::error}});
  methods.push_back({"provideSettingsViewModelsWithContentTypes:reply:", 1, std::vector{ipc::ReplyArgument::object, ipc::ReplyArgument::error}});
  auto interface = std::make_shared<ipc::XPCInterface>("WallpaperExtensionXPCProtocol", methods);
  for (const auto& m : methods)
    for (std::size_t i = 0; i < m.reply->size(); ++i) interface->setClasses(everything(), m.selector, i, true);
  return interface;
}

// A field of /proc/PID/status in kB.
long statusKB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// One peer: connects by hand and sends one request with a selector of `bytes` bytes.
std::string sendHugeSelector(const std::string& socketPath, std::size_t bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::copy(socketPath.begin(), socketPath.end(), addr.sun_path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "cannot connect";
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, fd, fd) < 0 || sd_bus_start(bus) < 0) return "cannot start";
  std::string selector(bytes, 's');
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus, &m, nullptr, ipc::kXPCObjectPath, ipc::kXPCInterfaceName, "Invoke");
  if (r >= 0) r = sd_bus_message_append_basic(m, 's', selector.c_str());
  selector = {};
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', "", 0);
  if (r >= 0) r = sd_bus_message_append(m, "ah", 0);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  if (r >= 0) r = sd_bus_call(bus, m, 120'000'000, &error, &reply);
  std::string what = r >= 0 ? "a reply" : error.name ? std::string(error.name) + ": " + (error.message ? error.message : "")
                                                     : std::string("closed: ") + std::strerror(-r);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  sd_bus_flush_close_unref(bus);
  return what;
}

} // namespace

int main(int argc, char** argv) {
  const int peers = argc > 1 ? std::atoi(argv[1]) : 4;
  const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 120;
  if (!noctivar::tools::startTool()) return 1;
  const char* other = std::getenv("NOCTIVAR_BENCH_EXTENSION");
  const char* path = other && *other ? other : EXTENSION_PATH;
  fs::path dir = fs::temp_directory_path() / ("hostile-messages-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "shared");
  teststub::RenderServerStub server((dir / "render").string());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (!v.starts_with("NOCTIVAR_") && !v.starts_with("LISTEN_")) env.push_back(v);
  }
  const std::string socketPath = (dir / "extension.sock").string();
  env.push_back("NOCTIVAR_EXTENSION_SOCKET=" + socketPath);
  env.push_back("NOCTIVAR_RENDER_SERVER=" + server.path());
  env.push_back("NOCTIVAR_SHARED_ROOT=" + (dir / "shared").string());
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const fs::path logPath = dir / "extension.log";
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* args[] = {const_cast<char*>(path), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path, &actions, nullptr, args, envp.data()) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);

  // The agent hosts one window for the whole run.
  std::shared_ptr<ipc::XPCConnection> agent;
  for (auto until = Clock::now() + 10s; !agent && Clock::now() < until;) {
    try {
      agent = ipc::XPCConnection::connect(socketPath);
      agent->setRemoteObjectInterface(agentInterface());
      agent->resume();
    } catch (const std::exception&) {
      agent.reset();
      std::this_thread::sleep_for(5ms);
    }
  }
  bool hosting = false;
  if (agent) {
    objc::Id id = make({{"$class", "WallpaperIDXPC"}, {"identifier", "DE5C7A0B-0000-4000-8000-000000000001"}});
    objc::Id request = make({{"$class", "WallpaperCreationRequestXPC"}, {"isPreview", false}, {"width", 160.0},
                             {"height", 90.0}, {"scaleFactor", 1.0}, {"presentationMode", "default"},
                             {"activityState", "active"}, {"directDisplayID", int64_t{1}}});
    ipc::XPCResult reply = agent->call("acquireWithId:request:reply:", {id, request});
    hosting = !reply.error && reply.arguments.at(0);
  }
  if (!hosting) {
    std::fprintf(stderr, "the agent could not host a window; see %s\n", logPath.c_str());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return 1;
  }
  std::this_thread::sleep_for(500ms); // the renderer is up
  const long before = statusKB(pid, "VmHWM:");
  const long logBefore = static_cast<long>(fs::file_size(logPath));

  const auto started = Clock::now();
  std::vector<std::string> outcomes(static_cast<std::size_t>(peers));
  std::vector<std::thread> threads;
  for (int i = 0; i < peers; ++i)
    threads.emplace_back([&, i] { outcomes[static_cast<std::size_t>(i)] = sendHugeSelector(socketPath, megabytes << 20); });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::this_thread::sleep_for(1s);

  int status = 0;
  const bool alive = ::waitpid(pid, &status, WNOHANG) == 0;
  const long peak = alive ? statusKB(pid, "VmHWM:") : -1;
  const long rss = alive ? statusKB(pid, "VmRSS:") : -1;
  ipc::XPCResult served = alive ? agent->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s)
                                : ipc::XPCResult{{}, std::string("the extension ended")};
  const long logAfter = static_cast<long>(fs::file_size(logPath));

  std::printf("extension: %s\n", path);
  std::printf("%d peers x %zu MB selector: done in %.1f s\n", peers, megabytes, seconds);
  for (int i = 0; i < peers; ++i) std::printf("  peer %d: %.200s\n", i, outcomes[static_cast<std::size_t>(i)].c_str());
  std::printf("peak RSS (VmHWM): %.1f MB (%.1f MB before the peers); RSS after: %.1f MB\n", peak / 1024.0,
              before / 1024.0, rss / 1024.0);
  std::printf("log: %ld bytes written by the attack (%ld in all)\n", logAfter - logBefore, logAfter);
  std::printf("agent still served: %s\n", served.error ? served.error->c_str() : "yes");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  agent.reset();
  fs::remove_all(dir);
  return 0;
}
