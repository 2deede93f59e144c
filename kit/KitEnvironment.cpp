/*
 * Keeps one process-wide KitEnvironment behind a static mutex and shared pointer: current() builds
 * it lazily from environment variables, setCurrent() replaces it, and ScopedKitEnvironment swaps
 * one in and later restores the prior pointer. Callers get a pointer to a const object, so a
 * snapshot they hold stays unchanged when another one is installed. Version parsing and the path
 * helpers depend only on the environment's own fields.
 */
#include "kit/KitEnvironment.h"

#include "kit/SystemScreens.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace noctivar::kit {
namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const KitEnvironment>& slot() {
  static std::shared_ptr<const KitEnvironment> env;
  return env;
}

std::string variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

} // namespace

std::optional<SystemVersion> SystemVersion::parse(std::string_view text) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (count < 3) {
    auto [next, ec] = std::from_chars(p, end, parts[count]);
    if (ec != std::errc() || parts[count] < 0) return std::nullopt;
    ++count;
    p = next;
    if (p == end) break;
    if (*p != '.') return std::nullopt;
    ++p;
  }
  if (p != end) return std::nullopt;
  return SystemVersion{parts[0], parts[1], parts[2]};
}

// Compares lexicographically: 14.2.0 against (14, 0, 0) ties on major, then minor 2 > 0 returns
// true without looking at patch.
bool SystemVersion::atLeast(int ma, int mi, int pa) const {
  if (major != ma) return major > ma;
  if (minor != mi) return minor > mi;
  return patch >= pa;
}

// Each fallback applies only when the earlier source is empty or invalid, and an unparsable
// version keeps the 15.0.0 default.
KitEnvironment KitEnvironment::fromProcess() {
  KitEnvironment env;
  env.home = variable("NOCTIVAR_KIT_HOME");
  if (env.home.empty()) env.home = variable("HOME");
  if (env.home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) env.home = pw->pw_dir;
  }
  if (std::string root = variable("NOCTIVAR_KIT_ROOT"); !root.empty()) env.systemRoot = root;
  if (auto v = SystemVersion::parse(variable("NOCTIVAR_KIT_SYSTEM_VERSION"))) env.systemVersion = *v;
  env.pluginkitPath = env.systemPath("/usr/bin/pluginkit").string();
  env.killallPath = env.systemPath("/usr/bin/killall").string();
  env.now = [] { return std::chrono::system_clock::now(); };
  env.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  env.hostID = variable("NOCTIVAR_KIT_HOST_ID");
  if (env.hostID.empty() || !platform::Preferences::isValidDomain(env.hostID))
    env.hostID = platform::Preferences::machineHostID();
  // Must run last, because the screens and window server are built from the final home and hostID.
  env.useSystemScreens(true);
  return env;
}

std::shared_ptr<const KitEnvironment> KitEnvironment::current() {
  std::lock_guard<std::mutex> guard(lock());
  if (!slot()) slot() = std::make_shared<const KitEnvironment>(fromProcess());
  return slot();
}

void KitEnvironment::setCurrent(KitEnvironment environment) {
  // The copy is made before locking, so the lock covers only the swap.
  auto env = std::make_shared<const KitEnvironment>(std::move(environment));
  std::lock_guard<std::mutex> guard(lock());
  slot() = std::move(env);
}

void KitEnvironment::useSystemScreens(bool usePlatformScreens) {
  std::filesystem::path folder = home / "Library" / "Application Support" / "com.noctivar.kit";
  screens = std::make_shared<SystemScreens>(folder / "Screens.plist", hostID, usePlatformScreens);
  windowServer = std::make_shared<SystemWindowServer>(folder / "ManagedDisplaySpaces.plist", home, hostID, screens);
}

std::filesystem::path KitEnvironment::systemPath(std::string_view absolute) const {
  // Leading slashes are stripped because joining an absolute path would discard systemRoot: root
  // "/tmp/r" and "/usr/bin/killall" give "/tmp/r/usr/bin/killall".
  std::string_view relative = absolute;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return systemRoot / std::filesystem::path(relative);
}

std::string KitEnvironment::expandTilde(std::string_view path) const {
  if (path == "~") return home.string();
  if (path.substr(0, 2) == "~/") {
    // Trailing slashes are trimmed before appending, so home "/h/" and "~/a" give "/h/a".
    std::string h = home.string();
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h + std::string(path.substr(1));
  }
  return std::string(path);
}

ScopedKitEnvironment::ScopedKitEnvironment(KitEnvironment environment) {
  {
    std::lock_guard<std::mutex> guard(lock());
    previous_ = slot();
  }
  KitEnvironment::setCurrent(std::move(environment));
}

ScopedKitEnvironment::~ScopedKitEnvironment() {
  std::lock_guard<std::mutex> guard(lock());
  // previous_ may be null, in which case the next current() rebuilds the environment from the
  // process.
  slot() = previous_;
}

} // namespace noctivar::kit
