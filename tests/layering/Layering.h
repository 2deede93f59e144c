// The floors of the source tree: which top folders a folder may include from. The build's own
// test (LayeringTest) scans the tree with these rules, so a forbidden include fails the suite.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace noctivar::layering {

struct Violation {
  std::string file;     // relative to the scanned root
  int line = 0;
  std::string included; // the include path as written
  friend bool operator==(const Violation&, const Violation&) = default;
};

// Every `#include "a/b..."` in the headers and sources under platform, engine, scenes, kit,
// extension and app of `root` that the folder's rule forbids. Includes without a folder (a file
// beside the includer) and system includes are not checked; tests and bench may include anything.
std::vector<Violation> violations(const std::filesystem::path& root);

// Whether a file at `file` (relative path) may include `included`.
bool allowed(const std::string& file, const std::string& included);

} // namespace noctivar::layering
