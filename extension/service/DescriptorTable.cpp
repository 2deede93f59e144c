/*
 * Reports on and enforces the descriptor budget for rendering windows. raiseDescriptorLimit lifts
 * the soft limit. tellDescriptorTable logs once whether the host's share of the table covers the
 * expected windows. windowDescriptorRefusal is asked before a new window and turns a lack of room
 * into HostRefusal error 7.
 */
#include "extension/service/DescriptorTable.h"

#include "platform/bus/PeerBudget.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/resource.h>

namespace noctivar::extension {

using platform::Log;
using platform::PeerBudget;

void raiseDescriptorLimit() {
  rlimit limit{};
  // There is nothing to do when the limit cannot be read or the soft limit already equals the hard
  // one.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  // The old value is kept for the log lines, because the request below overwrites the soft value.
  const rlim_t was = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    Log::host().error(std::string("descriptors: the soft limit of ") + std::to_string(was) + " cannot be raised: " + std::strerror(errno));
    return;
  }
  Log::host().info("descriptors: the soft limit of " + std::to_string(was) + " raised to the hard one, " +
                   (limit.rlim_max == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit.rlim_max)));
}

void tellDescriptorTable(const PeerBudget& budget, std::size_t windows) {
  const auto table = budget.table();
  const auto hostLimit = budget.hostDescriptorLimit();
  // Without a known table size or host limit there is nothing to report.
  if (!table || !hostLimit) return;
  const std::size_t open = PeerBudget::openDescriptors();
  const std::size_t beside = open + PeerBudget::connectionDescriptors + PeerBudget::snapshotDescriptors;
  // Windows fit in what the host's limit leaves beside the open, connection and snapshot
  // descriptors. Were the limit 200, with 40 beside and 16 per window, (200 - 40) / 16 = 10
  // windows are served, and a limit not above beside serves 0.
  const std::size_t served = std::min(windows, (*hostLimit > beside ? *hostLimit - beside : 0) / windowDescriptors);
  if (served == windows) {
    Log::host().info("descriptors: the limit of " + std::to_string(*table) + " serves the " + std::to_string(windows) + " windows");
    return;
  }
  // The least table whose host's half holds them all.
  const std::size_t need = beside + windows * windowDescriptors;
  std::size_t enough = need;
  while (enough - PeerBudget::ordinaryShare(enough, budget.descriptorsAtStart()) < need) ++enough;
  Log::host().error("descriptors: the limit of " + std::to_string(*table) + " serves " + std::to_string(served) + " of the " +
                    std::to_string(windows) + " windows: the host's half of it, " + std::to_string(*hostLimit) +
                    " beside the peers' " + std::to_string(budget.descriptorLimit()) + ", holds the " + std::to_string(open) +
                    " open now, a connection (" + std::to_string(PeerBudget::connectionDescriptors) + "), a snapshot (" +
                    std::to_string(PeerBudget::snapshotDescriptors) + ") and " + std::to_string(windowDescriptors) +
                    " for each window; " + std::to_string(enough) + " serve all " + std::to_string(windows) +
                    " (raise the hard RLIMIT_NOFILE)");
}

std::optional<HostRefusal> windowDescriptorRefusal(PeerBudget& budget, std::size_t hosted, std::size_t descriptors) {
  // The window is refused, and the line logged, only when makeHostRoom reports no room.
  if (budget.makeHostRoom(descriptors)) return std::nullopt;
  const auto table = budget.table();
  Log::host().error("acquire: refused a window: the descriptor limit of " + (table ? std::to_string(*table) : std::string("?")) +
                    " leaves the host no room for another (" + std::to_string(hosted) +
                    " windows hosted; raise the hard RLIMIT_NOFILE)");
  return HostRefusal{7, "Too few file descriptors for another window"};
}

} // namespace noctivar::extension
