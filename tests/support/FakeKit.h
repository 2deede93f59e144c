// A system kit whose managers keep the extension providers in memory: it records every extension
// write and can be told to fail, for tests of the installer and its callers.
#pragma once

#include "kit/Mossplate.h"
#include "kit/MossplateError.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace noctivar::testing {

// Keeps a kit's extension writes and providers in memory for tests. Each kit from fakeKitFactory
// pairs an inert FakeScreensaverManager with a FakeWallpaperManager over one shared FakeKitState.
// setWallpaperExtension records a Write, throws failWith if it is set, and otherwise sets the
// provider for its slot. The two extension readers return those providers, or throw while
// failReads is set.
struct FakeKitState {
  struct Write {
    std::string bundleID;
    platform::Bytes configuration;
    kit::WallpaperExtensionSlot slot;
    bool hadOptionValues;
    bool skipRestart;
  };
  std::mutex lock;
  std::vector<Write> writes;
  std::optional<std::string> desktopProvider;
  std::optional<std::string> screensaverProvider;
  // A write that throws is still recorded, and it leaves both providers as they were.
  std::optional<kit::MossplateError> failWith; // thrown by the next writes
  bool failReads = false;                      // readers throw (a kit that cannot be asked)
  int kitsMade = 0;
};

// Holds no state: writes report applied without any effect, and reads return nothing, an empty
// list or zero idle time.
class FakeScreensaverManager final : public kit::ScreensaverManaging {
public:
  kit::WriteOutcome setScreensaver(const std::string&, const kit::Screen*, bool, bool) override { return kit::WriteOutcome::applied; }
  std::optional<kit::ScreensaverInfo> getActiveScreensaver(const kit::Screen*) override { return std::nullopt; }
  std::vector<std::string> getActiveScreensavers() override { return {}; }
  void setIdleTime(std::int64_t) override {}
  std::int64_t getIdleTime() override { return 0; }
  std::vector<kit::ScreensaverModule> listAvailableScreensavers() override { return {}; }
  kit::WriteOutcome setScreensaverForSpaceID(const std::string&, std::int64_t, const kit::Screen*, bool, bool) override { return kit::WriteOutcome::applied; }
  kit::WriteOutcome setScreensaverForSpace(const std::string&, const std::string&, const kit::Screen*, bool, bool) override { return kit::WriteOutcome::applied; }
  kit::WriteOutcome setScreensaverEverywhere(const std::string&, bool, bool) override { return kit::WriteOutcome::applied; }
  kit::WriteOutcome setScreensaverForDisplay(const std::string&, std::int64_t, bool, bool) override { return kit::WriteOutcome::applied; }
  kit::WriteOutcome setScreensaverForDisplaySpace(const std::string&, std::int64_t, std::int64_t, bool, bool) override { return kit::WriteOutcome::applied; }
};

class FakeWallpaperManager final : public kit::WallpaperManaging {
public:
  explicit FakeWallpaperManager(std::shared_ptr<FakeKitState> state) : state_(std::move(state)) {}

  // The URL setters and getCurrentWallpaper do nothing; only the extension methods below touch the
  // shared state.
  void setWallpaper(const platform::Url&, const kit::Screen*, const kit::WallpaperOptions&) override {}
  std::optional<kit::WallpaperInfo> getCurrentWallpaper(const kit::Screen*) override { return std::nullopt; }
  void setWallpaperForSpace(const platform::Url&, const std::string&, const kit::Screen*,
                            const kit::WallpaperOptions&) override {}
  void setWallpaperForSpaceID(const platform::Url&, std::int64_t, const kit::Screen*,
                              const kit::WallpaperOptions&) override {}
  void setWallpaperEverywhere(const platform::Url&, const kit::WallpaperOptions&) override {}
  void setWallpaperForDisplay(const platform::Url&, std::int64_t, const kit::WallpaperOptions&) override {}
  void setWallpaperForDisplaySpace(const platform::Url&, std::int64_t, std::int64_t,
                                   const kit::WallpaperOptions&) override {}
  void setWallpaperExtension(const std::string& bundleID, const platform::Bytes& configuration,
                             kit::WallpaperExtensionSlot slot,
                             const std::optional<platform::PlistDictionary>& optionValues,
                             bool skipRestart) override {
    std::lock_guard g(state_->lock);
    // Recorded before the failure check, so a refused write still appears in writes; of the option
    // values, only whether they were given is kept.
    state_->writes.push_back({bundleID, configuration, slot, optionValues.has_value(), skipRestart});
    if (state_->failWith) throw *state_->failWith;
    // Slots are tested by exclusion: any slot but screensaver sets the desktop provider and any
    // slot but desktop sets the screensaver provider, so a slot that is neither sets both.
    if (slot != kit::WallpaperExtensionSlot::screensaver) state_->desktopProvider = bundleID;
    if (slot != kit::WallpaperExtensionSlot::desktop) state_->screensaverProvider = bundleID;
  }
  std::optional<std::string> getCurrentWallpaperExtension(const kit::Screen*) override {
    std::lock_guard g(state_->lock);
    // Checked before the provider is read, so failReads wins even after a provider was written.
    if (state_->failReads) throw kit::MossplateError::plistReadError("unreadable");
    return state_->desktopProvider;
  }
  std::optional<std::string> getCurrentScreensaverExtension(const kit::Screen*) override {
    std::lock_guard g(state_->lock);
    if (state_->failReads) throw kit::MossplateError::plistReadError("unreadable");
    return state_->screensaverProvider;
  }

private:
  // Shared with the factory and with every other kit it made, so a write through one kit shows up
  // in reads through another.
  std::shared_ptr<FakeKitState> state_;
};

// A kit factory over one shared state: every kit it makes sees the same providers.
inline auto fakeKitFactory(std::shared_ptr<FakeKitState> state) {
  // The lambda copies the shared pointer, which keeps the state alive as long as the factory. The
  // count is raised in its own scope, so the lock is released before the kit is built.
  return [state] {
    {
      std::lock_guard g(state->lock);
      ++state->kitsMade;
    }
    return std::make_unique<kit::Mossplate>(std::make_unique<FakeScreensaverManager>(),
                                            std::make_unique<FakeWallpaperManager>(state));
  };
}

} // namespace noctivar::testing
