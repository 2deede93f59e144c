// foreign_peer: connects to Unix sockets on behalf of a test, so that the peer a server sees (by
// the socket's credentials) runs this program and not the test's. Descriptor 3 is a SOCK_SEQPACKET
// socket: each packet names a socket path; the answer is one packet holding the errno of the
// connect (0) with the connected socket attached. Ends when descriptor 3 is closed.
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main() {
  constexpr int control = 3;
  for (;;) {
    char path[sizeof(sockaddr_un::sun_path)];
    const ssize_t n = ::recv(control, path, sizeof path - 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    path[n] = '\0';
    int error = 0;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path, static_cast<std::size_t>(n) + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      error = errno;
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    iovec iov{&error, sizeof error};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
      mh.msg_control = space;
      mh.msg_controllen = sizeof space;
      cmsghdr* c = CMSG_FIRSTHDR(&mh);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    const bool sent = ::sendmsg(control, &mh, MSG_NOSIGNAL) >= 0;
    if (fd >= 0) ::close(fd);
    if (!sent) return 0;
  }
}
