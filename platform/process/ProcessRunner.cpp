#include "platform/process/ProcessRunner.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Collects the exit of every launched child on one thread for the whole process, so that none is
// left a zombie. The thread is joined when the process ends normally; children still running then
// are left to the system.
class Reaper {
public:
  static Reaper& shared() {
    static Reaper reaper;
    return reaper;
  }

  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { run(); }) {}
  ~Reaper() {
    {
      std::lock_guard g(lock_);
      stopping_ = true;
    }
    signal();
    thread_.join();
    for (const Child& child : children_)
      if (child.fd >= 0) ::close(child.fd);
    if (wake_ >= 0) ::close(wake_);
  }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  void add(pid_t pid) {
    // A descriptor that becomes readable when the child exits; without one (an old kernel), the
    // child is looked at every second.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    {
      std::lock_guard g(lock_);
      children_.push_back({pid, fd});
    }
    signal();
  }

private:
  struct Child {
    pid_t pid;
    int fd;
  };

  void signal() {
    const uint64_t one = 1;
    // A failed write means the counter is full: the thread wakes all the same.
    [[maybe_unused]] ssize_t n = wake_ >= 0 ? ::write(wake_, &one, sizeof one) : 0;
  }

  void run() {
    for (;;) {
      std::vector<pollfd> fds{{wake_, POLLIN, 0}};
      bool unwatched = false;
      {
        std::lock_guard g(lock_);
        if (stopping_) return;
        for (const Child& child : children_) {
          if (child.fd >= 0) fds.push_back({child.fd, POLLIN, 0});
          else unwatched = true;
        }
      }
      // Without a wake-up descriptor the thread cannot be told of new children: it looks each second.
      const int timeoutMs = unwatched || wake_ < 0 ? 1000 : -1;
      if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
        ::poll(nullptr, 0, 1000); // cannot wait on the children: look again in a second
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = wake_ >= 0 ? ::read(wake_, &count, sizeof count) : 0;
      collect();
    }
  }

  // Reaps the children that have exited.
  void collect() {
    std::lock_guard g(lock_);
    std::erase_if(children_, [](const Child& child) {
      int status = 0;
      pid_t r = ::waitpid(child.pid, &status, WNOHANG);
      if (r == 0 || (r < 0 && errno == EINTR)) return false; // still running
      if (child.fd >= 0) ::close(child.fd);
      return true; // reaped, or no longer ours to wait for
    });
  }

  const int wake_;
  std::mutex lock_;
  std::vector<Child> children_;
  bool stopping_ = false;
  std::thread thread_;
};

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
  Reaper::shared().add(spawn(executable, arguments, -1));
}

} // namespace noctivar::platform
