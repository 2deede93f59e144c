// How the wallpaper host presents a window: mode, activity, appearance, preview flag.
#pragma once

#include <string>

namespace noctivar::extension {

struct RequestContext {
  std::string presentationMode = "default"; // the host's text, e.g. "idle" or "locked"
  std::string activityState = "?";          // e.g. "suspended"
  std::string systemAppearance = "?";       // carried, read nowhere
  bool isPreview = false;
  friend bool operator==(const RequestContext&, const RequestContext&) = default;
};

} // namespace noctivar::extension
