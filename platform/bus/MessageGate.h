// Stands between the socket of a peer and the sd-bus connection that serves it, so that a message
// larger than a limit is never read into memory.
//
// sd-bus reads each incoming message whole into one buffer, up to its own limit of 128 MB. Here
// sd-bus reads from one end of a socket pair instead of the peer's socket; the gate reads the
// peer's socket and passes the bytes on. It reads the authentication lines through to "BEGIN", then
// the fixed 16-byte header of each message (byte order, type, flags, version, body length, serial,
// header fields length) before any byte of the message goes further, and refuses a message whose
// header fields and body come to more than the limit. Reads never cross a message's end, so the
// descriptors a message carries are passed on with its own bytes. sd-bus writes to the peer's
// socket directly.
//
// Used on the loop thread only (see BusLoop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace noctivar::platform {

class MessageGate {
public:
  // `socket` is the peer's connected Unix stream socket; sd-bus is to read from input() and write
  // to `socket`, and closes both. Throws std::system_error when the pair cannot be made.
  MessageGate(int socket, std::size_t maxMessageBytes);
  ~MessageGate(); // closes the gate's own end of the pair
  MessageGate(const MessageGate&) = delete;
  MessageGate& operator=(const MessageGate&) = delete;

  int socket() const { return socket_; }
  int input() const { return input_; }

  enum class Step { waiting, moved, refused };
  // Passes on what the peer sent, as far as it goes without blocking. `refused`: the connection is
  // to be closed; refusal() says why in one short line.
  Step pump();
  const std::string& refusal() const { return refusal_; }

  // The poll events the gate waits for on socket() and on its own end of the pair.
  short socketEvents() const;
  int relay() const { return relay_; }
  short relayEvents() const;

  // The size a fixed message header announces (16 + header fields padded to 8 + body), or nothing
  // when the header is malformed.
  static std::optional<std::uint64_t> announcedSize(const std::uint8_t (&header)[16]);

private:
  enum class Phase { authentication, header, body };
  bool flush();
  bool refuse(std::string why);
  void take(const std::uint8_t* data, std::size_t size);

  int socket_ = -1;
  int input_ = -1;  // sd-bus's end
  int relay_ = -1;  // ours
  std::size_t max_;
  Phase phase_ = Phase::authentication;
  bool ended_ = false; // the peer closed its side; passed on
  std::string refusal_;

  // The authentication: the line being read (its first bytes), to find "BEGIN".
  std::string line_;
  std::size_t authenticationBytes_ = 0;
  // The message being read.
  std::uint8_t header_[16] = {};
  std::size_t headerBytes_ = 0;
  std::uint64_t remaining_ = 0;

  // Bytes and descriptors read and not yet passed on; nothing more is read until they are.
  std::vector<std::uint8_t> out_;
  std::size_t sent_ = 0;
  std::vector<int> fds_;
};

} // namespace noctivar::platform
