// What every measuring tool does first: a peer that leaves must not kill it, and the stand-in
// framework's classes must be registered before any archive is decoded.
#pragma once

#include <csignal>
#include <cstdio>
#include <dlfcn.h>

namespace noctivar::tools {

// False (with the loader's reason on standard error) when the framework cannot be loaded.
inline bool startTool() {
  std::signal(SIGPIPE, SIG_IGN);
  if (dlopen(WALLPAPER_FRAMEWORK_PATH, RTLD_LAZY)) return true;
  std::fprintf(stderr, "%s\n", dlerror());
  return false;
}

} // namespace noctivar::tools
