/*
 * Turns the user defaults into presentation choices: the Dock/taskbar policy, whether the menu-bar
 * extra shows and whether closing the last window quits. Both menu-bar rules read the same key
 * with matching fallbacks: while it is unset, the extra shows and the app does not quit.
 */
#include "app/AppPresentation.h"

namespace noctivar::app {

ActivationPolicy AppPresentation::dockPolicy(const UserDefaults& defaults) {
  return defaults.boolean(UserDefaults::showDockIconKey, true) ? ActivationPolicy::regular
                                                                : ActivationPolicy::accessory;
}

void AppPresentation::applyDockPolicy(const UserDefaults& defaults,
                                      const std::function<void(ActivationPolicy)>& apply) {
  // With no setter given, the policy is not even computed.
  if (apply) apply(dockPolicy(defaults));
}

bool AppPresentation::shouldTerminateAfterLastWindowClosed(const UserDefaults& defaults) {
  if (auto show = defaults.boolean(UserDefaults::showMenuBarExtraKey)) return !*show;
  return false;
}

bool AppPresentation::showMenuBarExtra(const UserDefaults& defaults) {
  return defaults.boolean(UserDefaults::showMenuBarExtraKey, true);
}

} // namespace noctivar::app
