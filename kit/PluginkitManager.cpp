/*
 * Runs the extension registry tool at the path given by the current KitEnvironment and turns its
 * listing into PluginkitExtension records. Registering and unregistering fail on any non-zero
 * exit. Listing tolerates a failure unless the output mentions "error". Each lookup calls
 * discoverScreensaverExtensions, so each one runs the tool again, and nothing is cached between
 * calls.
 */
#include "kit/PluginkitManager.h"

#include "kit/KitEnvironment.h"
#include "platform/process/ProcessRunner.h"
#include "platform/text/Utf8.h"

namespace noctivar::kit {
namespace {

// Only spaces and tabs are trimmed; a trailing carriage return stays in place.
std::string_view trimBlanksAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Empty fields are kept: "a\t\tb" gives "a", "", "b", and an empty input gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

} // namespace

PluginkitManager& PluginkitManager::shared() {
  static PluginkitManager instance;
  return instance;
}

std::string PluginkitManager::runPluginkit(const std::vector<std::string>& arguments, bool strict) const {
  auto env = KitEnvironment::current();
  platform::ProcessResult result = platform::ProcessRunner::run(env->pluginkitPath, arguments);
  // Output that is not valid UTF-8 becomes empty, so in non-strict mode such a failure can never
  // match "error" and is tolerated.
  std::string text = platform::isValidUtf8(result.output) ? std::move(result.output) : std::string();
  if (!result.succeeded()) {
    if (strict || (!text.empty() && text.find("error") != std::string::npos)) throw PluginkitError::commandFailed(text);
  }
  return text;
}

std::vector<PluginkitExtension> PluginkitManager::parsePluginkitOutput(std::string_view output) {
  std::vector<PluginkitExtension> out;
  for (std::string_view raw : split(output, '\n')) {
    std::string_view line = trimBlanksAndTabs(raw);
    if (line.empty()) continue;
    size_t open = line.find('(');
    size_t close = line.find(')');
    // A line needs a "(" before a ")". For example, "com.ex.s(1.0)\tp1\tp2\t/A/X.appex" gives
    // identifier "com.ex.s" and version "1.0", with pieces p1, p2 and /A/X.appex.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    std::string_view identifier = line.substr(0, open);
    std::string_view version = line.substr(open + 1, close - open - 1);
    std::vector<std::string_view> pieces;
    for (std::string_view piece : split(line.substr(close + 1), '\t')) {
      piece = trimBlanksAndTabs(piece);
      if (!piece.empty()) pieces.push_back(piece);
    }
    // Empty pieces were dropped above, so three non-empty fields must follow the ")".
    if (pieces.size() < 3) continue;
    std::string_view path = pieces.back();
    // front() is safe here because empty pieces were never kept; the last piece must be an
    // absolute path.
    if (path.front() != '/') continue;
    out.push_back(PluginkitExtension{std::string(identifier), std::string(version), std::string(pieces.front()),
                                     platform::Url::fromFilePath(std::string(path))});
  }
  return out;
}

std::vector<PluginkitExtension> PluginkitManager::discoverScreensaverExtensions() const {
  // Non-strict, so a failing listing with no "error" in its output yields whatever lines parsed,
  // possibly none.
  return parsePluginkitOutput(runPluginkit({"-m", "-v", "-p", "com.apple.screensaver"}, false));
}

void PluginkitManager::registerExtension(const platform::Url& bundle) const { runPluginkit({"-a", bundle.path()}, true); }

void PluginkitManager::unregisterExtension(const platform::Url& bundle) const {
  runPluginkit({"-r", bundle.path()}, true);
}

bool PluginkitManager::isExtensionRegistered(std::string_view bundleIdentifier) const {
  for (const auto& e : discoverScreensaverExtensions())
    if (e.bundleIdentifier == bundleIdentifier) return true;
  return false;
}

std::optional<PluginkitExtension> PluginkitManager::findExtension(std::string_view name) const {
  for (auto& e : discoverScreensaverExtensions())
    if (e.displayName() == name) return e;
  return std::nullopt;
}

std::optional<PluginkitExtension> PluginkitManager::findExtensionByBundleIdentifier(std::string_view bundleIdentifier) const {
  for (auto& e : discoverScreensaverExtensions())
    if (e.bundleIdentifier == bundleIdentifier) return e;
  return std::nullopt;
}

} // namespace noctivar::kit
