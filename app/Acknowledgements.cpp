/*
 * Gives the About window its version line and the Acknowledgements window its licence entries,
 * with no window code. folder finds the directory beside the running executable, entries lists its
 * .txt files in name order and reads each through readUtf8, and title maps a few known ids to
 * headings. A failure at any step yields an empty result rather than an error.
 */
#include "app/Acknowledgements.h"

#include "platform/text/Utf8.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#ifndef NOCTIVAR_VERSION
// Build flags can supply both values; without them the app's line reads "Version 1.0 (1)".
#define NOCTIVAR_VERSION "1.0"
#endif
#ifndef NOCTIVAR_BUILD
#define NOCTIVAR_BUILD "1"
#endif

namespace noctivar::app {
namespace fs = std::filesystem;

std::string Acknowledgements::versionText(const std::optional<std::string>& shortVersion,
                                          const std::optional<std::string>& build) {
  return "Version " + shortVersion.value_or("?") + " (" + build.value_or("?") + ")";
}

std::string Acknowledgements::appVersionText() { return versionText(NOCTIVAR_VERSION, NOCTIVAR_BUILD); }

fs::path Acknowledgements::folder() {
  std::error_code ec;
  // The executable's own path, read through the /proc/self/exe link; when the link cannot be read,
  // the folder is an empty path.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path() / "Acknowledgements";
}

std::string Acknowledgements::title(const std::string& id) {
  if (id == "Hovren-LICENSE") return "Hovren (engine base)";
  if (id == "Mossplate-LICENSE") return "Mossplate";
  return id;
}

std::string Acknowledgements::readUtf8(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error after opening gives empty text, just as invalid UTF-8 does.
  if (in.bad()) return {};
  return platform::isValidUtf8(bytes) ? bytes : std::string();
}

std::vector<Acknowledgements::Entry> Acknowledgements::entries(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const auto& item : it)
    if (item.path().extension().string() == ".txt") files.push_back(item.path());
  // Directory listing order is unspecified, hence the sort by file name.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  std::vector<Entry> out;
  for (const auto& file : files) {
    std::string id = file.stem().string();
    out.push_back({id, title(id), readUtf8(file)});
  }
  return out;
}

} // namespace noctivar::app
