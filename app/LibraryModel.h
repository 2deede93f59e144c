// The app's one store of state and the only place where it changes the shared settings: the app's
// copy of the settings record, the grid selection, the thumbnails, the install state and whether the
// extension is the system's screen saver and wallpaper.
//
// Free of any GUI toolkit. Main-thread only: every member and operation belongs to the thread that
// runs the scheduler's work. Each member is observable on its own, and observers hear only of real
// changes. A change of the settings is saved 0.3 s later by a debounced save (a newer change cancels
// and replaces it), which writes "settings.json" and posts "com.noctivar.settings-changed".
//
// Everything the model reaches is injected (Services), so the model is tested without a display,
// GPU, bus or system kit.
#pragma once

#include "app/BitmapImage.h"
#include "app/InstallStatus.h"
#include "app/MainScheduler.h"
#include "app/Observable.h"
#include "app/ScreensaverInstaller.h"
#include "app/SettingsWriter.h"
#include "engine/AppSettings.h"
#include "engine/Scene.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace noctivar::app {

class LibraryModel {
public:
  using ThumbnailMap = std::map<std::string, std::shared_ptr<const BitmapImage>, std::less<>>;
  // Runs a job off the main thread.
  using Executor = std::function<void(std::function<void()>)>;
  // One thumbnail of a scene type; nothing when it cannot be rendered. Called off the main thread.
  using ThumbnailRenderer = std::function<std::optional<BitmapImage>(const engine::SceneType&)>;

  struct Services {
    // Runs the model's work; must outlive every job the model starts (the app's lifetime).
    MainScheduler& scheduler;
    // The settings file and the notifications.
    const SettingsWriter& settingsFile;
    const ScreensaverInstaller& installer;
    std::span<const engine::SceneType> catalogue;
    // Default: renderThumbnail() below.
    ThumbnailRenderer renderThumbnail = {};
    // Where thumbnail renders run. Default: a process-wide bounded pool of low-priority workers.
    Executor thumbnailWorkers = {};
    // Where the blocking installs run, one at a time in the order asked for (two writes of the
    // system's stores must not overlap). Default: a worker of the model's own, joined when it goes.
    Executor installWorker = {};
  };

  enum class Member { settings, selectedSceneID, thumbnails, installStatus, currentScreensaverIsOurs, currentWallpaperIsOurs };

  static constexpr double saveDelay = 0.3;
  static constexpr uint64_t thumbnailSeed = 96624215;

  // Reads the settings file (the defaults when there is none or it does not decode), selects the
  // playing scene in the grid, reads the install state and starts the thumbnail renders.
  explicit LibraryModel(Services services);
  // Writes a pending save first; thumbnails and install results that arrive later are dropped.
  ~LibraryModel();
  LibraryModel(const LibraryModel&) = delete;
  LibraryModel& operator=(const LibraryModel&) = delete;

  Subscription observe(Member member, std::function<void()> onChange);

  const engine::AppSettings& settings() const { return settings_.get(); }
  // Replaces the settings (views edit a field, then call scheduleSave()).
  void setSettings(engine::AppSettings settings) { settings_.set(std::move(settings)); }
  void editSettings(const std::function<void(engine::AppSettings&)>& edit);

  const std::string& selectedSceneID() const { return selectedSceneID_.get(); }
  // The grid selection; never saves anything.
  void setSelectedSceneID(std::string id) { selectedSceneID_.set(std::move(id)); }

  // The effective value of one setting of one scene: the stored value made valid, or the default.
  engine::SettingValue value(const engine::SettingSpec& spec, const engine::SceneDescriptor& scene) const;
  // Stores the value as the setting resolves it (never the raw argument); schedules a save.
  void setValue(const engine::SettingValue& value, const engine::SettingSpec& spec, const engine::SceneDescriptor& scene);
  // Every setting of the scene back to its default; schedules a save.
  void resetSettings(const engine::SceneDescriptor& scene);
  // Makes the scene the playing scene (not the grid selection); schedules a save.
  void choose(const engine::SceneDescriptor& scene);
  // Adds (at the end) or removes the scene in the shuffle playlist, where an empty playlist means
  // every scene; the playlist never becomes empty through this. Schedules a save in every case.
  void setInPlaylist(const engine::SceneDescriptor& scene, bool on);
  // The playing scene's name; "Pipes" when its id names no scene.
  std::string activeSceneName() const;

  // Cancels a pending save, saves at once, then posts "com.noctivar.next-scene" whether or not the
  // save succeeded. A failed save is logged.
  void nextScene();
  // The debounced save: a copy of the settings is written 0.3 s from now unless a newer change,
  // nextScene(), an install or a flush comes first. A failed write logs "save failed: <error>".
  void scheduleSave();
  bool savePending() const { return saveToken_.has_value(); }
  // Writes a pending save now (every quit path calls this; so does the destructor).
  void flushPendingSave();

  const ThumbnailMap& thumbnails() const { return thumbnails_.get(); }
  std::shared_ptr<const BitmapImage> thumbnail(std::string_view sceneID) const;

  const InstallStatus& installStatus() const { return installStatus_.get(); }
  bool currentScreensaverIsOurs() const { return currentScreensaverIsOurs_.get(); }
  bool currentWallpaperIsOurs() const { return currentWallpaperIsOurs_.get(); }

  // Makes the grid's selected scene the playing scene, saves at once, and has the installer make
  // the extension the target's provider off the main thread; the status goes to working, then to
  // done("<name> is now your <word>.") or failed(<the error's message>), and the flags are re-read.
  // A request made while another is working is taken too: the installs run one after the other,
  // and the status, which is that of the last request, stays working until the last one ends.
  void install(ScreensaverInstaller::Target target);
  // Re-reads whether the extension is the system's screen saver and wallpaper.
  void refreshInstallState();
  // The installer the model installs with (the views open the desktop's settings through it).
  const ScreensaverInstaller& installer() const { return services_.installer; }
  // The catalogue the model walks.
  std::span<const engine::SceneType> catalogue() const { return services_.catalogue; }

  // The thumbnail of the library grid: default settings, seed 96624215, 640 × 360 pixels, scale 1,
  // the scene's own warm-up.
  static std::optional<BitmapImage> renderThumbnail(const engine::SceneType& type);

private:
  void renderThumbnails();
  void cancelPendingSave();
  // An immediate or debounced save; a failure is logged on the "settings" log.
  void saveLogged(const engine::AppSettings& settings) const;
  void finishInstall(uint64_t request, ScreensaverInstaller::Target target, const std::string& sceneName,
                     const std::optional<std::string>& error);

  Services services_;
  Observable<engine::AppSettings> settings_;
  Observable<std::string> selectedSceneID_;
  Observable<ThumbnailMap> thumbnails_;
  Observable<InstallStatus> installStatus_;
  Observable<bool> currentScreensaverIsOurs_;
  Observable<bool> currentWallpaperIsOurs_;
  std::optional<MainScheduler::Token> saveToken_;
  std::optional<engine::AppSettings> pendingSave_;
  uint64_t lastInstallRequest_ = 0; // numbers the install requests; the last one owns the status
  std::unique_ptr<class WorkerPool> ownWorkers_; // the default thumbnail workers, joined on destruction
  std::unique_ptr<class WorkerPool> ownInstaller_; // the default install worker, joined on destruction
  // Work that comes back to the main thread holds this weakly: none of it runs once the model is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace noctivar::app
