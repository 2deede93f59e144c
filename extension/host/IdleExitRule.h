// Whether the extension may end when the wallpaper agent disconnects.
#pragma once

#include <cstdint>
#include <string>

namespace noctivar::extension {

class IdleExitRule {
public:
  struct Verdict {
    bool exit = false;
    std::string reason; // why it stays; empty for exit
    friend bool operator==(const Verdict&, const Verdict&) = default;
  };

  // 0 windows: exit; otherwise stay with "hosting N window(s)".
  static Verdict decide(int64_t hostedWindows);
};

} // namespace noctivar::extension
