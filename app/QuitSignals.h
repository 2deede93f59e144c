// The quit requests a desktop session sends a process (SIGTERM at log-out, SIGHUP when its
// terminal goes, SIGINT from Ctrl-C) turned into an orderly quit on the main thread, so that the
// app's quit path runs (and the library model writes a pending save) instead of the process dying.
#pragma once

#include "app/MainScheduler.h"

#include <csignal>
#include <functional>
#include <string>

namespace noctivar::app {

class QuitSignals {
public:
  // Blocks the three signals in the calling thread and every thread it starts later (call it from
  // main before any thread exists), and starts a thread that waits for them and schedules `quit`
  // on `scheduler` for each one. A signal that is ignored then stays ignored. Once only; later calls
  // do nothing. `scheduler` lives as long as the process.
  static void install(MainScheduler& scheduler, std::function<void()> quit);
};

} // namespace noctivar::app

#include <filesystem>

namespace noctivar::app {

// The signals of the command-line modes, which write files and must not leave half of one behind.
namespace ModeSignals {

// SIGPIPE and SIGXFSZ ignored: a closed output pipe or the file-size limit then fails the write
// with EPIPE or EFBIG, which the modes report, instead of killing the process mid-file.
void ignoreBrokenPipeAndFileSize();

// While one lives, every signal whose default is to end the process (SIGTERM, SIGINT, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the
// real-time signals) removes the armed file and ends the process with 128 + the signal; the
// previous handlers come back after. A signal that is ignored when it is made stays ignored. One at
// a time.
class RemoveOnQuit {
public:
  RemoveOnQuit();
  ~RemoveOnQuit();
  RemoveOnQuit(const RemoveOnQuit&) = delete;
  RemoveOnQuit& operator=(const RemoveOnQuit&) = delete;
  void arm(const std::filesystem::path& file);
  void disarm();
};

// While one lives, those signals wait (blocked) in the calling thread: a file written meanwhile is
// either complete or gone before one of them can end the process.
class DeferQuit {
public:
  DeferQuit();
  ~DeferQuit();
  DeferQuit(const DeferQuit&) = delete;
  DeferQuit& operator=(const DeferQuit&) = delete;

private:
  sigset_t previous_;
};

// The name of a temporary file for `target` that names the process writing it:
// ".NAME.tmp-PID-XXXXXX" (".HASH.tmp-PID-XXXXXX" for a name too long for that,
// platform::temporaryStem), to be completed by mkstemp.
std::string temporaryPattern(const std::filesystem::path& target);

// Removes the temporary files an earlier run left beside `target` and no process is writing:
// ".NAME.tmp-PID-XXXXXX" whose process is gone, and ".NAME.tmp-XXXXXX" (an atomic write's) not
// modified for an hour. Nothing else is touched. Returns how many were removed.
int removeStaleTemporaries(const std::filesystem::path& target);

} // namespace ModeSignals

} // namespace noctivar::app
