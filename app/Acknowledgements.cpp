#include "app/Acknowledgements.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <cstdint>

#ifndef NOCTIVAR_VERSION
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
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path() / "Acknowledgements";
}

std::string Acknowledgements::title(const std::string& id) {
  if (id == "Hovren-LICENSE") return "Hovren (engine base)";
  if (id == "Mossplate-LICENSE") return "Mossplate";
  return id;
}

bool Acknowledgements::isValidUtf8(const std::string& bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    int extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<size_t>(extra) >= n) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    static constexpr uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

std::string Acknowledgements::readUtf8(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  return isValidUtf8(bytes) ? bytes : std::string();
}

std::vector<Acknowledgements::Entry> Acknowledgements::entries(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const auto& item : it)
    if (item.path().extension().string() == ".txt") files.push_back(item.path());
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
