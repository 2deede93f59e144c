// The quit requests a desktop session sends a process (SIGTERM at log-out, SIGHUP when its
// terminal goes, SIGINT from Ctrl-C) turned into an orderly quit on the main thread, so that the
// app's quit path runs (and the library model writes a pending save) instead of the process dying.
#pragma once

#include "app/MainScheduler.h"

#include <functional>

namespace noctivar::app {

class QuitSignals {
public:
  // Blocks the three signals in the calling thread and every thread it starts later (call it from
  // main before any thread exists), and starts a thread that waits for them and schedules `quit`
  // on `scheduler` for each one. Once only; later calls do nothing. `scheduler` lives as long as
  // the process.
  static void install(MainScheduler& scheduler, std::function<void()> quit);
};

} // namespace noctivar::app
