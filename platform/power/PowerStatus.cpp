/*
 * Reads power and thermal state from sysfs files below root_, scanning the relevant folder afresh
 * on every query. attribute and number turn one file into a trimmed line or a whole-line integer.
 * eachEntry visits a folder's entries and stops quietly at the first error. As a result,
 * unreadable files or folders simply leave a query false.
 */
#include "platform/power/PowerStatus.h"

#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace noctivar::platform {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, without its line break; none when unreadable.
std::optional<std::string> attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<long long> number(const fs::path& file) {
  auto text = attribute(file);
  if (!text || text->empty()) return std::nullopt;
  try {
    size_t used = 0;
    long long value = std::stoll(*text, &used);
    // The whole line must be the number: "45000 C" gives none, as does stoll throwing on junk or
    // overflow.
    if (used != text->size()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

template <class F> void eachEntry(const fs::path& folder, F visit) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) visit(it->path());
}

} // namespace

bool PowerStatus::onBattery() const {
  bool externalOnline = false;
  bool discharging = false;
  eachEntry(root_ / "sys/class/power_supply", [&](const fs::path& supply) {
    auto type = attribute(supply / "type");
    if (!type) return;
    // Any online mains or USB supply makes onBattery false even while a battery reports
    // Discharging.
    if (*type == "Mains" || *type == "USB") {
      if (number(supply / "online").value_or(0) == 1) externalOnline = true;
    } else if (*type == "Battery") {
      if (attribute(supply / "status").value_or("") == "Discharging") discharging = true;
    }
  });
  return discharging && !externalOnline;
}

bool PowerStatus::lowPowerMode() const {
  return attribute(root_ / "sys/firmware/acpi/platform_profile").value_or("") == "low-power";
}

bool PowerStatus::thermalSerious() const {
  bool serious = false;
  eachEntry(root_ / "sys/class/thermal", [&](const fs::path& zone) {
    if (zone.filename().string().rfind("thermal_zone", 0) != 0) return;
    auto temperature = number(zone / "temp");
    if (!temperature) return;
    // Trip points are read in order, up to 64, stopping at the first missing type; a limit of 0 or
    // below is ignored. A zone at 85000 with a passive trip at 80000 counts as serious.
    for (int trip = 0; trip < 64; ++trip) {
      auto prefix = "trip_point_" + std::to_string(trip) + "_";
      auto type = attribute(zone / (prefix + "type"));
      if (!type) break;
      if (*type != "passive" && *type != "hot" && *type != "critical") continue;
      auto limit = number(zone / (prefix + "temp"));
      if (limit && *limit > 0 && *temperature >= *limit) serious = true;
    }
  });
  return serious;
}

} // namespace noctivar::platform
