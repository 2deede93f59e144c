#include "app/QuitSignals.h"

#include "platform/fs/AtomicFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <vector>
#include <pthread.h>
#include <thread>

namespace noctivar::app {

void QuitSignals::install(MainScheduler& scheduler, std::function<void()> quit) {
  static std::once_flag once;
  std::call_once(once, [&] {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      // One the process was started with ignored (a background job of a script, nohup) stays so:
      // a blocked signal would be waited for however it is handled.
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&set, signal);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Detached: it waits for signals as long as the process lives, and nothing could join it.
    std::thread([set, &scheduler, quit = std::move(quit)] {
      for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) scheduler.schedule(0, quit);
      }
    }).detach();
  });
}

} // namespace noctivar::app

namespace noctivar::app::ModeSignals {

namespace {

// Every signal whose default action ends the process and that a handler can catch. The signals of
// a fault (SIGSEGV, SIGBUS, ...) are left to their default: the next run removes what they leave.
std::vector<int> endingSignals() {
  std::vector<int> signals{SIGTERM, SIGINT,    SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM,
                           SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}

sigset_t endingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : endingSignals()) sigaddset(&set, s);
  return set;
}

// What the handler may read: set before `armed`.
char armedFile[PATH_MAX];
volatile std::sig_atomic_t armed = 0;

extern "C" void removeArmedFileAndExit(int signal) {
  if (armed) ::unlink(armedFile);
  ::_exit(128 + signal);
}

struct Previous {
  int signal;
  struct sigaction action;
};
std::vector<Previous> previousActions;

} // namespace

void ignoreBrokenPipeAndFileSize() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

RemoveOnQuit::RemoveOnQuit() {
  struct sigaction action {};
  action.sa_handler = removeArmedFileAndExit;
  action.sa_mask = endingSet(); // one handler at a time
  previousActions.clear();
  for (int s : endingSignals()) {
    Previous p{s, {}};
    // A signal the process was started with ignored (a background job of a script, nohup) was
    // meant not to end it: it stays ignored.
    if (::sigaction(s, nullptr, &p.action) != 0 || p.action.sa_handler == SIG_IGN) continue;
    if (::sigaction(s, &action, nullptr) == 0) previousActions.push_back(p);
  }
}

RemoveOnQuit::~RemoveOnQuit() {
  armed = 0;
  for (const auto& p : previousActions) ::sigaction(p.signal, &p.action, nullptr);
  previousActions.clear();
}

void RemoveOnQuit::arm(const std::filesystem::path& file) {
  armed = 0;
  if (file.native().size() >= sizeof armedFile) return;
  std::memcpy(armedFile, file.c_str(), file.native().size() + 1);
  armed = 1;
}

void RemoveOnQuit::disarm() { armed = 0; }

DeferQuit::DeferQuit() {
  sigset_t set = endingSet();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

DeferQuit::~DeferQuit() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

std::string temporaryPattern(const std::filesystem::path& target) {
  std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  return (folder / (platform::temporaryStem(target) + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX")).string();
}

int removeStaleTemporaries(const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = platform::temporaryStem(target) + ".tmp-";
  auto isRandom = [](std::string_view text) {
    return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
  };
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  int removed = 0;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    bool stale = false;
    if (isRandom(rest)) {
      // An atomic write's: no process named, so only one left alone for an hour is taken as stale.
      auto modified = fs::last_write_time(entry.path(), ec);
      stale = !ec && now - modified > std::chrono::hours(1);
    } else if (size_t dash = rest.find('-'); dash != std::string_view::npos && isRandom(rest.substr(dash + 1))) {
      pid_t pid = 0;
      auto digits = rest.substr(0, dash);
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
      stale = error == std::errc() && end == digits.data() + digits.size() && pid > 0 && pid != ::getpid() &&
              ::kill(pid, 0) != 0 && errno == ESRCH;
    }
    if (!stale || !entry.is_regular_file(ec)) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

} // namespace noctivar::app::ModeSignals
