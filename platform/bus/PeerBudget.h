// What the peers of one process may take between them, whatever their number: descriptors held for
// messages not yet passed on and for replies not yet read, bytes of replies not yet read (with the
// size of the files their descriptors bring), and requests being answered. Limits per connection
// alone do not bound these: many peers multiply them.
//
// The agent's connection draws on none of it and so always finds room: its share is what the others
// may not take. The agent's connection is the first one the process serves (the agent starts the
// extension and connects first); once it has gone, the next connection from the same process (by
// the kernel's credentials, never by what a peer says) takes its place. Every other peer is ordinary.
//
// Thread-safe: each gate reports and asks on its own loop thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace noctivar::platform {

class PeerBudget {
public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // Held and unread descriptors of all ordinary peers; 0: a quarter of the process's descriptor
    // limit (RLIMIT_NOFILE, read each time, so that a changed limit counts), 16 to 4096. The rest
    // of the table stays for the agent, the connections' own sockets, a newcomer and the windows'
    // surfaces.
    std::size_t descriptors = 0;
    // Bytes of replies ordinary peers have not read, the files of their descriptors included.
    std::uint64_t unreadBytes = 64u << 20;
    // Requests of ordinary peers being answered at once; a request no longer counts once it is
    // this old, so that requests answered late cannot shut the others out.
    std::size_t requests = 2;
    std::chrono::milliseconds requestAge = std::chrono::seconds(2);
  };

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
  // A peer's place in the budget, for as long as the account lives. `pid`: the peer's process, by
  // its socket's credentials (0 when unknown).
  std::unique_ptr<Account> join(pid_t pid);

  std::size_t descriptorLimit() const;

  class Account {
  public:
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    bool isAgent() const { return agent_; }
    void report(const Use& use);
    // Whether the peer may hold `descriptors` in all (its held and unread ones together).
    bool mayHold(std::size_t descriptors) const;
    // Whether the peer's next request may be read now.
    bool mayStartRequest() const;
    std::size_t descriptorLimit() const { return budget_.descriptorLimit(); }

  private:
    friend class PeerBudget;
    Account(PeerBudget& budget, pid_t pid, bool agent) : budget_(budget), pid_(pid), agent_(agent) {}
    PeerBudget& budget_;
    pid_t pid_;
    bool agent_;
    Use use_; // guarded by the budget's lock
  };

private:
  // Guarded by lock_.
  std::size_t descriptorsLocked(bool unreadOnly = false) const;
  std::uint64_t unreadBytesLocked() const;
  std::size_t youngRequestsLocked(Clock::time_point now) const;

  const Limits limits_;
  mutable std::mutex lock_;
  std::vector<Account*> ordinary_;
  bool agentSeen_ = false;
  bool agentOpen_ = false;
  pid_t agentPid_ = 0;
  std::uint64_t largestReply_ = 0; // of any peer's (the agent's too), so far
};

} // namespace noctivar::platform
