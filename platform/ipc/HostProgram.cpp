#include "platform/ipc/HostProgram.h"

#include "platform/log/Log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
  static constexpr std::array<std::string_view, 10> serviceManagers{
      "systemd", "init", "upstart", "runit", "runsv", "runsvdir", "s6-svscan", "s6-supervise", "supervise", "tini"};
  const std::string_view name = family(path);
  if (among(name, shells)) return Kind::shell;
  if (among(name, launchers)) return Kind::launcher;
  if (among(name, interpreters)) return Kind::interpreter;
  if (among(name, serviceManagers)) return Kind::serviceManager;
  return Kind::program;
}

HostProgram HostProgram::at(const std::string& path) {
  HostProgram program;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    program.description_ = path + " cannot be read: " + std::strerror(errno);
    return program;
  }
  if (!S_ISREG(st.st_mode)) {
    program.description_ = path + " is no program file";
    return program;
  }
  program.known_ = true;
  program.device_ = st.st_dev;
  program.inode_ = st.st_ino;
  program.description_ = path;
  return program;
}

HostProgram HostProgram::of(pid_t pid) {
  if (pid <= 0) return HostProgram();
  HostProgram program = at(procPath(pid, "exe"));
  if (program.known_) {
    char target[4096];
    const ssize_t n = ::readlink(procPath(pid, "exe").c_str(), target, sizeof target - 1);
    if (n > 0) program.description_.assign(target, static_cast<std::size_t>(n));
  }
  return program;
}

std::string HostProgram::pathOf(pid_t pid) {
  if (pid <= 0) return {};
  const std::string exe = procPath(pid, "exe");
  char target[4096];
  const ssize_t n = ::readlink(exe.c_str(), target, sizeof target);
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
                          (here.known_ ? " " + here.description_ : std::string());
      return none;
    }
    if (!here.known_) {
      none.description_ = "the program of process " + std::to_string(pid) + ", which started the extension" + through() +
                          ", cannot be read: " + here.description_;
      return none;
    }
    const Kind kind = kindOf(here.description_);
    switch (kind) {
    case Kind::program:
      here.description_ = where + ", which started the extension" + through();
      if (!passed.empty()) here.description_ += " (NOCTIVAR_HOST_PROGRAM names another)";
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

bool HostProgram::runs(pid_t pid) const {
  if (!known_ || pid <= 0) return false;
  struct stat st {};
  return ::stat(procPath(pid, "exe").c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

const HostProgram& HostProgram::ofThisProcess() {
  static const HostProgram host = [] {
    const char* named = std::getenv("NOCTIVAR_HOST_PROGRAM");
    HostProgram program;
    if (named && *named) {
      program = at(named);
      if (program.known_) {
        const Kind kind = kindOf(program.description_);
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
    // At the default level: who gets the host's share is what an operator needs to know first.
    if (program.known_)
      Log::host().notice("xpc: the host is " + program.description_);
    else
      Log::host().error("xpc: no host recognised (" + program.description_ +
                        "): every peer is served as an ordinary one; to name the host, set NOCTIVAR_HOST_PROGRAM to its program");
    return program;
  }();
  return host;
}

} // namespace noctivar::platform::ipc
