#include "platform/bus/MessageGate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
// Far longer than any authentication line; sd-bus itself takes no more than 64 KB of them.
constexpr std::size_t maxLineBytes = 16u << 10;
// How often a gate that waits for the peer, or sd-bus, to read what it was sent looks again.
constexpr int behindRecheckMs = 20;
// Message types and the flag of a call that wants no reply.
constexpr std::uint8_t methodCall = 1, methodReturn = 2, methodError = 3;
constexpr std::uint8_t noReplyExpected = 1;
// The header field that declares how many descriptors a message brings.
constexpr std::uint8_t unixFdsField = 9;

std::uint32_t read32(const std::uint8_t* p, bool little) {
  return little ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24)
                : (std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24);
}

std::size_t align(std::size_t at, std::size_t to) { return (at + to - 1) & ~(to - 1); }

void closeAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// Bytes sent but not yet read by the other end of a Unix socket.
int unread(int socket) {
  int n = 0;
  return ::ioctl(socket, SIOCOUTQ, &n) == 0 ? n : 0;
}

// The size of the file behind a descriptor (0 for what has none).
std::uint64_t fileBytes(const std::vector<int>& fds) {
  std::uint64_t n = 0;
  for (int fd : fds) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) n += static_cast<std::uint64_t>(st.st_size);
  }
  return n;
}

// Whether the other end has closed the socket both ways (it takes nothing more either).
bool hungUp(int socket) {
  pollfd p{socket, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
}

// Receives up to `want` bytes and the descriptors that come with them. <0: -errno. `truncated`:
// some descriptors were dropped by the kernel (the process had no room for them).
ssize_t receive(int socket, std::uint8_t* buffer, std::size_t want, std::vector<int>& fds, bool& truncated) {
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(int) * maxDescriptorsPerRead)];
  iovec iov{buffer, want};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control;
  mh.msg_controllen = sizeof control;
  ssize_t n;
  do n = ::recvmsg(socket, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n < 0) return -errno;
  truncated = (mh.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t k = 0; k < count; ++k) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  return n;
}

// Sends what is held, the descriptors with its first byte. Returns the bytes sent (0: the socket is
// full) or -errno; `passed` counts the descriptors handed over.
ssize_t sendHeld(int socket, std::vector<std::uint8_t>& bytes, std::size_t& sent, std::vector<int>& fds, std::size_t& passed) {
  std::size_t total = 0;
  while (sent < bytes.size()) {
    iovec iov{bytes.data() + sent, bytes.size() - sent};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    std::vector<std::uint8_t> control;
    if (!fds.empty()) {
      control.resize(CMSG_SPACE(sizeof(int) * fds.size()));
      mh.msg_control = control.data();
      mh.msg_controllen = control.size();
      cmsghdr* c = CMSG_FIRSTHDR(&mh);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    const ssize_t n = ::sendmsg(socket, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return -errno;
    }
    passed += fds.size();
    closeAll(fds); // the receiver has its own copies now
    sent += static_cast<std::size_t>(n);
    total += static_cast<std::size_t>(n);
  }
  if (sent == bytes.size()) {
    bytes.clear();
    sent = 0;
  }
  return static_cast<ssize_t>(total);
}

} // namespace

MessageGate::MessageGate(int socket, Limits limits) : socket_(socket), limits_(limits) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
    throw std::system_error(errno, std::generic_category(), "socketpair");
  input_ = pair[0];
  relay_ = pair[1];
  account_ = (limits_.budget ? *limits_.budget : PeerBudget::shared()).join(limits_.host);
}

MessageGate::~MessageGate() {
  closeAll(upFds_);
  closeAll(downFds_);
  if (relay_ >= 0) ::close(relay_);
  if (socket_ >= 0) ::close(socket_);
  account_->report({});
}

std::optional<std::uint64_t> MessageGate::announcedSize(const std::uint8_t (&header)[16]) {
  if (header[0] != 'l' && header[0] != 'B') return std::nullopt;
  if (header[3] != 1) return std::nullopt; // the protocol version
  const bool little = header[0] == 'l';
  const std::uint64_t body = read32(header + 4, little);
  const std::uint64_t fields = read32(header + 12, little);
  return 16 + ((fields + 7) & ~std::uint64_t(7)) + body;
}

std::optional<std::uint32_t> MessageGate::declaredDescriptors(const std::uint8_t* m, std::size_t size) {
  if (size < 16) return std::nullopt;
  const bool little = m[0] == 'l';
  const std::size_t end = 16 + std::size_t(read32(m + 12, little));
  if (end > size) return std::nullopt;
  std::uint32_t declared = 0;
  // An array of (code, variant) structs, each aligned to 8; offsets count from the message's start.
  for (std::size_t at = 16; (at = align(at, 8)) < end;) {
    if (at + 3 > end) return std::nullopt;
    const std::uint8_t code = m[at];
    // Only a single basic type can be placed; no sender of ours writes any other.
    if (m[at + 1] != 1 || m[at + 3] != 0) return std::nullopt;
    const char type = static_cast<char>(m[at + 2]);
    at += 4;
    std::size_t width = 0, length = 0;
    switch (type) {
    case 'y': width = 1; break;
    case 'n': case 'q': width = 2; break;
    case 'b': case 'i': case 'u': case 'h': width = 4; break;
    case 'x': case 't': case 'd': width = 8; break;
    case 's': case 'o':
      at = align(at, 4);
      if (at + 4 > end) return std::nullopt;
      length = read32(m + at, little);
      at += 4;
      width = length + 1;
      break;
    case 'g':
      if (at + 1 > end) return std::nullopt;
      length = m[at];
      at += 1;
      width = length + 1;
      break;
    default: return std::nullopt;
    }
    if (type != 's' && type != 'o' && type != 'g') at = align(at, width);
    if (width > end - std::min(at, end)) return std::nullopt;
    if (code == unixFdsField) {
      if (type != 'u') return std::nullopt;
      declared = read32(m + at, little);
    }
    at += width;
  }
  return declared;
}

bool MessageGate::refuse(std::string why) {
  if (refusal_.empty()) refusal_ = std::move(why);
  return false;
}

// Whether the peer leaves too much of what it was sent unread for its next request to be read.
bool MessageGate::peerBehind() const {
  if (peerGone_) return false;
  if (!down_.empty()) return true;
  const int unreadBytes = unread(socket_);
  if (unreadBytes <= 0) return false;
  return static_cast<std::size_t>(unreadBytes) > limits_.maxUnreadBytes || unreadFds_ >= limits_.maxUnreadDescriptors;
}

// A message is passed on once sd-bus has read the one before, so that what waits for sd-bus is one
// message at most.
bool MessageGate::mayStartMessage() const { return unread(relay_) == 0 && !peerBehind() && account_->mayStartRequest(); }

bool MessageGate::flushUp() {
  if (up_.empty()) return false;
  std::size_t passed = 0;
  const ssize_t n = sendHeld(relay_, up_, upSent_, upFds_, passed);
  if (n < 0) {
    // sd-bus closed its end: it ends the connection itself.
    up_.clear();
    upSent_ = 0;
    closeAll(upFds_);
    return false;
  }
  return n > 0;
}

bool MessageGate::flushDown() {
  if (down_.empty()) return false;
  const bool withFds = !downFds_.empty();
  const ssize_t n = sendHeld(socket_, down_, downSent_, downFds_, unreadFds_);
  if (withFds && downFds_.empty()) {
    unreadFileBytes_ += heldFileBytes_;
    heldFileBytes_ = 0;
  }
  if (n < 0) {
    // The peer takes nothing more: what it was sent is dropped, and sd-bus's next write fails as it
    // would have on the peer's socket. The peer's own end reaches sd-bus through readUp.
    peerGone_ = true;
    downEnded_ = true;
    ::shutdown(relay_, SHUT_RD);
    down_.clear();
    downSent_ = 0;
    closeAll(downFds_);
    heldFileBytes_ = 0;
    return false;
  }
  return n > 0;
}

bool MessageGate::readDown() {
  if (!down_.empty() || relay_ < 0 || downEnded_) return false;
  std::size_t want = 256; // an answer line while authenticating
  if (downMessages_)
    want = downHeaderBytes_ < sizeof downHeader_ ? sizeof downHeader_ - downHeaderBytes_
                                                  : static_cast<std::size_t>(std::min<std::uint64_t>(downRemaining_, chunkBytes));
  std::uint8_t buffer[chunkBytes];
  bool truncated = false;
  const std::size_t heldBefore = downFds_.size();
  const ssize_t n = receive(relay_, buffer, want, downFds_, truncated);
  if (n == -EAGAIN) return false;
  if (truncated) return refuse("closed a connection whose reply lost its descriptors: the process has no room for them");
  if (n <= 0) {
    // sd-bus closed its end: the peer learns it once it has read the rest.
    downEnded_ = true;
    closeAll(downFds_);
    ::shutdown(socket_, SHUT_WR);
    return true;
  }
  takeDown(buffer, static_cast<std::size_t>(n));
  if (downFds_.size() > heldBefore) {
    const std::uint64_t files = fileBytes(std::vector<int>(downFds_.begin() + static_cast<std::ptrdiff_t>(heldBefore), downFds_.end()));
    heldFileBytes_ += files;
    largestReply_ = std::max(largestReply_, downAnnounced_ + files);
  }
  if (peerGone_) {
    down_.clear();
    closeAll(downFds_);
    heldFileBytes_ = 0;
  }
  return true;
}

void MessageGate::takeDown(const std::uint8_t* data, std::size_t size) {
  down_.insert(down_.end(), data, data + size);
  if (!downMessages_) {
    // sd-bus answers each line of the peer's with one line of its own.
    for (std::size_t i = 0; i < size; ++i) {
      const char c = static_cast<char>(data[i]);
      if (c != '\n') {
        if (answer_.size() < 16) answer_.push_back(c);
        continue;
      }
      if (answer_.starts_with("OK")) authenticated_ = true;
      else if (answer_.starts_with("REJECTED")) authenticated_ = false;
      awaitingAnswer_ = false;
      answer_.clear();
    }
    return;
  }
  std::size_t i = 0;
  while (i < size) {
    if (downHeaderBytes_ < sizeof downHeader_) {
      const std::size_t n = std::min(sizeof downHeader_ - downHeaderBytes_, size - i);
      std::memcpy(downHeader_ + downHeaderBytes_, data + i, n);
      downHeaderBytes_ += n;
      i += n;
      if (downHeaderBytes_ < sizeof downHeader_) break;
      const auto announced = announcedSize(downHeader_);
      if (!announced) return void(refuse("closed a connection on which a malformed message was to be sent"));
      downRemaining_ = *announced - sizeof downHeader_;
      downAnnounced_ = *announced;
      largestReply_ = std::max(largestReply_, *announced);
      if ((downHeader_[1] == methodReturn || downHeader_[1] == methodError) && inFlight_ > 0) {
        --inFlight_;
        inFlightSince_ = Clock::now(); // the next one's age counts from here
      }
    } else {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(downRemaining_, size - i));
      downRemaining_ -= n;
      i += n;
    }
    if (downHeaderBytes_ == sizeof downHeader_ && downRemaining_ == 0) downHeaderBytes_ = 0;
  }
}

bool MessageGate::readUp() {
  if (!canReadUp()) return false;
  std::uint8_t buffer[chunkBytes];
  std::size_t want = 0;
  switch (phase_) {
  case Phase::authentication: {
    // One line at a time, and never past its end: sd-bus answers it before the next is read.
    ssize_t peeked;
    do peeked = ::recv(socket_, buffer, 512, MSG_PEEK | MSG_DONTWAIT);
    while (peeked < 0 && errno == EINTR);
    if (peeked < 0 && errno == EAGAIN) return false;
    want = 1;
    if (peeked > 0) {
      const auto* end = static_cast<std::uint8_t*>(std::memchr(buffer, '\n', static_cast<std::size_t>(peeked)));
      want = end ? static_cast<std::size_t>(end - buffer) + 1 : static_cast<std::size_t>(peeked);
    }
    break;
  }
  case Phase::header: want = 16 - message_.size(); break;
  case Phase::fields: want = headerEnd_ - message_.size(); break;
  case Phase::body: want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, chunkBytes)); break;
  }
  std::vector<int> fds;
  bool truncated = false;
  const ssize_t n = receive(socket_, buffer, want, fds, truncated);
  if (n == -EAGAIN) return false;
  if (truncated) {
    // sd-bus would wait for the lost ones for good.
    closeAll(fds);
    return refuse("closed a connection whose descriptors could not be received: the process has no room for them");
  }
  if (n <= 0) {
    // The peer closed its side (or failed): sd-bus sees the end once it has read the rest.
    closeAll(fds);
    ended_ = true;
    ::shutdown(relay_, SHUT_WR);
    return true;
  }
  takeUp(buffer, static_cast<std::size_t>(n), fds);
  closeAll(fds); // whatever was not taken
  return true;
}

bool MessageGate::canReadUp() const {
  if (!refusal_.empty() || ended_ || !up_.empty() || awaitingAnswer_) return false;
  if (phase_ == Phase::header && message_.empty()) return mayStartMessage();
  return true;
}

void MessageGate::takeAuthenticationLine(const std::uint8_t* data, std::size_t size) {
  up_.insert(up_.end(), data, data + size);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (firstByte_) { // the NUL byte before the first line
      firstByte_ = false;
      continue;
    }
    if (++lineBytes_ > maxLineBytes)
      return void(refuse("closed a connection that sent an authentication line longer than " +
                         std::to_string(maxLineBytes) + " bytes"));
    if (c == '\n' && !line_.empty() && line_.back() == '\r') {
      const bool begin = line_ == "BEGIN\r";
      line_.clear();
      lineBytes_ = 0;
      if (!begin) {
        awaitingAnswer_ = true;
      } else if (!authenticated_) {
        return void(refuse("closed a connection that sent BEGIN before it was authenticated"));
      } else {
        phase_ = Phase::header;
        downMessages_ = true;
      }
    } else if (line_.size() < 16) {
      line_.push_back(c);
    } else {
      line_.back() = c; // a long line: only its last byte still matters
    }
  }
}

void MessageGate::takeUp(const std::uint8_t* data, std::size_t size, std::vector<int>& fds) {
  if (phase_ == Phase::authentication) {
    if (!fds.empty()) return void(refuse("closed a connection that sent descriptors while authenticating"));
    return takeAuthenticationLine(data, size);
  }
  if (phase_ == Phase::header && message_.empty()) {
    messageStart_ = Clock::now();
    messageFds_ = 0;
    declaredFds_ = static_cast<std::uint32_t>(limits_.maxDescriptors);
  }
  messageFds_ += fds.size();
  if (!fds.empty() && !account_->mayHold(upFds_.size() + fds.size() + unreadFds_ + downFds_.size())) {
    return void(refuse("closed a connection that sent " + std::to_string(fds.size()) +
                       " descriptors while " + (account_->isHost() ? "the host holds" : "the peers hold") + " all they may (" +
                       std::to_string(account_->descriptorLimit()) + ")"));
  }
  const std::size_t allowed = std::min<std::size_t>(limits_.maxDescriptors, declaredFds_);
  if (messageFds_ > allowed) {
    return void(refuse("closed a connection that sent " + std::to_string(messageFds_) + " descriptors with a message " +
                       (phase_ == Phase::body ? "that declares " + std::to_string(declaredFds_)
                                              : "(at most " + std::to_string(limits_.maxDescriptors) + " are taken)")));
  }
  upFds_.insert(upFds_.end(), fds.begin(), fds.end());
  fds.clear();
  if (phase_ == Phase::body) {
    up_.insert(up_.end(), data, data + size);
    remaining_ -= size;
    if (remaining_ == 0) messageComplete();
    return;
  }
  message_.insert(message_.end(), data, data + size);
  if (phase_ == Phase::header) {
    if (message_.size() < 16) return;
    std::uint8_t header[16];
    std::memcpy(header, message_.data(), sizeof header);
    const auto announced = announcedSize(header);
    if (!announced || *announced < minMessageBytes) return void(refuse("closed a connection that sent a malformed message header"));
    if (*announced > limits_.maxMessageBytes)
      return void(refuse("closed a connection that announced a message of " + std::to_string(*announced) +
                         " bytes (at most " + std::to_string(limits_.maxMessageBytes) + " are taken)"));
    largestMessage_ = std::max(largestMessage_, *announced);
    expectsReply_ = header[1] == methodCall && !(header[2] & noReplyExpected);
    headerEnd_ = static_cast<std::size_t>(*announced - read32(header + 4, header[0] == 'l'));
    remaining_ = *announced - headerEnd_;
    phase_ = Phase::fields;
  }
  if (message_.size() < headerEnd_) return;
  const auto declared = declaredDescriptors(message_.data(), message_.size());
  if (!declared) return void(refuse("closed a connection that sent a malformed message header"));
  declaredFds_ = *declared;
  if (messageFds_ > *declared)
    return void(refuse("closed a connection that sent " + std::to_string(messageFds_) +
                       " descriptors with a message that declares " + std::to_string(*declared)));
  up_.insert(up_.end(), message_.begin(), message_.end());
  if (message_.capacity() > chunkBytes) std::vector<std::uint8_t>().swap(message_);
  else message_.clear();
  if (remaining_) phase_ = Phase::body;
  else messageComplete();
}

void MessageGate::messageComplete() {
  phase_ = Phase::header;
  // Every descriptor comes with the message's bytes: one still missing now never comes.
  if (messageFds_ < declaredFds_)
    return void(refuse("closed a connection that sent " + std::to_string(messageFds_) +
                       " descriptors with a message that declares " + std::to_string(declaredFds_)));
  if (expectsReply_ && inFlight_++ == 0) inFlightSince_ = Clock::now();
}

void MessageGate::report() {
  PeerBudget::Use use;
  use.heldDescriptors = upFds_.size() + downFds_.size();
  use.unreadDescriptors = unreadFds_;
  const int bytes = peerGone_ ? 0 : unread(socket_);
  use.unreadBytes = peerGone_ ? 0 : unreadFileBytes_ + heldFileBytes_ + static_cast<std::uint64_t>(std::max(bytes, 0)) + (down_.size() - downSent_);
  if (peerGone_) use.unreadDescriptors = 0;
  use.requests = peerGone_ ? 0 : inFlight_; // their replies go nowhere
  use.since = inFlightSince_;
  use.largestReply = largestReply_;
  account_->report(use);
}

MessageGate::Step MessageGate::pump() {
  if (!refusal_.empty()) return Step::refused;
  if (!ended_ && !peerGone_ && !canReadUp() && hungUp(socket_)) {
    // A peer held back (its own replies unread, or the budget spent) that has gone: what it left
    // unread is gone with it, and so is its place in the budget once sd-bus sees the end.
    ended_ = peerGone_ = true;
    ::shutdown(relay_, SHUT_WR);
  }
  if (inMessage() && Clock::now() - messageStart_ >= limits_.messageTimeout) {
    refuse("closed a connection whose message did not complete within " + std::to_string(limits_.messageTimeout.count()) + " ms");
    return Step::refused;
  }
  bool moved = false;
  // Bounded work per call, so that one busy peer cannot hold the loop.
  for (int round = 0; round < 64; ++round) {
    if ((unreadFds_ || unreadFileBytes_) && down_.empty() && unread(socket_) == 0) {
      unreadFds_ = 0; // the peer has read everything
      unreadFileBytes_ = 0;
    }
    bool progress = flushDown();
    progress = readDown() || progress;
    progress = flushUp() || progress;
    progress = readUp() || progress;
    if (!refusal_.empty()) return Step::refused;
    if (!progress) break;
    moved = true;
  }
  report();
  return moved ? Step::moved : Step::waiting;
}

void MessageGate::drain() {
  for (int round = 0; round < 64 && refusal_.empty(); ++round) {
    const bool progress = flushDown();
    if (!readDown() && !progress) break;
  }
}

bool MessageGate::inMessage() const {
  return phase_ == Phase::fields || phase_ == Phase::body || (phase_ == Phase::header && !message_.empty());
}

MessageGate::Wait MessageGate::wait() const {
  Wait w;
  const bool readUp = canReadUp();
  w.onSocket = static_cast<short>((readUp ? POLLIN : 0) | (down_.empty() ? 0 : POLLOUT));
  w.onRelay = static_cast<short>((up_.empty() ? 0 : POLLOUT) | (!downEnded_ && down_.empty() ? POLLIN : 0));
  if (inMessage()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(messageStart_ + limits_.messageTimeout - Clock::now());
    w.timeoutMs = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 60'000));
  } else if (!readUp && phase_ == Phase::header && up_.empty() && !ended_ && refusal_.empty()) {
    // Waiting for the peer to read its replies or for sd-bus to read the last message: neither
    // wakes a poll on our descriptors for sure, so look again soon.
    w.timeoutMs = behindRecheckMs;
  }
  return w;
}

} // namespace noctivar::platform
