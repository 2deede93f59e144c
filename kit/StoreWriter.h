// The road every kit writer of the wallpaper store takes: write, restart the wallpaper agent, wait
// for the system to settle, verify, and put the store back when the change did not take.
//
// A rollback puts back exactly the bytes that this write replaced (or removes the file when there
// was none), never the ".backup" copy: that copy is taken once and may be far older than the store
// this write replaced. The ".backup" copy stays for the facade's backup operations.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kit/PlistManager.h"
#include "kit/models/ScreensaverTarget.h"
#include "kit/models/WriteOutcome.h"
#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

// What a screen-saver write is checked against after the restart. `verify` checks the target;
// `changedElsewhere`, when set, names what the write changed outside its target that it must not
// (one line), or gives nothing. Either may throw: that is a verification error, which rolls back
// like a failed verification.
struct StoreVerification {
  std::string expectedModule;
  ScreensaverTarget target;
  std::function<bool()> verify;
  std::function<std::optional<std::string>()> changedElsewhere = {};
};

class StoreWriter {
public:
  explicit StoreWriter(const PlistManager& plistManager) : plistManager_(plistManager) {}

  // Writes `store` to `path` (backup first); without `restartAgent` that is all. Otherwise restarts
  // the agent, waits `waitSeconds`, verifies when asked to, and rolls back on a failed check. A
  // rollback is no error: it is reported on standard output and in the outcome. `waitSeconds` that
  // is negative, not finite or too large is refused before anything is written.
  WriteOutcome writeWithAutoRollback(const platform::PlistDictionary& store, const std::string& path, bool restartAgent,
                                     double waitSeconds, bool enableDebug,
                                     const std::optional<StoreVerification>& verification) const;

  // The store to edit: empty when no store exists yet (a system that never had a wallpaper chosen);
  // plistReadError(path) when a file is there but is not a dictionary property list, so that a
  // damaged store is never overwritten.
  platform::PlistDictionary readStoreForWrite(const std::string& path) const;

  // Puts the bytes a write replaced back over `path` atomically; removes the file when the write
  // created it. File-system failures are thrown as std::filesystem::filesystem_error.
  static void rollBack(const std::string& path, const std::optional<platform::Bytes>& replaced);
  // Starts the kit environment's killall with "WallpaperAgent" and returns at once.
  static void restartWallpaperAgent();
  // invalidConfiguration unless the wait is finite, not negative and fits the sleeper.
  static void checkWaitSeconds(double waitSeconds);
  // Suspends through the kit environment's sleeper.
  static void wait(double waitSeconds);
  // One line on standard output.
  static void say(std::string_view line);
  // 3.0 -> "3.0", 0.25 -> "0.25".
  static std::string decimal(double value);

private:
  const PlistManager& plistManager_;
};

} // namespace noctivar::kit
