/*
 * Carries out the kit's store writes. writeWithAutoRollback writes through the PlistManager, which
 * returns the bytes it replaced. When asked, it then restarts the wallpaper agent, sleeps through
 * the environment's sleeper and runs the caller's checks. A failed or throwing check leads to
 * rollBack with those bytes and a second restart. readStoreForWrite is the read half of an edit
 * and turns every read failure into plistReadError. The static helpers are also used by
 * WallpaperManager, which writes and rolls back by itself.
 */
#include "kit/StoreWriter.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "kit/KitEnvironment.h"
#include "kit/MossplateError.h"
#include "kit/StoreFolderLock.h"
#include "platform/fs/AtomicFile.h"
#include "platform/process/ProcessRunner.h"

namespace noctivar::kit {
namespace fs = std::filesystem;

namespace {

// Used only for debug lines, so a size that cannot be read shows as "unknown" instead of throwing.
std::string fileSize(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? std::string("unknown") : std::to_string(size);
}

std::string describe(const std::exception& e) {
  if (const auto* m = dynamic_cast<const MossplateError*>(&e)) return m->errorDescription();
  return e.what();
}

} // namespace

void StoreWriter::say(std::string_view line) { std::cout << line << std::endl; }

// std::to_chars writes the shortest text that reads back as the same double, so 0.25 gives "0.25".
// A whole number such as 3 gives "3" and gains ".0", while 1e+20 already has an exponent and stays
// as it is.
std::string StoreWriter::decimal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

void StoreWriter::checkWaitSeconds(double waitSeconds) {
  // The sleeper counts signed 64-bit nanoseconds.
  constexpr double limit = 9.2e9;
  // The bound keeps waitSeconds * 1e9 in wait() inside that count. NaN fails std::isfinite, so it
  // never reaches the comparisons.
  if (!std::isfinite(waitSeconds) || waitSeconds < 0 || waitSeconds >= limit)
    throw MossplateError::invalidConfiguration("Wait time must be a finite number of seconds from 0 to 9200000000, not " +
                                               decimal(waitSeconds));
}

void StoreWriter::wait(double waitSeconds) {
  auto env = KitEnvironment::current();
  // Truncates toward zero. With no sleeper in the environment the call returns at once.
  if (env->sleep) env->sleep(std::chrono::nanoseconds(static_cast<std::int64_t>(waitSeconds * 1e9)));
}

void StoreWriter::restartWallpaperAgent() {
  auto env = KitEnvironment::current();
  try {
    // A launch failure is only reported, so a store that has already been written is not undone
    // for it.
    platform::ProcessRunner::launch(env->killallPath, {"WallpaperAgent"});
  } catch (const platform::ProcessLaunchError& e) {
    // Without a restart the agent takes the change up only when it next reads the store.
    say(std::string("⚠️ Could not restart WallpaperAgent: ") + e.what());
  }
}

platform::PlistDictionary StoreWriter::readStoreForWrite(const std::string& path) const {
  std::error_code ec;
  platform::PlistDictionary store;
  // An empty store is used only for a path that is absent, was checked without error and is not a
  // dangling symlink. A dangling symlink or a failing existence check goes on to the read, which
  // then fails into plistReadError.
  if (!fs::exists(path, ec) && !ec && !fs::is_symlink(path, ec)) {
    // nothing to read: an empty store
  } else {
    try {
      store = plistManager_.read(path);
    } catch (const MossplateError& e) {
      // A read error keeps its own message. Other kit errors and any other exception are rewrapped
      // with the path in front, so the caller sees one error code for every kind of read failure.
      if (e.code() == MossplateError::Code::plistReadError) throw;
      throw MossplateError::plistReadError(path + ": " + describe(e));
    } catch (const std::exception& e) {
      throw MossplateError::plistReadError(path + ": " + e.what());
    }
  }
  // Runs after every successful read, an empty store included. A read that threw never reaches it.
  if (auto env = KitEnvironment::current(); env && env->afterStoreRead) env->afterStoreRead();
  return store;
}

void StoreWriter::rollBack(const std::string& path, const std::optional<platform::Bytes>& replaced) {
  if (replaced) {
    // Refuses to write through a target that is no longer a regular file, naming what is there.
    if (auto why = platform::nonRegularTarget(path)) throw MossplateError::plistWriteError(path + ": " + *why);
    StoreFolderLock lock(path);
    platform::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(replaced->data()), replaced->size()));
    return;
  }
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) throw fs::filesystem_error("cannot remove the written store", fs::path(path), ec);
}

WriteOutcome StoreWriter::writeWithAutoRollback(const platform::PlistDictionary& store, const std::string& path,
                                                bool restartAgent, double waitSeconds, bool enableDebug,
                                                const std::optional<StoreVerification>& verification) const {
  auto debug = [enableDebug](const std::string& line) {
    if (enableDebug) say("🔧 DEBUG: " + line);
  };
  // Checked before the write, so a bad wait leaves the store untouched. Without a restart the
  // value is never used.
  if (restartAgent) checkWaitSeconds(waitSeconds);

  debug("Starting writeWithAutoRollback");
  debug("Target path: " + path);
  debug(std::string("Restart agent: ") + (restartAgent ? "true" : "false"));

  std::optional<std::string> preChecksum;
  try {
    preChecksum = plistManager_.calculateChecksum(path);
  } catch (const std::exception&) {
  }
  debug("Pre-write checksum: " + preChecksum.value_or("N/A"));

  // These bytes are what rollBack restores. nullopt means this write created the file, and
  // rollBack then removes it.
  std::optional<platform::Bytes> replaced = plistManager_.write(store, path);
  std::string postChecksum = plistManager_.calculateChecksum(path);
  debug("Post-write checksum: " + postChecksum);
  debug("File size after write: " + fileSize(path));

  if (!restartAgent) {
    debug("writeWithAutoRollback completed");
    return WriteOutcome::writtenWithoutRestart;
  }

  debug("Restarting WallpaperAgent...");
  restartWallpaperAgent();
  debug("Waiting " + decimal(waitSeconds) + " seconds for system to settle...");
  wait(waitSeconds);

  // Without a verify function, the write counts as applied once the restart and the wait are over.
  // The checksum reads run only with debug on.
  if (!verification || !verification->verify) {
    debug("No verification parameters provided - skipping semantic verification");
    if (enableDebug) {
      try {
        std::string after = plistManager_.calculateChecksum(path);
        debug("Post-restart checksum: " + after);
        debug("File size after restart: " + fileSize(path));
        debug(std::string("Checksums match: ") + (after == postChecksum ? "true" : "false"));
      } catch (const std::exception& e) {
        debug("Could not read post-restart file info: " + describe(e));
      }
    }
    debug("writeWithAutoRollback completed");
    return WriteOutcome::applied;
  }

  auto rollBackAndRestart = [&] {
    say("🔧 Auto-rolling back...");
    rollBack(path, replaced);
    debug("Restarting WallpaperAgent after rollback...");
    restartWallpaperAgent();
    say("✅ Auto-rollback completed successfully");
    debug("writeWithAutoRollback completed");
    return WriteOutcome::rolledBack;
  };
  auto afterVerificationError = [&](const std::string& description) {
    say("⚠️ Unable to verify screensaver configuration after WallpaperAgent restart");
    debug("Verification error: " + description);
    return rollBackAndRestart();
  };

  bool verified = false;
  std::optional<std::string> elsewhere;
  try {
    // changedElsewhere runs only after the target verified. Either call throwing takes the
    // verification-error path, which also rolls back.
    verified = verification->verify();
    if (verified && verification->changedElsewhere) elsewhere = verification->changedElsewhere();
  } catch (const std::exception& e) {
    return afterVerificationError(describe(e));
  }

  const std::string& module = verification->expectedModule;
  const std::string target = verification->target.description();
  // Example: verify gives true but changedElsewhere names a second display. passed is then false,
  // and the store is rolled back although the target shows the module.
  const bool passed = verified && !elsewhere;
  debug(std::string("Semantic verification result: ") + (passed ? "SUCCESS" : "FAILED"));
  debug("Expected module: " + module);
  debug("Target: " + target);
  if (passed) {
    debug("Semantic verification passed - screensaver correctly applied");
    debug("writeWithAutoRollback completed");
    return WriteOutcome::applied;
  }
  say("⚠️ Semantic verification failed - screensaver configuration did not apply correctly");
  if (elsewhere) {
    // The target shows the module; what failed is what else the write changed: name it.
    say("⚠️ The screensaver applied to " + target + " but " + *elsewhere);
  } else {
    debug("Expected module '" + module + "' not found for target " + target);
  }
  // An exception from the rollback or the restart is reported as a verification error, whose
  // handler tries the rollback once more. A second failure leaves this method as that exception.
  try {
    return rollBackAndRestart();
  } catch (const std::exception& e) {
    return afterVerificationError(describe(e));
  }
}

} // namespace noctivar::kit
