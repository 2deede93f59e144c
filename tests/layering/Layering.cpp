#include "Layering.h"

#include <algorithm>
#include <fstream>
#include <regex>

namespace noctivar::layering {

namespace {

struct Rule {
  std::string folder;                 // prefix of the including file
  std::vector<std::string> mayInclude; // prefixes of what it may include
};

// The most specific folder wins. The ground floor (platform/values, platform/log) includes nothing
// of ours; platform never includes engine; engine never includes scenes, kit, extension or app;
// scenes include engine and the ground floor (values, log, the injectable clock); extension/host sits on extension/rendering; only
// extension/service (the composition root) sees the scenes.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> table{
      {"platform/values/", {"platform/values/"}},
      {"platform/log/", {"platform/log/"}},
      {"platform/", {"platform/"}},
      {"engine/gpu/", {"engine/gpu/", "platform/log/", "platform/values/"}},
      {"engine/gfx2d/", {"engine/gfx2d/", "platform/values/"}},
      {"engine/", {"engine/", "platform/"}},
      {"scenes/", {"scenes/", "engine/", "platform/values/", "platform/log/", "platform/clock/"}},
      {"kit/", {"kit/", "platform/"}},
      {"extension/framework/", {"extension/framework/", "platform/"}},
      {"extension/safety/", {"extension/safety/", "platform/"}},
      {"extension/schema/", {"extension/schema/", "engine/", "platform/"}},
      {"extension/rendering/", {"extension/rendering/", "engine/", "platform/"}},
      {"extension/host/", {"extension/host/", "extension/rendering/", "engine/", "platform/"}},
      {"extension/service/", {"extension/", "scenes/", "engine/", "platform/"}},
      {"app/", {"app/", "scenes/", "engine/", "kit/", "platform/"}},
  };
  return table;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

const Rule* ruleFor(const std::string& file) {
  const Rule* best = nullptr;
  for (const Rule& rule : rules())
    if (startsWith(file, rule.folder) && (!best || rule.folder.size() > best->folder.size())) best = &rule;
  return best;
}

} // namespace

bool allowed(const std::string& file, const std::string& included) {
  const Rule* rule = ruleFor(file);
  if (!rule || included.find('/') == std::string::npos) return true;
  // Only includes that name one of our top folders are ours to judge.
  static const char* const ours[] = {"platform/", "engine/", "scenes/", "kit/", "extension/", "app/", "tests/", "bench/"};
  if (std::none_of(std::begin(ours), std::end(ours), [&](const char* top) { return startsWith(included, top); }))
    return true;
  return std::any_of(rule->mayInclude.begin(), rule->mayInclude.end(),
                     [&](const std::string& prefix) { return startsWith(included, prefix); });
}

std::vector<Violation> violations(const std::filesystem::path& root) {
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Violation> found;
  for (const char* top : {"platform", "engine", "scenes", "kit", "extension", "app"}) {
    if (!std::filesystem::is_directory(root / top)) continue;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / top)) {
      const auto ext = entry.path().extension();
      if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".hpp" || ext == ".c"))
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      const std::string file = std::filesystem::relative(path, root).generic_string();
      std::ifstream in(path);
      std::string text;
      int number = 0;
      std::smatch match;
      while (std::getline(in, text)) {
        ++number;
        if (std::regex_search(text, match, include) && !allowed(file, match[1].str()))
          found.push_back({file, number, match[1].str()});
      }
    }
  }
  return found;
}

} // namespace noctivar::layering
