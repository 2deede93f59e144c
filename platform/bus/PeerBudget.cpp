#include "platform/bus/PeerBudget.h"

#include <algorithm>
#include <filesystem>
#include <sys/resource.h>

namespace noctivar::platform {

std::size_t PeerBudget::openDescriptors() {
  std::error_code error;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator i("/proc/self/fd", error), end; !error && i != end; i.increment(error)) ++n;
  return n > 0 ? n - 1 : 0; // not the one that reads the folder
}

PeerBudget::PeerBudget(Limits limits) : limits_(limits), openAtStart_(openDescriptors()) {}

PeerBudget& PeerBudget::shared() {
  // Never destroyed: a connection thread may still let go of its account as the process exits.
  static PeerBudget* const budget = new PeerBudget(Limits{});
  return *budget;
}

std::unique_ptr<PeerBudget::Account> PeerBudget::join(bool host) {
  std::lock_guard g(lock_);
  std::unique_ptr<Account> account(new Account(*this, host));
  if (host) ++hostConnections_;
  else ordinary_.push_back(account.get());
  return account;
}

bool PeerBudget::hasRoomForPeer(bool host) {
  // The peer's socket, accepted already, is open.
  if (host) return makeHostRoom(connectionDescriptors - 1);
  std::lock_guard g(lock_);
  // The newcomer's own socket waits among those held for waiting sockets.
  return descriptorsLocked() - waitingDescriptors_ + connectionDescriptors + waitingLimit() <= descriptorLimit();
}

std::unique_ptr<PeerBudget::Hold> PeerBudget::holdWaiting() {
  std::lock_guard g(lock_);
  if (descriptorsLocked() + 1 > descriptorLimit()) return nullptr;
  ++heldDescriptors_;
  ++waitingDescriptors_;
  return std::unique_ptr<Hold>(new Hold(*this, 1, 0, true));
}

std::size_t PeerBudget::waitingLimit() const { return std::clamp<std::size_t>(descriptorLimit() / 8, 1, 16); }

std::unique_ptr<PeerBudget::Hold> PeerBudget::hold(std::size_t descriptors, std::uint64_t bytes,
                                                   std::span<const Hold* const> givenBack) {
  std::lock_guard g(lock_);
  std::size_t usedDescriptors = descriptorsLocked();
  std::uint64_t usedBytes = heldBytes_;
  for (const Hold* h : givenBack) {
    usedDescriptors -= h->descriptors_;
    usedBytes -= h->bytes_;
  }
  if (usedDescriptors + descriptors > descriptorLimit() || usedBytes + bytes > limits_.heldBytes) return nullptr;
  heldDescriptors_ += descriptors;
  heldBytes_ += bytes;
  return std::unique_ptr<Hold>(new Hold(*this, descriptors, bytes));
}

PeerBudget::Hold::~Hold() {
  std::lock_guard g(budget_.lock_);
  budget_.heldDescriptors_ -= descriptors_;
  budget_.heldBytes_ -= bytes_;
  if (waiting_) budget_.waitingDescriptors_ -= descriptors_;
}

std::optional<std::size_t> PeerBudget::table() const {
  if (limits_.table) return limits_.table;
  return descriptorTable();
}

std::optional<std::size_t> PeerBudget::hostDescriptorLimit() const {
  const auto all = table();
  if (!all) return std::nullopt;
  const std::size_t peers = descriptorLimit();
  return *all > peers ? *all - peers : 0;
}

std::size_t PeerBudget::hostDescriptorsInUse() const {
  const std::size_t open = openDescriptors();
  std::size_t peers = 0, known = openAtStart_;
  std::function<std::size_t()> committed;
  {
    std::lock_guard g(lock_);
    // The peers' windows (their holds) are theirs too.
    peers = heldDescriptors_;
    for (const Account* a : ordinary_) peers += connectionDescriptors + a->use_.heldDescriptors;
    known += hostConnections_ * connectionDescriptors;
    committed = hostCommitted_;
  }
  if (committed) known += committed();
  return std::max(open > peers ? open - peers : 0, known);
}

void PeerBudget::setHostCommitted(std::function<std::size_t()> committed) {
  std::lock_guard g(lock_);
  hostCommitted_ = std::move(committed);
}

bool PeerBudget::hostHasRoom(std::size_t descriptors) const {
  const auto limit = hostDescriptorLimit();
  return !limit || hostDescriptorsInUse() + descriptors + snapshotDescriptors <= *limit;
}

bool PeerBudget::makeHostRoom(std::size_t descriptors) {
  std::function<bool()> reclaim;
  {
    std::lock_guard g(lock_);
    reclaim = hostReclaim_;
  }
  while (!hostHasRoom(descriptors))
    if (!reclaim || !reclaim()) return false;
  return true;
}

void PeerBudget::setHostReclaim(std::function<bool()> reclaim) {
  std::lock_guard g(lock_);
  hostReclaim_ = std::move(reclaim);
}

std::optional<std::size_t> PeerBudget::descriptorTable() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t PeerBudget::ordinaryShare(std::size_t table, std::size_t openAtStart) {
  return table > openAtStart ? std::min<std::size_t>((table - openAtStart) / 2, 4096) : 0;
}

std::size_t PeerBudget::descriptorLimit() const {
  if (limits_.descriptors) return limits_.descriptors;
  const auto all = table();
  return all ? ordinaryShare(*all, openAtStart_) : 4096;
}

std::size_t PeerBudget::descriptorsLocked(bool unreadOnly) const {
  std::size_t n = unreadOnly ? 0 : heldDescriptors_;
  for (const Account* a : ordinary_)
    n += (unreadOnly ? 0 : connectionDescriptors + a->use_.heldDescriptors) + a->use_.unreadDescriptors;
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
  if (host_) {
    --budget_.hostConnections_;
    return;
  }
  auto& all = budget_.ordinary_;
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void PeerBudget::Account::report(const Use& use) {
  std::lock_guard g(budget_.lock_);
  use_ = use;
  // The host's replies tell too how large one can be (a snapshot is as large as its window).
  budget_.largestReply_ = std::max(budget_.largestReply_, use.largestReply);
}

bool PeerBudget::Account::mayHold(std::size_t descriptors) const {
  if (host_) {
    // What the host's gate received is open already: its half must hold it.
    const auto limit = budget_.hostDescriptorLimit();
    return !limit || budget_.hostDescriptorsInUse() <= *limit;
  }
  std::lock_guard g(budget_.lock_);
  const std::size_t mine = use_.heldDescriptors + use_.unreadDescriptors;
  const std::size_t others = budget_.descriptorsLocked() - mine; // this connection's own included
  return others + descriptors <= budget_.descriptorLimit();
}

bool PeerBudget::Account::mayStartRequest() const {
  if (host_) return true;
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
