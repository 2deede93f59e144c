// Sockets connected by another program (foreign_peer), for tests and tools whose own program is the
// one the extension takes for its host (they start it): a hostile peer has to run another program
// to be an ordinary peer, as it would in the field. Needs FOREIGN_PEER_PATH (the foreign_peer
// target's file) defined.
#pragma once

#include <cerrno>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace noctivar::testing {

class ForeignPeer {
public:
  // The one of this process, started on first use; it ends with the process.
  static ForeignPeer& shared() {
    static ForeignPeer peer;
    return peer;
  }

  // A socket connected to `path` by the foreign program; -1 (errno set) when it could not connect.
  int connect(const std::string& path) {
    std::lock_guard g(lock_);
    if (control_ < 0) return errno = ECHILD, -1;
    if (::send(control_, path.data(), path.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(path.size())) return -1;
    int error = 0;
    iovec iov{&error, sizeof error};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
    mh.msg_control = space;
    mh.msg_controllen = sizeof space;
    if (::recvmsg(control_, &mh, MSG_CMSG_CLOEXEC) <= 0) return -1;
    int fd = -1;
    if (cmsghdr* c = CMSG_FIRSTHDR(&mh); c && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    if (fd < 0) errno = error ? error : EPROTO;
    return fd;
  }

  pid_t pid() const { return pid_; }

  // A peer process of its own, for a caller whose connects must not wait behind the shared one's.
  ForeignPeer() : ForeignPeer(FOREIGN_PEER_PATH) {}
  // The same, of the program at `program` (a copy of foreign_peer's).
  explicit ForeignPeer(const std::string& program) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    // Its end goes to descriptor 3 through dup2, which must not find it there already.
    int theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    ::close(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, 3);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) == 0) control_ = pair[0];
    else ::close(pair[0]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
  }
  ForeignPeer(const ForeignPeer&) = delete;
  ForeignPeer& operator=(const ForeignPeer&) = delete;

  ~ForeignPeer() {
    if (control_ >= 0) ::close(control_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

private:
  std::mutex lock_;
  int control_ = -1;
  pid_t pid_ = -1;
};

// connectRaw's counterpart: throws when it cannot connect.
inline int connectForeign(const std::string& path) {
  const int fd = ForeignPeer::shared().connect(path);
  if (fd < 0) throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
  return fd;
}

} // namespace noctivar::testing
