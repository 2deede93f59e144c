// The state of the last request to install the extension, shown by the detail pane and the panel.
#pragma once

#include <string>

namespace noctivar::app {

struct InstallStatus {
  enum class Case { done, failed, idle, working };
  Case kind = Case::idle;
  std::string message; // for done and failed

  static InstallStatus done(std::string message) { return {Case::done, std::move(message)}; }
  static InstallStatus failed(std::string message) { return {Case::failed, std::move(message)}; }
  static InstallStatus idle() { return {}; }
  static InstallStatus working() { return {Case::working, {}}; }

  friend bool operator==(const InstallStatus&, const InstallStatus&) = default;
};

} // namespace noctivar::app
