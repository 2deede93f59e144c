// Counting an extension's log lines: a line repeated beyond the log's limit is written once as
// "... repeated N times", which stands for N more.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace noctivar::tools {

inline long linesWith(const std::string& path, const std::string& needle) {
  static const std::string marker = " ... repeated ";
  std::ifstream in(path);
  std::string line;
  long n = 0;
  while (std::getline(in, line)) {
    if (line.find(needle) == std::string::npos) continue;
    const auto at = line.rfind(marker);
    n += at == std::string::npos ? 1 : std::atol(line.c_str() + at + marker.size());
  }
  return n;
}

} // namespace noctivar::tools
