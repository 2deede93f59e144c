/*
 * Exits only at exactly zero windows; any other count, negative included, stays and names the
 * count.
 */
#include "extension/host/IdleExitRule.h"

namespace noctivar::extension {

IdleExitRule::Verdict IdleExitRule::decide(int64_t hostedWindows) {
  if (hostedWindows == 0) return Verdict{true, ""};
  return Verdict{false, "hosting " + std::to_string(hostedWindows) + " window(s)"};
}

} // namespace noctivar::extension
