// What the About and Acknowledgements windows show, without any window: the version line and the
// licence texts of the "Acknowledgements" folder beside the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace noctivar::app {

class Acknowledgements {
public:
  struct Entry {
    std::string id;    // the file name without ".txt"
    std::string title; // a fixed heading for a few ids, else the id
    std::string text;  // the file as UTF-8; empty when unreadable or not valid UTF-8
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // "Version <short> (<build>)", "?" for a part that is missing.
  static std::string versionText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);
  // The app's own version line (from the build).
  static std::string appVersionText();

  // The folder of licence texts: "Acknowledgements" beside the running program.
  static std::filesystem::path folder();
  // The ".txt" files of `folder` (case-sensitive extension), sorted by file name in code-point
  // order; empty when the folder is missing or cannot be listed.
  static std::vector<Entry> entries(const std::filesystem::path& folder);
  static std::string title(const std::string& id);
  // The file's bytes when they are valid UTF-8; empty otherwise.
  static std::string readUtf8(const std::filesystem::path& file);
};

} // namespace noctivar::app
