#include "platform/process/ProcessRunner.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace noctivar::platform {
namespace {

class FileActions {
public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* get() { return &fa_; }

private:
  posix_spawn_file_actions_t fa_;
};

std::vector<char*> argv(const std::string& executable, const std::vector<std::string>& arguments) {
  std::vector<char*> out;
  out.reserve(arguments.size() + 2);
  out.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& a : arguments) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawns with stdin from /dev/null and stdout+stderr to `outFd` (or /dev/null when -1); no other
// descriptor of ours leaks into the child.
pid_t spawn(const std::string& executable, const std::vector<std::string>& arguments, int outFd) {
  FileActions fa;
  posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(fa.get(), outFd, 1);
    posix_spawn_file_actions_adddup2(fa.get(), outFd, 2);
  } else {
    posix_spawn_file_actions_addopen(fa.get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(fa.get(), 1, 2);
  }
  posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
  auto args = argv(executable, arguments);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, executable.c_str(), fa.get(), nullptr, args.data(), environ);
  if (rc != 0) throw ProcessLaunchError(std::error_code(rc, std::generic_category()), executable);
  return pid;
}

int waitFor(pid_t pid, bool& bySignal) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      bySignal = false;
      return -1;
    }
  }
  if (WIFEXITED(status)) {
    bySignal = false;
    return WEXITSTATUS(status);
  }
  bySignal = true;
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace

ProcessResult ProcessRunner::run(const std::string& executable, const std::vector<std::string>& arguments) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw ProcessLaunchError(std::error_code(errno, std::generic_category()), executable);
  pid_t pid;
  try {
    pid = spawn(executable, arguments, fds[1]);
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);

  ProcessResult result;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  result.exitStatus = waitFor(pid, result.killedBySignal);
  if (result.exitStatus < 0) result.killedBySignal = true; // lost track of the child: not a success
  return result;
}

void ProcessRunner::launch(const std::string& executable, const std::vector<std::string>& arguments) {
  pid_t pid = spawn(executable, arguments, -1);
  std::thread([pid] {
    bool bySignal = false;
    waitFor(pid, bySignal);
  }).detach();
}

} // namespace noctivar::platform
