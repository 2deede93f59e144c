// What one live wallpaper costs the extension: starts a real noctivar-extension playing one scene,
// acquires one window of 1920x1080 points at scale 1 as the wallpaper agent does, lets it run, then
// measures over a window of seconds the frames presented, the process's CPU per frame, and its
// resident memory (total, and anonymous / file / shared from /proc/PID/smaps_rollup).
//
//   wallpaper_load [--scene ID] [--seconds N] [--settle S] [--rounds R] [--extension PATH] [--smaps FILE]
//
// --extension runs another build of the extension (to compare two builds, interleaved); --smaps
// keeps the last round's /proc/PID/smaps.
// Pin it (taskset) and set LP_NUM_THREADS as for the benchmarks; the extension inherits both.
// Prints one line per round and the medians. Not part of the suite.
#include "RenderServerStub.h"
#include "ToolStart.h"
#include "tests/support/AgentWire.h"

#include "platform/ipc/XPCConnection.h"
#include "platform/objc/Values.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace noctivar::platform;
using namespace std::chrono_literals;

namespace {

objc::Id creation() { return noctivar::testing::windowRequest(1920, 1080, 1, 1); }

std::shared_ptr<ipc::XPCConnection> connectTo(const std::string& socket) {
  auto c = ipc::XPCConnection::connect(socket);
  c->setRemoteObjectInterface(noctivar::testing::agentInterface());
  c->resume();
  return c;
}

// CPU seconds (user and system, every thread) and minor page faults of the process so far.
std::pair<double, double> cpuAndFaults(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return {0, 0};
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0, faults = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 10) faults = std::stod(field);
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return {(utime + stime) / double(::sysconf(_SC_CLK_TCK)), faults};
}

// Kilobytes of the keys of smaps_rollup (Rss, Anonymous, Shared_Clean, ...).
std::map<std::string, double> rollup(pid_t pid) {
  std::map<std::string, double> kb;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos || line.find("kB") == std::string::npos) continue;
    kb[line.substr(0, colon)] = std::strtod(line.c_str() + colon + 1, nullptr);
  }
  return kb;
}

struct Round {
  double fps = 0, cpuPercent = 0, cpuMsPerFrame = 0, rssMb = 0, anonMb = 0, fileMb = 0, shmemMb = 0;
  double faultsPerFrame = 0;
};

std::string extensionPath = EXTENSION_PATH, smapsFile;

Round round(const std::string& scene, double settle, double seconds, const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "shared");
  std::ofstream(dir / "shared" / "settings.json") << "{\"selectedSceneID\": \"" << scene << "\"}";
  teststub::RenderServerStub server((dir / "render").string());
  const std::string socket = (dir / "extension.sock").string();
  std::vector<std::string> env = noctivar::testing::extensionEnvironment(dir, socket, server.path());
  std::vector<char*> argv{extensionPath.data(), nullptr}, envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (dir / "extension.log").string();
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  posix_spawn(&pid, extensionPath.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Round r;
  if (pid < 0) return r;
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  auto c = connectTo(socket);
  auto reply = c->call("acquireWithId:request:reply:",
                       {noctivar::testing::wallpaperID("5107A0B0-0000-4000-8000-000000000001"), creation()}, 20s);
  if (!reply.error) {
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const size_t frames0 = server.commits().size();
    const auto [cpu0, faults0] = cpuAndFaults(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const size_t frames = server.commits().size() - frames0;
    const auto [cpu1, faults1] = cpuAndFaults(pid);
    const double cpu = cpu1 - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto kb = rollup(pid);
    if (!smapsFile.empty()) // a /proc file reports no size: read it through
      std::ofstream(smapsFile) << std::ifstream("/proc/" + std::to_string(pid) + "/smaps").rdbuf();
    r = {double(frames) / wall, 100 * cpu / wall, frames ? 1e3 * cpu / double(frames) : 0, kb["Rss"] / 1024,
         kb["Anonymous"] / 1024, (kb["Rss"] - kb["Anonymous"] - kb["Pss_Shmem"]) / 1024, kb["Pss_Shmem"] / 1024,
         frames ? (faults1 - faults0) / double(frames) : 0};
  } else {
    std::fprintf(stderr, "acquire failed: %s\n", reply.error->c_str());
  }
  c.reset();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  if (!noctivar::tools::startTool()) return 1;
  std::string scene = "station-clock";
  double seconds = 10, settle = 4;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--scene") scene = argv[i + 1];
    else if (a == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (a == "--settle") settle = std::atof(argv[i + 1]);
    else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (a == "--extension") extensionPath = argv[i + 1];
    else if (a == "--smaps") smapsFile = argv[i + 1];
  }
  const auto dir = std::filesystem::temp_directory_path() / ("wallpaper-load-" + std::to_string(::getpid()));
  std::vector<double> fps, cpu, perFrame, rss;
  for (int i = 0; i < rounds; ++i) {
    Round r = round(scene, settle, seconds, dir);
    std::printf("%s round %d: %.1f fps, %.1f %% of a core, %.2f ms CPU a frame, %.0f page faults a frame, rss %.1f MB "
                "(anon %.1f, file %.1f, shmem %.1f)\n",
                scene.c_str(), i + 1, r.fps, r.cpuPercent, r.cpuMsPerFrame, r.faultsPerFrame, r.rssMb, r.anonMb,
                r.fileMb, r.shmemMb);
    std::fflush(stdout);
    fps.push_back(r.fps), cpu.push_back(r.cpuPercent), perFrame.push_back(r.cpuMsPerFrame), rss.push_back(r.rssMb);
  }
  std::printf("%s median: %.1f fps, %.1f %% of a core, %.2f ms CPU a frame, rss %.1f MB\n", scene.c_str(), median(fps),
              median(cpu), median(perFrame), median(rss));
  std::filesystem::remove_all(dir);
  return 0;
}
