// A freshly started extension's first window: from spawning noctivar-extension to the first
// surface committed for a 1920x1080 desktop window that a stand-in agent acquires as soon as the
// extension listens (or a second after the spawn), with Mesa's disk shader cache cold (an empty
// folder), warm (filled by a run before the measured ones) or switched off. Run under a D-Bus
// session (dbus-run-session).
//
// NOCTIVAR_BENCH_EXTENSION names another build's noctivar-extension, to compare two builds:
// alternate the two (A B A B) and compare the medians.
#include "RenderServerStub.h"
#include "tests/support/AgentWire.h"

#include "extension/framework/FrameworkContract.h"
#include "platform/ipc/XPCConnection.h"
#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Values.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's own environment, copied into the child's below without the variables the benchmark
// sets itself.
extern char** environ;

using namespace noctivar::platform;
namespace framework = noctivar::extension::framework;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The values are the benchmark's first argument (cold 0, warm 1, disabled 2), so their order must
// match the Args rows.
enum CacheMode { cold, warm, disabled };

// An unset or empty NOCTIVAR_BENCH_EXTENSION falls back to the built EXTENSION_PATH.
const char* extensionPath() {
  const char* other = std::getenv("NOCTIVAR_BENCH_EXTENSION");
  return other && *other ? other : EXTENSION_PATH;
}

ipc::ClassSet everything() { return noctivar::testing::everyAgentClass(); }

objc::Id make(PlistDictionary coded) { return noctivar::testing::makeCoded(std::move(coded)); }

std::shared_ptr<ipc::XPCInterface> agentInterface() {
  std::vector<ipc::XPCMethod> methods;
  methods.push_back({"acquireWithId:request:reply:", 2, std::vector{ipc::ReplyArgument::object, ipc::ReplyArgument::error}});
  auto interface = std::make_shared<ipc::XPCInterface>("WallpaperExtensionXPCProtocol", methods);
  // Both argument positions, 0 and 1, accept every agent class.
  for (std::size_t i = 0; i < 2; ++i) interface->setClasses(everything(), methods[0].selector, i, true);
  return interface;
}

// Durations of one start in seconds; ok is set only once a first surface arrived.
struct Run {
  double spawnToSurface = 0, acquireToSurface = 0, spawnToListening = 0;
  bool ok = false;
};

// One start of the extension in `dir`, up to its first committed surface.
Run startOnce(const fs::path& dir, CacheMode mode, const fs::path& cache, std::chrono::milliseconds acquireAfter = {}) {
  Run run;
  // Empties the shared root so each start begins without files from the previous one.
  fs::remove_all(dir / "shared");
  fs::create_directories(dir / "shared");
  teststub::RenderServerStub server((dir / "render").string());
  std::vector<std::string> env;
  // Drops the caller's NOCTIVAR_, LISTEN_ and MESA_SHADER_CACHE variables so none of them compete
  // with the values pushed below; a caller's MESA_SHADER_CACHE_DISABLE could otherwise turn a warm
  // run into a disabled one.
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (!v.starts_with("NOCTIVAR_") && !v.starts_with("LISTEN_") && !v.starts_with("MESA_SHADER_CACHE")) env.push_back(v);
  }
  env.push_back("NOCTIVAR_EXTENSION_SOCKET=" + (dir / "extension.sock").string());
  env.push_back("NOCTIVAR_RENDER_SERVER=" + server.path());
  env.push_back("NOCTIVAR_SHARED_ROOT=" + (dir / "shared").string());
  // Cold and warm both point the cache at `cache`; they differ only in whether the caller emptied
  // that folder first.
  if (mode == disabled)
    env.push_back("MESA_SHADER_CACHE_DISABLE=true");
  else
    env.push_back("MESA_SHADER_CACHE_DIR=" + cache.string());
  // envp points into env's strings, so env must stay unchanged until the spawn.
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  fs::remove(dir / "extension.sock");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stderr goes to extension.log, truncated on each start; the skip message points
  // there.
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "extension.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const char* path = extensionPath();
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid = -1;
  // Taken just before the spawn, so every duration includes process creation.
  auto spawned = Clock::now();
  // A failed spawn returns a run whose ok is false.
  if (posix_spawn(&pid, path, &actions, nullptr, argv, envp.data()) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);

  std::shared_ptr<ipc::XPCConnection> agent;
  // Retries every millisecond for up to 10 s; a throw from connect, setRemoteObjectInterface or
  // resume drops the connection and tries again.
  for (auto until = Clock::now() + 10s; !agent && Clock::now() < until;) {
    try {
      agent = ipc::XPCConnection::connect((dir / "extension.sock").string());
      agent->setRemoteObjectInterface(agentInterface());
      agent->resume();
    } catch (const std::exception&) {
      agent.reset();
      std::this_thread::sleep_for(1ms);
    }
  }
  if (agent) {
    // With acquireAfter 0 the deadline has already passed, so the acquire goes out at once; with
    // 1000 it waits until one second after the spawn, or not at all if listening took longer.
    std::this_thread::sleep_until(spawned + acquireAfter);
    auto asked = Clock::now();
    // Measured at the acquire, so with a 1000 ms delay it is at least 1 s, not the time the
    // extension took to listen.
    run.spawnToListening = std::chrono::duration<double>(asked - spawned).count();
    objc::Id id = make({{"$class", "WallpaperIDXPC"}, {"identifier", "DE5C7A0B-0000-4000-8000-000000000001"}});
    objc::Id request = make({{"$class", "WallpaperCreationRequestXPC"}, {"isPreview", false}, {"width", 1920.0},
                             {"height", 1080.0}, {"scaleFactor", 1.0}, {"presentationMode", "default"},
                             {"activityState", "active"}, {"directDisplayID", int64_t{1}}});
    ipc::XPCResult reply = agent->call("acquireWithId:request:reply:", {id, request});
    // The render context comes from the "box" ivar of the first reply object; an error, a null
    // object or a missing ivar leaves 0, which skips the wait below.
    uint32_t context = !reply.error && reply.arguments.at(0) ? reply.arguments[0]->loadIvar<uint32_t>("box").value_or(0) : 0;
    Clock::time_point shown{};
    // Scans every commit the stub holds; the first one for this context with non-empty contents
    // sets shown to its arrival time.
    auto firstFrame = [&](const std::vector<teststub::RenderServerStub::Commit>& all) {
      for (const auto& c : all)
        if (c.context == context && !c.contents.empty()) return shown = c.arrived, true;
      return false;
    };
    if (context && server.waitFor(firstFrame, 30s)) {
      run.spawnToSurface = std::chrono::duration<double>(shown - spawned).count();
      run.acquireToSurface = std::chrono::duration<double>(shown - asked).count();
      run.ok = true;
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return run;
}

void StartToFirstSurface(benchmark::State& state) {
  // Static, so the framework is loaded once per process; if loading fails, every case is skipped.
  static bool loaded = dlopen(WALLPAPER_FRAMEWORK_PATH, RTLD_LAZY) != nullptr;
  if (!loaded) return state.SkipWithError("cannot load the stand-in framework");
  const auto mode = CacheMode(state.range(0));
  const auto acquireAfter = std::chrono::milliseconds(state.range(1));
  // Named by pid, so two benchmark processes never share a folder, socket or cache.
  fs::path dir = fs::temp_directory_path() / ("start-bench-" + std::to_string(::getpid()));
  fs::path cache = dir / "mesa-cache";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Warm fills the cache with one unmeasured start before the measured ones.
  if (mode == warm && !startOnce(dir, warm, cache).ok) return state.SkipWithError("the filling run failed");
  Run run;
  for (auto _ : state) {
    if (mode == cold) fs::remove_all(cache);
    run = startOnce(dir, mode, cache, acquireAfter);
    if (!run.ok) {
      state.SkipWithError("no first surface; see the extension's log");
      break;
    }
    // Manual time: each iteration reports spawn to surface, not the loop's own duration.
    state.SetIterationTime(run.spawnToSurface);
  }
  // The counters hold the last run only; with Iterations(1), that is the one run of each
  // repetition.
  state.counters["acquire_to_surface_ms"] = run.acquireToSurface * 1e3;
  state.counters["spawn_to_listening_ms"] = run.spawnToListening * 1e3;
  fs::remove_all(dir);
}
// Six cases (three cache modes by two delays), each run once in each of five repetitions, so
// medians can be compared.
BENCHMARK(StartToFirstSurface)
    ->Name("extension_start/first_surface_1080p/cache")
    ->ArgNames({"cold_warm_off", "acquire_after_ms"})
    ->Args({cold, 0})
    ->Args({warm, 0})
    ->Args({disabled, 0})
    ->Args({cold, 1000})
    ->Args({warm, 1000})
    ->Args({disabled, 1000})
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
