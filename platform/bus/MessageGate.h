// Stands between the socket of a peer and the sd-bus connection that serves it, so that what a peer
// sends is bounded before sd-bus reads it, and what it is sent is bounded while it does not read.
//
// sd-bus reads each incoming message whole into one buffer, up to its own limit of 128 MB. Here
// sd-bus reads and writes one end of a socket pair instead of the peer's socket; the gate passes
// the bytes on both ways.
//
// Authentication goes in lock step: the gate passes on one line of the peer's, then waits for
// sd-bus's answer before it reads the next, and knows from the answers ("OK", "REJECTED") whether
// the peer is authenticated. Authentication ends at a "BEGIN" after an "OK"; a "BEGIN" before it
// closes the connection, so that the gate and sd-bus always agree on where messages start.
//
// Each message is then read as its fixed 16-byte header (byte order, type, flags, version, body
// length, serial, header fields length) and its header fields before any byte of it goes further:
// a message whose header fields and body come to more than the limit is refused, and so is one
// that brings more descriptors than its UNIX_FDS field declares or than the limit. A message is
// passed on only once sd-bus has read the one before, and reads never cross a message's end, so
// descriptors stay with their message. A message that does not complete in time closes the
// connection, and so does one that brings fewer descriptors than it declares (sd-bus would wait
// for them for good). While the peer leaves too much of what it was sent unread (bytes or
// descriptors), no further request of it is read.
//
// What all peers take together is bounded by a PeerBudget: the descriptors a gate holds and the
// replies its peer leaves unread count there. A peer that brings descriptors past the budget is
// closed; while the peers have spent it, no ordinary peer's request is read (closing the peers that
// sit on their replies would not help: what was sent stays in their sockets).
//
// Used on the loop thread only (see BusLoop).
#pragma once

#include "platform/bus/PeerBudget.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace noctivar::platform {

class MessageGate {
public:
  struct Limits {
    std::size_t maxMessageBytes = 4u << 20;
    std::size_t maxDescriptors = 16; // per message
    // From a message's first byte to its last.
    std::chrono::milliseconds messageTimeout = std::chrono::seconds(10);
    // What the peer may leave unread before its next request waits.
    std::size_t maxUnreadBytes = 1u << 20;
    std::size_t maxUnreadDescriptors = 4;
    PeerBudget* budget = nullptr; // the process's when null
    bool host = false;            // the peer is the host: it draws on the host's half, none of the budget
  };

  // Takes `socket`, the peer's connected Unix stream socket, and closes it. sd-bus is to read and
  // write input(), and closes it. Throws std::system_error when the pair cannot be made.
  MessageGate(int socket, Limits limits);
  ~MessageGate(); // closes the socket, the gate's end of the pair and the descriptors it holds
  MessageGate(const MessageGate&) = delete;
  MessageGate& operator=(const MessageGate&) = delete;

  int socket() const { return socket_; }
  int input() const { return input_; }
  int relay() const { return relay_; }
  // The peer's place in the budget. Whoever keeps the rest of the connection's descriptors (the
  // end of the pair sd-bus closes, the loop's wake-up) keeps it until they are closed too; what
  // the gate held is given back as the gate ends.
  const std::shared_ptr<PeerBudget::Account>& account() const { return account_; }

  enum class Step { waiting, moved, refused };
  // Passes on what both sides sent, as far as it goes without blocking. `refused`: the connection
  // is to be closed; refusal() says why in one short line.
  Step pump();
  const std::string& refusal() const { return refusal_; }
  // The size of the largest message the peer announced so far (sd-bus grows its buffer to it).
  std::uint64_t largestMessage() const { return largestMessage_; }
  // Passes on to the peer what sd-bus has written, as far as the peer's socket takes it now (when
  // the connection ends).
  void drain();

  // What the gate waits for: poll events on socket() and on its own end of the pair, and the longest
  // wait before pump() is to be called again (-1: none). Worked out from one look at the sockets:
  // the counts of unread bytes change without an event, and a socket left out of the poll on one
  // look with no timeout on the next would leave the gate waiting for ever.
  struct Wait {
    short onSocket = 0;
    short onRelay = 0;
    int timeoutMs = -1;
  };
  Wait wait() const;

  // The size a fixed message header announces (16 + header fields padded to 8 + body), or nothing
  // when the header is malformed.
  static std::optional<std::uint64_t> announcedSize(const std::uint8_t (&header)[16]);
  // The UNIX_FDS field of a message's header fields (`message` holds the fixed header and the
  // fields): 0 when absent, nothing when the fields cannot be read.
  static std::optional<std::uint32_t> declaredDescriptors(const std::uint8_t* message, std::size_t size);

private:
  enum class Phase { authentication, header, fields, body };
  using Clock = std::chrono::steady_clock;

  bool flushUp();
  bool flushDown();
  bool readUp();
  bool readDown();
  bool refuse(std::string why);
  bool mayStartMessage() const;
  bool peerBehind() const;
  bool canReadUp() const;
  bool inMessage() const;
  void takeAuthenticationLine(const std::uint8_t* data, std::size_t size);
  void takeUp(const std::uint8_t* data, std::size_t size, std::vector<int>& fds);
  void takeDown(const std::uint8_t* data, std::size_t size);
  void messageComplete();
  void report();

  int socket_ = -1;
  int input_ = -1; // sd-bus's end
  int relay_ = -1; // ours
  Limits limits_;
  std::string refusal_;
  bool ended_ = false;    // the peer closed its side; passed on
  bool peerGone_ = false; // the peer takes nothing more
  bool downEnded_ = false; // sd-bus closed its end

  // Authentication: the peer's line being read (its first bytes), whether sd-bus has yet to answer
  // the last line passed on, and whether it answered "OK" last.
  Phase phase_ = Phase::authentication;
  std::string line_;
  std::size_t lineBytes_ = 0;
  bool firstByte_ = true;
  bool awaitingAnswer_ = false;
  bool authenticated_ = false;
  std::string answer_; // sd-bus's answer being read (its first bytes)

  // The peer's message being read: its fixed header and fields, held until they are checked.
  std::vector<std::uint8_t> message_;
  std::size_t headerEnd_ = 0; // 16 + fields padded to 8
  std::uint64_t remaining_ = 0;
  std::size_t messageFds_ = 0;
  std::uint32_t declaredFds_ = 0;
  Clock::time_point messageStart_{};
  std::uint64_t largestMessage_ = 0;

  // sd-bus's message being passed to the peer (after authentication).
  bool downMessages_ = false;
  std::uint8_t downHeader_[16] = {};
  std::size_t downHeaderBytes_ = 0;
  std::uint64_t downRemaining_ = 0;

  // Bytes and descriptors read and not yet passed on; nothing more is read that way until they are.
  std::vector<std::uint8_t> up_;
  std::size_t upSent_ = 0;
  std::vector<int> upFds_;
  std::vector<std::uint8_t> down_;
  std::size_t downSent_ = 0;
  std::vector<int> downFds_;
  // Descriptors passed to the peer since its socket was last seen read to the end, and the size of
  // their files (a reply's memfd is memory nobody else counts while it waits).
  std::size_t unreadFds_ = 0;
  std::uint64_t unreadFileBytes_ = 0;
  std::uint64_t heldFileBytes_ = 0; // of downFds_
  std::uint64_t downAnnounced_ = 0;
  std::uint64_t largestReply_ = 0;

  // Requests passed on that sd-bus has not answered yet.
  bool expectsReply_ = false;
  std::size_t inFlight_ = 0;
  Clock::time_point inFlightSince_{};

  std::shared_ptr<PeerBudget::Account> account_;
};

} // namespace noctivar::platform
