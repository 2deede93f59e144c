#include "platform/ipc/HostProgram.h"

#include "platform/log/Log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace noctivar::platform::ipc {

namespace {

std::string procPath(pid_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// "python3.11" -> "python", "guile-3.0" -> "guile": the family a versioned name belongs to.
std::string_view family(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.' || name.back() == '-'))
    name.remove_suffix(1);
  return name;
}

template <std::size_t N>
bool among(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// "shell", "launcher", ...; "program" for any other.
const char* nameOf(HostProgram::Kind kind) {
  switch (kind) {
  case HostProgram::Kind::shell: return "shell";
  case HostProgram::Kind::launcher: return "launcher";
  case HostProgram::Kind::interpreter: return "interpreter";
  case HostProgram::Kind::serviceManager: return "service manager";
  case HostProgram::Kind::program: break;
  }
  return "program";
}

} // namespace

HostProgram::Kind HostProgram::kindOf(std::string_view path) {
  // Programs that run a program given to them and are no host of their own.
  static constexpr std::array<std::string_view, 16> shells{"sh",   "ash", "dash", "bash", "rbash", "zsh", "ksh",  "mksh",
                                                           "pdksh", "fish", "tcsh", "csh", "yash", "posh", "busybox", "elvish"};
  static constexpr std::array<std::string_view, 20> launchers{
      "timeout", "nohup",   "setsid", "env",     "nice",   "ionice",     "chrt",          "taskset",     "stdbuf", "flock",
      "time",    "xargs",   "prlimit", "setpriv", "unshare", "nsenter",   "dbus-run-session", "dbus-launch", "strace", "ltrace"};
  // Programs that run whatever script they are given: every process of theirs would be the host.
  static constexpr std::array<std::string_view, 25> interpreters{
      "python", "pypy",  "perl",   "ruby",  "node",    "nodejs", "deno",     "bun",   "lua",   "luajit", "php",    "tclsh", "wish",
      "expect", "java",  "guile",  "racket", "Rscript", "R",     "julia",    "beam.smp", "mono", "dotnet", "gawk",   "mawk"};
  // A message bus that activates a service starts it for whoever sends to it: no peer runs the bus.
  static constexpr std::array<std::string_view, 13> serviceManagers{
      "systemd",  "init",        "upstart",     "runit",       "runsv", "runsvdir", "s6-svscan", "s6-supervise", "supervise",
      "tini",     "dbus-daemon", "dbus-broker", "dbus-broker-launch"};
  const std::string_view name = family(path);
  if (among(name, shells)) return Kind::shell;
  if (among(name, launchers)) return Kind::launcher;
  if (among(name, interpreters)) return Kind::interpreter;
  if (among(name, serviceManagers)) return Kind::serviceManager;
  return Kind::program;
}

HostProgram HostProgram::at(const std::string& path) {
  HostProgram program;
  std::error_code error;
  const auto canonical = std::filesystem::canonical(path, error);
  if (error) {
    program.description_ = path + " cannot be read: " + error.message();
    return program;
  }
  if (!std::filesystem::is_regular_file(canonical, error)) {
    program.description_ = path + " is no program file";
    return program;
  }
  program.named_ = true;
  program.path_ = canonical.string();
  program.description_ = program.path_ == path ? path : path + " (" + program.path_ + ")";
  return program;
}

HostProgram HostProgram::of(pid_t pid) {
  HostProgram program;
  if (pid <= 0) return program;
  program.path_ = pathOf(pid);
  program.description_ = program.known() ? program.path_ : procPath(pid, "exe") + " cannot be read: " + std::strerror(errno);
  return program;
}

std::string HostProgram::pathOf(pid_t pid) {
  if (pid <= 0) return {};
  const std::string exe = procPath(pid, "exe");
  char target[4096];
  const ssize_t n = ::readlink(exe.c_str(), target, sizeof target);
  if (n == static_cast<ssize_t>(sizeof target)) errno = ENAMETOOLONG;
  if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) return {};
  std::string path(target, static_cast<std::size_t>(n));
  // The kernel marks a file no longer linked so; a file that is named so is still linked.
  constexpr std::string_view deleted = " (deleted)";
  struct stat st {};
  if (path.ends_with(deleted) && ::stat(exe.c_str(), &st) == 0 && st.st_nlink == 0) path.resize(path.size() - deleted.size());
  return path;
}

pid_t HostProgram::parentOf(pid_t pid) {
  std::ifstream in(procPath(pid, "stat"));
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  // "PID (NAME) STATE PPID ...": the name may hold blanks and parentheses, the last ')' ends it.
  const auto end = stat.rfind(')');
  if (end == std::string::npos || end + 4 >= stat.size()) return 0;
  return static_cast<pid_t>(std::atol(stat.c_str() + end + 4));
}

HostProgram HostProgram::startedBy(pid_t parent) {
  // The shells and launchers passed so far, from the one nearest the extension up.
  std::string passed;
  auto through = [&] { return passed.empty() ? std::string() : " through " + passed; };
  HostProgram none;
  pid_t pid = parent;
  for (int starters = 0;; ++starters) {
    if (pid <= 0) {
      none.description_ = "the parent of a process that started the extension" + through() + " cannot be read";
      return none;
    }
    HostProgram here = of(pid);
    const std::string where = here.description_ + " (pid " + std::to_string(pid) + ")";
    if (pid == 1) {
      // Its program is often unreadable to others; that it is process 1 says enough.
      none.description_ = "the extension was started" + through() + " by process 1, the service manager" +
                          (here.known() ? " " + here.path_ : std::string());
      return none;
    }
    if (!here.known()) {
      none.description_ = "the program of process " + std::to_string(pid) + ", which started the extension" + through() +
                          ", cannot be read: " + here.description_;
      return none;
    }
    const Kind kind = kindOf(here.path_);
    switch (kind) {
    case Kind::program:
      here.description_ = where + ", which started the extension" + through();
      return here;
    case Kind::interpreter:
      none.description_ = "the extension was started" + through() + " by the interpreter " + where +
                          ", and every process of an interpreter would be the host";
      return none;
    case Kind::serviceManager:
      none.description_ = "the extension was started" + through() + " by the service manager " + where;
      return none;
    case Kind::shell:
    case Kind::launcher:
      if (starters == maxStarters) {
        none.description_ = "the extension was started through more than " + std::to_string(maxStarters) +
                            " shells and launchers";
        return none;
      }
      passed += (passed.empty() ? "the " : ", the ") + std::string(nameOf(kind)) + " " + where;
      pid = parentOf(pid);
      break;
    }
  }
}

const HostProgram& HostProgram::ofThisProcess() {
  static const HostProgram host = [] {
    const char* named = std::getenv("NOCTIVAR_HOST_PROGRAM");
    HostProgram program;
    if (named && *named) {
      program = at(named);
      if (program.known()) {
        const Kind kind = kindOf(program.path_);
        program.description_ += ", named by NOCTIVAR_HOST_PROGRAM";
        if (kind != Kind::program)
          program.description_ += std::string(": ") + (kind == Kind::interpreter ? "an " : "a ") + nameOf(kind) +
                                  ", so every process of it is the host";
      } else {
        program.description_ += " (named by NOCTIVAR_HOST_PROGRAM)";
      }
    } else {
      program = startedBy(::getppid());
    }
    // At the default level: whose windows are served as the host's is what an operator needs to
    // know first, and a program found may never connect (a bus or session manager that started
    // the extension), so finding it is not said as success.
    if (program.named())
      Log::host().notice("xpc: the host is " + program.description_);
    else if (program.known())
      Log::host().notice("xpc: found " + program.description_ +
                         "; it is taken for the host once a process of it connects, and until then every peer's windows are "
                         "served as the host's (to name the host, set NOCTIVAR_HOST_PROGRAM=PATH)");
    else
      Log::host().notice("xpc: no host known (" + program.description_ +
                         "): every peer's windows are served as the host's; to name the host, set NOCTIVAR_HOST_PROGRAM=PATH");
    return program;
  }();
  return host;
}

} // namespace noctivar::platform::ipc
