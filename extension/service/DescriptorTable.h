// The extension's use of the process's descriptor table. The table is split between the ordinary
// peers and the host (platform/bus/PeerBudget); the host's half holds what the process opened at
// start, the host's connections, a snapshot on its way, and its windows. A window is refused with
// its reason when that half has no room for it, rather than taken and left without the surfaces a
// frame or a snapshot needs.
#pragma once

#include "extension/host/HostController.h"

#include <cstddef>
#include <optional>

namespace noctivar::platform {
class PeerBudget;
}

namespace noctivar::extension {

// What one rendering window holds: its remote layer context's socket, its render queue's event
// loop and wake-up, and the frame surfaces of its ring.
inline constexpr std::size_t windowDescriptors = HostController::windowDescriptors;

// Raises the soft RLIMIT_NOFILE to the hard one, as servers do (nothing here waits with select(),
// and the extension starts no programs that could inherit it). Logs what it did, or why it could not.
void raiseDescriptorLimit();

// Once, at start: how many of `windows` windows the table serves beside what is open and the
// peers' half. An error line when it serves fewer, with the limit that serves them all.
void tellDescriptorTable(const platform::PeerBudget& budget, std::size_t windows = HostController::maxLiveRenderers);

// Error 7 when the host's half has no room for `descriptors` more, once what it held for the host's
// closed connections has given way (`hosted`: the host's windows now), with its one log line; none
// when there is room.
std::optional<HostRefusal> windowDescriptorRefusal(platform::PeerBudget& budget, std::size_t hosted,
                                                   std::size_t descriptors = windowDescriptors);

} // namespace noctivar::extension
