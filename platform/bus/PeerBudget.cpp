#include "platform/bus/PeerBudget.h"

#include <algorithm>
#include <sys/resource.h>

namespace noctivar::platform {

PeerBudget::PeerBudget(Limits limits) : limits_(limits) {}

PeerBudget& PeerBudget::shared() {
  // Never destroyed: a connection thread may still let go of its account as the process exits.
  static PeerBudget* const budget = new PeerBudget(Limits{});
  return *budget;
}

std::unique_ptr<PeerBudget::Account> PeerBudget::join(pid_t pid) {
  std::lock_guard g(lock_);
  const bool agent = !agentOpen_ && (!agentSeen_ || (pid > 0 && pid == agentPid_));
  std::unique_ptr<Account> account(new Account(*this, pid, agent));
  if (agent) {
    agentSeen_ = agentOpen_ = true;
    agentPid_ = pid;
  } else {
    ordinary_.push_back(account.get());
  }
  return account;
}

std::size_t PeerBudget::descriptorLimit() const {
  if (limits_.descriptors) return limits_.descriptors;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 16, 4096);
}

std::size_t PeerBudget::descriptorsLocked(bool unreadOnly) const {
  std::size_t n = 0;
  for (const Account* a : ordinary_) n += (unreadOnly ? 0 : a->use_.heldDescriptors) + a->use_.unreadDescriptors;
  return n;
}

std::uint64_t PeerBudget::unreadBytesLocked() const {
  std::uint64_t n = 0;
  for (const Account* a : ordinary_) n += a->use_.unreadBytes;
  return n;
}

std::size_t PeerBudget::youngRequestsLocked(Clock::time_point now) const {
  std::size_t n = 0;
  for (const Account* a : ordinary_)
    if (a->use_.requests && now - a->use_.since < limits_.requestAge) n += a->use_.requests;
  return n;
}

PeerBudget::Account::~Account() {
  std::lock_guard g(budget_.lock_);
  if (agent_) {
    budget_.agentOpen_ = false;
    return;
  }
  auto& all = budget_.ordinary_;
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void PeerBudget::Account::report(const Use& use) {
  std::lock_guard g(budget_.lock_);
  use_ = use;
  // The agent's replies tell too how large one can be (a snapshot is as large as its window).
  budget_.largestReply_ = std::max(budget_.largestReply_, use.largestReply);
}

bool PeerBudget::Account::mayHold(std::size_t descriptors) const {
  if (agent_) return true;
  std::lock_guard g(budget_.lock_);
  const std::size_t mine = use_.heldDescriptors + use_.unreadDescriptors;
  const std::size_t others = budget_.descriptorsLocked() - mine;
  return others + descriptors <= budget_.descriptorLimit();
}

bool PeerBudget::Account::mayStartRequest() const {
  if (agent_) return true;
  std::lock_guard g(budget_.lock_);
  // Descriptors held for the peers' own messages do not count here: a request that brings none
  // (a newcomer's) still goes ahead; they are refused more instead (mayHold).
  const std::uint64_t unread = budget_.unreadBytesLocked();
  if (unread >= budget_.limits_.unreadBytes || budget_.descriptorsLocked(true) >= budget_.descriptorLimit()) return false;
  // One request alone always goes ahead; more only while the replies they may bring (as large as
  // the largest so far) fit.
  const std::size_t young = budget_.youngRequestsLocked(Clock::now());
  if (young == 0) return true;
  return young < budget_.limits_.requests && unread + (young + 1) * budget_.largestReply_ <= budget_.limits_.unreadBytes;
}

} // namespace noctivar::platform
