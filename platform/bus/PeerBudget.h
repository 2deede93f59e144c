// What the peers of one process may take between them, whatever their number: the descriptors each
// connection holds for itself, those held for messages not yet passed on and for replies not yet
// read, bytes of replies not yet read (with the size of the files their descriptors bring),
// requests being answered, and what they hold outside their connections (windows). Limits per
// connection alone do not bound these: many peers multiply them.
//
// The descriptor table is split in two halves. The ordinary peers share one; the other is the
// host's: its connections, its windows and their snapshots, and what the process opened itself.
// The host's connections draw on none of the ordinary peers' budget, so they always find room
// there, but they are bounded by the host's half, measured as what is really open: a program taken
// for the host wrongly, however many processes run it, cannot take the ordinary peers' share. Who
// the host is, the caller says when a peer joins (the listener knows it by the peer's program).
// What an ordinary peer opens is its side's from the socket accepted to the last descriptor of its
// connection closed: peers that connect faster than they are set up fill their own half, never the
// host's.
//
// Thread-safe: each gate reports and asks on its own loop thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace noctivar::platform {

class PeerBudget {
public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // Descriptors of all ordinary peers: their connections' own, and those held and unread for
    // their messages. 0: half of what the process's descriptor table leaves over the descriptors
    // open when the budget was made, at most 4,096. The rest of the table is the host's.
    std::size_t descriptors = 0;
    // The descriptor table; 0: RLIMIT_NOFILE, read each time, so that a changed limit counts.
    std::size_t table = 0;
    // Bytes of replies ordinary peers have not read, the files of their descriptors included.
    std::uint64_t unreadBytes = 64u << 20;
    // Requests of ordinary peers being answered at once; a request no longer counts once it is
    // this old, so that requests answered late cannot shut the others out.
    std::size_t requests = 2;
    std::chrono::milliseconds requestAge = std::chrono::seconds(2);
    // Bytes that peers hold outside their connections: the frame surfaces of the windows they
    // hold, as much as one window of 3840 x 2160 pixels holds (a ring of three, 100 MB).
    std::uint64_t heldBytes = std::uint64_t{3840} * 2160 * 4 * 3;
  };

  // What each connection holds for itself: the peer's socket, the two ends of the pair sd-bus
  // speaks through, and the wake-up of the loop that serves it.
  static constexpr std::size_t connectionDescriptors = 4;
  // What a snapshot on its way holds for a moment: its copy of the frame, sd-bus's and the gate's.
  // The host's half keeps room for one beside its windows and connections.
  static constexpr std::size_t snapshotDescriptors = 3;

  explicit PeerBudget(Limits limits);
  PeerBudget(const PeerBudget&) = delete;
  PeerBudget& operator=(const PeerBudget&) = delete;

  static PeerBudget& shared();

  // What one peer takes now.
  struct Use {
    std::size_t heldDescriptors = 0;
    std::size_t unreadDescriptors = 0;
    std::uint64_t unreadBytes = 0;
    std::size_t requests = 0;   // sent on and not yet answered
    Clock::time_point since{};  // when the oldest of them was sent on
    std::uint64_t largestReply = 0; // the largest reply this peer was sent (bytes and files)
  };

  class Account;
  class Hold;
  // A peer's place in the budget, for as long as the account lives; an ordinary peer's connection
  // takes connectionDescriptors of it from the start.
  std::unique_ptr<Account> join(bool host);
  // Whether one more connection, its socket accepted, fits: an ordinary one in the ordinary peers'
  // budget with room kept for waitingLimit() sockets waiting to be set up, the host's in the host's
  // half (makeHostRoom).
  bool hasRoomForPeer(bool host = false);
  // What ordinary peers hold outside their connections (a window with its surfaces), counted
  // beside what they take through them for as long as the hold lives; null when it does not fit
  // once the holds `givenBack` (which the caller is about to let go of) are gone.
  std::unique_ptr<Hold> hold(std::size_t descriptors, std::uint64_t bytes, std::span<const Hold* const> givenBack = {});
  // The socket of an ordinary peer accepted and not yet set up, counted in the ordinary peers'
  // budget until its connection has joined; null when the budget has no room for it.
  std::unique_ptr<Hold> holdWaiting();
  // How many such sockets may wait: an eighth of the ordinary peers' budget, 1 to 16. Connections
  // leave room for them, so that a newcomer can wait to take the place of an idle peer.
  std::size_t waitingLimit() const;

  // The ordinary peers' half.
  std::size_t descriptorLimit() const;
  // The ordinary peers' half of a table of `table` with `openAtStart` open: half of what is left
  // over, at most 4,096.
  static std::size_t ordinaryShare(std::size_t table, std::size_t openAtStart);
  // The descriptor table: the limit given, else the process's (none when unlimited).
  std::optional<std::size_t> table() const;
  // The host's half: the table less the ordinary peers' (none when the table is unlimited).
  std::optional<std::size_t> hostDescriptorLimit() const;
  // What the host's half holds now: every descriptor open in the process but those the ordinary
  // peers' connections hold (their own and their messages'); at least what was open at start, the
  // host's connections' own and what the host says its windows hold (setHostCommitted), since a
  // window opens its descriptors only as it starts to render.
  std::size_t hostDescriptorsInUse() const;
  // What the host's windows hold once they render, asked whenever the host's half is measured
  // (outside the budget's lock).
  void setHostCommitted(std::function<std::size_t()> committed);
  // Whether the host's half has room for `descriptors` more and a snapshot on its way besides.
  bool hostHasRoom(std::size_t descriptors) const;
  // hostHasRoom, after letting go, one at a time while there is no room, of what the host holds for
  // a connection of its that has closed (setHostReclaim): a host started again gets the room its
  // last run left.
  bool makeHostRoom(std::size_t descriptors);
  // Lets go of one thing the host's half holds for a closed connection of the host's; false when
  // there is none. Called outside the budget's lock.
  void setHostReclaim(std::function<bool()> reclaim);
  // The process's descriptor limit (RLIMIT_NOFILE, read now); none when unlimited or unreadable.
  static std::optional<std::size_t> descriptorTable();
  // Descriptors open in the process now.
  static std::size_t openDescriptors();
  // Descriptors open in the process when the budget was made.
  std::size_t descriptorsAtStart() const { return openAtStart_; }

  class Account {
  public:
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    bool isHost() const { return host_; }
    void report(const Use& use);
    // Whether the peer may hold `descriptors` in all (its held and unread ones together); the host,
    // whether its half holds what is open now.
    bool mayHold(std::size_t descriptors) const;
    // Whether the peer's next request may be read now.
    bool mayStartRequest() const;
    // The descriptors of its side: the ordinary peers' budget, or the host's half.
    std::size_t descriptorLimit() const { return host_ ? budget_.hostDescriptorLimit().value_or(SIZE_MAX) : budget_.descriptorLimit(); }

  private:
    friend class PeerBudget;
    Account(PeerBudget& budget, bool host) : budget_(budget), host_(host) {}
    PeerBudget& budget_;
    bool host_;
    Use use_; // guarded by the budget's lock
  };

  class Hold {
  public:
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    std::size_t descriptors() const { return descriptors_; }
    std::uint64_t bytes() const { return bytes_; }

  private:
    friend class PeerBudget;
    Hold(PeerBudget& budget, std::size_t descriptors, std::uint64_t bytes, bool waiting = false)
        : budget_(budget), descriptors_(descriptors), bytes_(bytes), waiting_(waiting) {}
    PeerBudget& budget_;
    const std::size_t descriptors_;
    const std::uint64_t bytes_;
    const bool waiting_; // a socket waiting to be set up
  };

private:
  // Guarded by lock_. With the connections' own (and the holds') unless `unreadOnly`.
  std::size_t descriptorsLocked(bool unreadOnly = false) const;
  std::uint64_t unreadBytesLocked() const;
  std::size_t youngRequestsLocked(Clock::time_point now) const;

  const Limits limits_;
  const std::size_t openAtStart_;
  mutable std::mutex lock_;
  std::vector<Account*> ordinary_;
  std::size_t hostConnections_ = 0;
  std::function<std::size_t()> hostCommitted_;
  std::function<bool()> hostReclaim_;
  std::uint64_t largestReply_ = 0; // of any peer's (the host's too), so far
  std::size_t heldDescriptors_ = 0; // of the holds
  std::size_t waitingDescriptors_ = 0; // of the holds for sockets waiting to be set up
  std::uint64_t heldBytes_ = 0;
};

} // namespace noctivar::platform
