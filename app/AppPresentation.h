// The app's presence on the desktop, as rules over its user defaults: the taskbar/Dock policy, the
// quit-after-last-window rule and whether the menu-bar extra is shown. The GUI applies them.
#pragma once

#include "app/UserDefaults.h"

#include <functional>

namespace noctivar::app {

enum class ActivationPolicy {
  regular,   // an icon in the taskbar/Dock and the app's menus
  accessory, // no taskbar/Dock icon; reachable from the menu-bar extra
};

class AppPresentation {
public:
  // "showDockIcon": false selects accessory; absent, true or not a Boolean, regular.
  static ActivationPolicy dockPolicy(const UserDefaults& defaults);
  // Computes the policy and hands it to `apply` (the GUI's setter of the policy).
  static void applyDockPolicy(const UserDefaults& defaults, const std::function<void(ActivationPolicy)>& apply);
  // "showMenuBarExtra" as a Boolean, negated; false when absent or not a Boolean (the app keeps
  // running in the menu bar).
  static bool shouldTerminateAfterLastWindowClosed(const UserDefaults& defaults);
  // "showMenuBarExtra", true while unset (or not a Boolean).
  static bool showMenuBarExtra(const UserDefaults& defaults);
};

} // namespace noctivar::app
