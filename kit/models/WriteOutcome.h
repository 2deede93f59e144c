// How a store write ended, so that callers can tell a change that stands from one that was undone.
#pragma once

namespace noctivar::kit {

enum class WriteOutcome {
  // Written, the wallpaper agent restarted and the change read back (or nothing asked to verify).
  applied,
  // Written without restarting the agent, so nothing was verified.
  writtenWithoutRestart,
  // Written, not confirmed after the restart, and put back to the bytes it replaced.
  rolledBack,
};

} // namespace noctivar::kit
