#include "platform/ipc/HostProgram.h"

#include "platform/log/Log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace noctivar::platform::ipc {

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
  HostProgram program = at("/proc/" + std::to_string(pid) + "/exe");
  if (program.known_) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) program.description_.assign(target, static_cast<std::size_t>(n));
  }
  return program;
}

bool HostProgram::runs(pid_t pid) const {
  if (!known_ || pid <= 0) return false;
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

const HostProgram& HostProgram::ofThisProcess() {
  static const HostProgram host = [] {
    const char* named = std::getenv("NOCTIVAR_HOST_PROGRAM");
    HostProgram program;
    std::string source;
    if (named && *named) {
      program = at(named);
      source = "named by NOCTIVAR_HOST_PROGRAM";
    } else if (const pid_t parent = ::getppid(); parent > 1) {
      program = of(parent);
      source = "the program that started the extension (pid " + std::to_string(parent) + ")";
    } else {
      program.description_ = "the extension has no parent";
      source = "the program that started the extension";
    }
    if (program.known_)
      Log::host().info("xpc: the host is " + source + ": " + program.description_);
    else
      Log::host().error("xpc: no host recognised (" + source + ": " + program.description_ +
                        "): every peer is served as an ordinary one");
    return program;
  }();
  return host;
}

} // namespace noctivar::platform::ipc
