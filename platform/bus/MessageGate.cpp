#include "platform/bus/MessageGate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace noctivar::platform {

namespace {

// Large enough that a message passes in few reads, small enough to be nothing next to the limit.
constexpr std::size_t chunkBytes = 64u << 10;
// The most descriptors one read can bring (the kernel's limit per message).
constexpr std::size_t maxDescriptorsPerRead = 253;
// The smallest well-formed message: a header and one header field (a method return's serial).
constexpr std::uint64_t minMessageBytes = 24;

std::uint32_t read32(const std::uint8_t* p, bool little) {
  return little ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24)
                : (std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24);
}

} // namespace

MessageGate::MessageGate(int socket, std::size_t maxMessageBytes) : socket_(socket), max_(maxMessageBytes) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
    throw std::system_error(errno, std::generic_category(), "socketpair");
  input_ = pair[0];
  relay_ = pair[1];
}

MessageGate::~MessageGate() {
  for (int fd : fds_) ::close(fd);
  if (relay_ >= 0) ::close(relay_);
}

std::optional<std::uint64_t> MessageGate::announcedSize(const std::uint8_t (&header)[16]) {
  if (header[0] != 'l' && header[0] != 'B') return std::nullopt;
  if (header[3] != 1) return std::nullopt; // the protocol version
  const bool little = header[0] == 'l';
  const std::uint64_t body = read32(header + 4, little);
  const std::uint64_t fields = read32(header + 12, little);
  return 16 + ((fields + 7) & ~std::uint64_t(7)) + body;
}

short MessageGate::socketEvents() const { return ended_ || !out_.empty() ? 0 : POLLIN; }
short MessageGate::relayEvents() const { return out_.empty() ? 0 : POLLOUT; }

bool MessageGate::refuse(std::string why) {
  refusal_ = std::move(why);
  return false;
}

// Passes on what is held; false while the relay is full.
bool MessageGate::flush() {
  while (sent_ < out_.size()) {
    iovec iov{out_.data() + sent_, out_.size() - sent_};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    std::vector<std::uint8_t> control;
    if (!fds_.empty()) {
      control.resize(CMSG_SPACE(sizeof(int) * fds_.size()));
      mh.msg_control = control.data();
      mh.msg_controllen = control.size();
      cmsghdr* c = CMSG_FIRSTHDR(&mh);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * fds_.size());
      std::memcpy(CMSG_DATA(c), fds_.data(), sizeof(int) * fds_.size());
    }
    const ssize_t n = ::sendmsg(relay_, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return false;
      // sd-bus closed its end: it ends the connection itself.
      out_.clear();
      sent_ = 0;
      break;
    }
    for (int fd : fds_) ::close(fd); // the receiver has its own copies now
    fds_.clear();
    sent_ += static_cast<std::size_t>(n);
  }
  out_.clear();
  sent_ = 0;
  return true;
}

void MessageGate::take(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size && refusal_.empty()) {
    switch (phase_) {
    case Phase::authentication: {
      // A NUL byte, then lines ending in CR LF; the line "BEGIN" ends them.
      const std::uint8_t c = data[i++];
      out_.push_back(c);
      if (++authenticationBytes_ == 1) break;
      if (c == '\n' && !line_.empty() && line_.back() == '\r') {
        const bool begin = line_ == "BEGIN\r";
        line_.clear();
        if (begin) phase_ = Phase::header;
      } else if (line_.size() < 8) {
        line_.push_back(static_cast<char>(c));
      } else {
        line_.back() = static_cast<char>(c); // a long line: only its last byte still matters
      }
      break;
    }
    case Phase::header: {
      const std::size_t n = std::min(sizeof header_ - headerBytes_, size - i);
      std::memcpy(header_ + headerBytes_, data + i, n);
      headerBytes_ += n;
      i += n;
      if (headerBytes_ < sizeof header_) break;
      const auto announced = announcedSize(header_);
      if (!announced || *announced < minMessageBytes)
        return void(refuse("closed a connection that sent a malformed message header"));
      if (*announced > max_)
        return void(refuse("closed a connection that announced a message of " + std::to_string(*announced) +
                           " bytes (at most " + std::to_string(max_) + " are taken)"));
      out_.insert(out_.end(), header_, header_ + sizeof header_);
      headerBytes_ = 0;
      remaining_ = *announced - sizeof header_;
      phase_ = Phase::body;
      break;
    }
    case Phase::body: {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size - i));
      out_.insert(out_.end(), data + i, data + i + n);
      i += n;
      remaining_ -= n;
      if (remaining_ == 0) phase_ = Phase::header;
      break;
    }
    }
  }
}

MessageGate::Step MessageGate::pump() {
  bool moved = false;
  // Bounded work per call, so that one busy peer cannot hold the loop.
  for (int round = 0; round < 64; ++round) {
    if (!flush()) break;
    if (ended_) break;
    // Never past the end of the message being read, so descriptors stay with their message.
    std::size_t want = chunkBytes;
    if (phase_ == Phase::header) want = sizeof header_ - headerBytes_;
    else if (phase_ == Phase::body) want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, chunkBytes));
    std::uint8_t buffer[chunkBytes];
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(int) * maxDescriptorsPerRead)];
    iovec iov{buffer, want};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket_, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t k = 0; k < count; ++k) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof fd);
        fds_.push_back(fd);
      }
    }
    if (n <= 0) {
      // The peer closed its side (or failed): sd-bus sees the end once it has read the rest.
      ended_ = true;
      ::shutdown(relay_, SHUT_WR);
      moved = true;
      break;
    }
    take(buffer, static_cast<std::size_t>(n));
    if (!refusal_.empty()) return Step::refused;
    moved = true;
  }
  return moved ? Step::moved : Step::waiting;
}

} // namespace noctivar::platform
