// A peer that writes the connection protocol by hand, byte for byte: for tests and measuring tools
// that send what no encoder of ours would (lies in headers, descriptors nobody declared, messages
// cut short, authentication out of order).
#pragma once

#include "platform/ipc/XPCConnection.h"
#include "platform/plist/PlistCodec.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace noctivar::testing {

// The fixed header of a message (byte order, type, flags, version, body length, serial, header
// fields length), as a peer writes it by hand.
inline std::string wireHeader(char order, uint32_t body, uint32_t fields, uint8_t version = 1) {
  std::string h(16, '\0');
  h[0] = order;
  h[1] = 1; // a method call
  h[3] = static_cast<char>(version);
  auto put = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<char>(order == 'l' ? v >> (8 * i) : v >> (8 * (3 - i)));
  };
  put(4, body);
  put(8, 1);
  put(12, fields);
  return h;
}

// The uid of this process as an EXTERNAL authentication writes it (hex of its decimal digits).
inline std::string hexUid(uid_t uid = ::getuid()) {
  std::string hex;
  for (char c : std::to_string(uid)) {
    hex.push_back('3');
    hex.push_back(c);
  }
  return hex;
}

// What an sd-bus client writes to authenticate as this user, asking for descriptors.
inline std::string wireAuthentication() {
  return std::string(1, '\0') + "AUTH EXTERNAL " + hexUid() + "\r\nNEGOTIATE_UNIX_FD\r\nBEGIN\r\n";
}

// A request as an sd-bus client writes it (little-endian), with an UNIX_FDS field when `declared`
// is given and `handles` descriptor indexes in its "ah".
inline std::string wireRequest(const std::string& selector, const std::string& payload, std::optional<uint32_t> declared,
                               uint32_t handles) {
  std::string m;
  auto pad = [&](std::size_t to) { m.resize((m.size() + to - 1) / to * to, '\0'); };
  auto u32 = [&](uint32_t v) {
    pad(4);
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto text = [&](const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    m += s;
    m.push_back('\0');
  };
  auto field = [&](char code, char type) {
    pad(8);
    m += std::string{code, 1, type, '\0'};
  };
  m = wireHeader('l', 0, 0);
  field(1, 'o'), text(platform::ipc::kXPCObjectPath);
  field(2, 's'), text(platform::ipc::kXPCInterfaceName);
  field(3, 's'), text("Invoke");
  field(8, 'g'), m += std::string("\x05sayah", 6) + '\0';
  if (declared) field(9, 'u'), u32(*declared);
  const uint32_t fields = static_cast<uint32_t>(m.size() - 16);
  pad(8);
  const std::size_t bodyStart = m.size();
  text(selector);
  u32(static_cast<uint32_t>(payload.size()));
  m += payload;
  u32(handles * 4);
  for (uint32_t i = 0; i < handles; ++i) u32(i);
  const uint32_t body = static_cast<uint32_t>(m.size() - bodyStart);
  for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<char>(body >> (8 * i)), m[12 + i] = static_cast<char>(fields >> (8 * i));
  return m;
}

// A request's coded arguments: one array of `count` small dictionaries (150,000 come to about
// 3 MB), which decode into many small blocks.
inline std::string wireManyDictionaries(std::size_t count) {
  platform::PlistArray many;
  many.reserve(count);
  for (std::size_t i = 0; i < count; ++i) many.push_back(platform::PlistDictionary{{"k", static_cast<int64_t>(i)}});
  return platform::toString(platform::toBinaryPlist(platform::PlistDictionary{{"arguments", platform::PlistArray{std::move(many)}}}));
}

// A request's coded arguments written by hand as a binary property list: {"arguments": [1, 1, ...]}
// with `count` one-byte references to the one integer. A million come to under 1 MB, which a
// parser expands into a million objects.
inline std::string wireManyReferences(uint32_t count) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  auto object = [&](const std::string& bytes) { offsets.push_back(out.size()), out += bytes; };
  auto bigEndian = [&](uint64_t v, int size) {
    for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  object(std::string("\xD1\x01\x02", 3));    // {1: 2}
  object(std::string("\x59") + "arguments"); // 1
  offsets.push_back(out.size());               // 2: the array of references to 3
  out += std::string("\xAF\x12", 2);
  bigEndian(count, 4);
  out.append(count, '\x03');
  object(std::string("\x10\x01", 2)); // 3: the integer 1
  const uint64_t tableAt = out.size();
  for (uint64_t at : offsets) bigEndian(at, 4);
  out.append(6, '\0');
  out.push_back(4); // offset size
  out.push_back(1); // reference size
  bigEndian(offsets.size(), 8);
  bigEndian(0, 8); // the root
  bigEndian(tableAt, 8);
  return out;
}

// What smuggles a message past a reader that takes the first BEGIN for the end of authentication:
// a fake big-endian header whose header fields length is "\0\0\r\n" (3338 bytes) — to sd-bus one
// line it answers with ERROR, to such a reader a small message — whose "body" holds the real
// authentication and the header of a real message announcing `body` bytes. `lines` goes first.
inline std::string wireSmuggle(const std::string& lines, uint32_t body) {
  std::string fake = wireHeader('B', 64, 0);
  fake.replace(12, 4, std::string("\0\0\r\n", 4));
  const std::string real = wireAuthentication().substr(1) + wireHeader('l', body, 8);
  return lines + fake + real + std::string(3344 + 64 - real.size(), 'f');
}

// `bytes` that begin with a header announcing just those bytes: inside a smuggled message, what a
// reader that lost the count takes for messages of its own.
inline std::string wireHeaderBlock(uint32_t bytes) {
  return wireHeader('l', bytes - 24, 8) + std::string(bytes - 16, 'm');
}

// The authentication lines after which sd-bus refuses a BEGIN.
struct RefusedBegin {
  const char* name;
  std::string lines;
};
inline std::vector<RefusedBegin> refusedBegins() {
  const std::string nul(1, '\0');
  return {
      {"BEGIN before any AUTH", nul + "BEGIN\r\n"},
      {"BEGIN after a rejected uid", nul + "AUTH EXTERNAL " + hexUid(::getuid() + 1) + "\r\nBEGIN\r\n"},
      {"BEGIN after AUTH and CANCEL", nul + "AUTH EXTERNAL " + hexUid() + "\r\nCANCEL\r\nBEGIN\r\n"},
      {"BEGIN after AUTH ANONYMOUS and CANCEL", nul + "AUTH ANONYMOUS\r\nCANCEL\r\nBEGIN\r\n"},
  };
}

inline int connectRaw(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
  }
  return fd;
}

// False once the other end is closed: what matters then is what it did.
inline bool writeAll(int fd, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

inline bool sendWithDescriptors(int socket, const std::string& bytes, const std::vector<int>& fds) {
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  if (!fds.empty()) {
    mh.msg_control = control.data();
    mh.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  return ::sendmsg(socket, &mh, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// One read of what `socket` holds now, without waiting: at most `size` bytes into `buffer`, and each
// descriptor that came with them handed to `onDescriptor` (which owns it). Returns what recvmsg did.
template <class OnDescriptor>
ssize_t receiveWithDescriptors(int socket, char* buffer, std::size_t size, OnDescriptor&& onDescriptor) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 253)];
  iovec iov{buffer, size};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control;
  mh.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(socket, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n <= 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
    for (std::size_t k = 0; k < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++k) {
      int received;
      std::memcpy(&received, CMSG_DATA(c) + k * sizeof(int), sizeof received);
      onDescriptor(received);
    }
  return n;
}

// Authenticates as this user with descriptors, as an sd-bus client does.
inline bool handshake(int fd) {
  writeAll(fd, wireAuthentication());
  std::string answer;
  char buffer[256];
  while (answer.find("AGREE_UNIX_FD\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return false;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Reads (and drops) until the other end closes the socket, or `within` has passed.
inline bool closedByServerWithin(int fd, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  char buffer[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

// A new process of this program (forked: a host started again runs the same program) connects to
// `path`, authenticates and sends `request`: how long until the reply began, or nothing when none
// came within `budget`. The child makes only system calls: the caller's other threads are not in it.
inline std::optional<std::chrono::milliseconds> requestFromNewProcess(const std::string& path, const std::string& request,
                                                                     std::chrono::milliseconds budget) {
  const std::string bytes = wireAuthentication() + request;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), addr.sun_path);
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    long long took = -1;
    const auto from = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
      // The answers to the authentication come first, then the reply.
      static char seen[1 << 16];
      std::size_t size = 0;
      const char* agreed = nullptr;
      while (took < 0 && size < sizeof seen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(from + budget - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::read(fd, seen + size, sizeof seen - size);
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
        agreed = static_cast<const char*>(::memmem(seen, size, "AGREE_UNIX_FD\r\n", 15));
        if (agreed && seen + size > agreed + 15)
          took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
      }
    }
    [[maybe_unused]] auto n = ::write(result[1], &took, sizeof took);
    ::_exit(0);
  }
  ::close(result[1]);
  long long took = -1;
  pollfd p{result[0], POLLIN, 0};
  if (child > 0 && ::poll(&p, 1, static_cast<int>((budget + std::chrono::seconds(10)).count())) == 1) {
    [[maybe_unused]] auto n = ::read(result[0], &took, sizeof took);
  }
  ::close(result[0]);
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  if (took < 0) return std::nullopt;
  return std::chrono::milliseconds(took);
}

} // namespace noctivar::testing
