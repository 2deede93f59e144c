/*
 * Holds the model's state changes and its off-thread work. Every setting change copies the
 * settings record, edits the copy and stores it whole through editSettings; the changing
 * operations then call scheduleSave, which keeps one pending snapshot and one scheduler token
 * until the save runs, is flushed or is cancelled. Thumbnail renders and installs run on executors
 * and come back through the scheduler. Each callback holds alive_ weakly and does nothing once the
 * model is destroyed. Install requests are numbered so that only the newest one sets the status.
 */
#include "app/LibraryModel.h"

#include "app/OffscreenRenderer.h"
#include "app/SceneCategories.h"
#include "app/WorkerPool.h"
#include "platform/log/Log.h"
#include "engine/MetalSupport.h"
#include "engine/SceneRegistry.h"

#include <algorithm>
#include <exception>
#include <malloc.h>

namespace noctivar::app {

using engine::AppSettings;
using engine::SceneDescriptor;
using engine::SettingSpec;
using engine::SettingValue;

std::optional<BitmapImage> LibraryModel::renderThumbnail(const engine::SceneType& type) {
  // Passing no settings and no warm-up leaves both to the renderer, which the header describes as
  // default settings and the scene's own warm-up.
  return OffscreenRenderer::image(type, std::nullopt, thumbnailSeed, 640, 360, 1.0, std::nullopt);
}

LibraryModel::LibraryModel(Services services) : services_(std::move(services)) {
  // Empty services are filled in here, so the rest of the model calls renderThumbnail,
  // thumbnailWorkers and installWorker without checking them.
  if (!services_.renderThumbnail) services_.renderThumbnail = &LibraryModel::renderThumbnail;
  if (!services_.thumbnailWorkers) {
    // A worker whose renders are over drops its GL context, with the programs and framebuffers of
    // the scenes it rendered: the thumbnails are done once, the app lives on. The heap keeps freed
    // memory (the device's workaround for llvmpipe's per-frame churn), so what the renders and the
    // context freed is handed back to the system here.
    ownWorkers_ = std::make_unique<WorkerPool>(WorkerPool::defaultSize(), [] {
      if (auto* device = engine::MetalSupport::device()) device->releaseThreadContext();
      malloc_trim(0);
    });
    // The executor holds a raw pool pointer, which is valid only while ownWorkers_ owns the pool.
    services_.thumbnailWorkers = [pool = ownWorkers_.get()](std::function<void()> job) { pool->submit(std::move(job)); };
  }
  if (!services_.installWorker) {
    // Made at the first install, as the process's signal mask stands then (the quit signals are
    // blocked for every thread made after start-up).
    services_.installWorker = [this](std::function<void()> job) {
      // The pool has one worker, so installs run one at a time in the order they were submitted.
      if (!ownInstaller_) ownInstaller_ = std::make_unique<WorkerPool>(1);
      ownInstaller_->submit(std::move(job));
    };
  }

  // The settings are set before the selection because the next line reads them.
  settings_.set(services_.settingsFile.read().value_or(AppSettings{}));
  selectedSceneID_.set(settings().selectedSceneID);
  refreshInstallState();
  renderThumbnails();
}

// The flush comes first, while the scheduler token and the settings file are still usable.
LibraryModel::~LibraryModel() {
  flushPendingSave();
  // Resetting alive_ before the pools are joined means a render that finishes during the join
  // still schedules its result, but that result sees the expired token and leaves the model alone.
  alive_.reset();
  ownWorkers_.reset(); // joins the renders that are running; the queued ones never start
  // An install still running ends first: it uses the installer and the scheduler of services_.
  ownInstaller_.reset();
}

Subscription LibraryModel::observe(Member member, std::function<void()> onChange) {
  switch (member) {
  case Member::settings: return settings_.observe(std::move(onChange));
  case Member::selectedSceneID: return selectedSceneID_.observe(std::move(onChange));
  case Member::thumbnails: return thumbnails_.observe(std::move(onChange));
  case Member::installStatus: return installStatus_.observe(std::move(onChange));
  case Member::currentScreensaverIsOurs: return currentScreensaverIsOurs_.observe(std::move(onChange));
  case Member::currentWallpaperIsOurs: return currentWallpaperIsOurs_.observe(std::move(onChange));
  }
  // Reached only for a value outside the enum; the empty subscription watches nothing.
  return {};
}

void LibraryModel::editSettings(const std::function<void(AppSettings&)>& edit) {
  AppSettings next = settings();
  edit(next);
  settings_.set(std::move(next));
}

SettingValue LibraryModel::value(const SettingSpec& spec, const SceneDescriptor& scene) const {
  std::optional<SettingValue> stored;
  const auto& values = settings().sceneValues;
  if (auto byScene = values.find(scene.id); byScene != values.end()) {
    if (auto v = byScene->second.find(spec.key); v != byScene->second.end()) stored = v->second;
  }
  // A scene with no entry or no key gives nullopt, which resolve turns into the setting's default.
  return spec.resolve(stored);
}

void LibraryModel::setValue(const SettingValue& value, const SettingSpec& spec, const SceneDescriptor& scene) {
  // Resolving first means settings_ never holds a value the spec would reject.
  SettingValue resolved = spec.resolve(value);
  editSettings([&](AppSettings& s) { s.sceneValues[scene.id][spec.key] = resolved; });
  scheduleSave();
}

void LibraryModel::resetSettings(const SceneDescriptor& scene) {
  // Removing the scene's whole map makes value() return each key's default.
  editSettings([&](AppSettings& s) { s.sceneValues.erase(scene.id); });
  scheduleSave();
}

void LibraryModel::choose(const SceneDescriptor& scene) {
  editSettings([&](AppSettings& s) { s.selectedSceneID = scene.id; });
  scheduleSave();
}

void LibraryModel::setInPlaylist(const SceneDescriptor& scene, bool on) {
  std::vector<std::string> ids = settings().enabledSceneIDs;
  // An empty list means every scene, so the full catalogue is written out first. With catalogue
  // A,B,C and an empty list, removing B gives [A,C]; adding B to [A,C] gives [A,C,B].
  if (ids.empty())
    for (const auto& type : services_.catalogue) ids.push_back(type.descriptor().id);
  std::erase(ids, scene.id);
  if (on) {
    ids.push_back(scene.id);
    editSettings([&](AppSettings& s) { s.enabledSceneIDs = ids; });
  } else if (!ids.empty()) {
    editSettings([&](AppSettings& s) { s.enabledSceneIDs = ids; });
  }
  scheduleSave();
}

std::string LibraryModel::activeSceneName() const {
  return SceneCategories::descriptorOrFallback(services_.catalogue, settings().selectedSceneID).name;
}

void LibraryModel::saveLogged(const AppSettings& settings) const {
  try {
    // A save that throws is logged and swallowed, so callers carry on.
    services_.settingsFile.save(settings);
  } catch (const std::exception& e) {
    platform::Log::settings().error(std::string("save failed: ") + e.what());
  }
}

void LibraryModel::cancelPendingSave() {
  if (saveToken_) services_.scheduler.cancel(*saveToken_);
  saveToken_.reset();
  pendingSave_.reset();
}

void LibraryModel::scheduleSave() {
  cancelPendingSave();
  // This is a snapshot taken now. A later edit calls scheduleSave again, which cancels this one
  // and takes a new snapshot.
  pendingSave_ = settings();
  std::weak_ptr<int> alive = alive_;
  saveToken_ = services_.scheduler.schedule(saveDelay, [this, alive] {
    // The scheduler can outlive the model, so the token is checked before this is touched.
    if (!alive.lock() || !pendingSave_) return;
    AppSettings copy = std::move(*pendingSave_);
    // Both fields are cleared before the write, so savePending() is already false while the file
    // is written.
    saveToken_.reset();
    pendingSave_.reset();
    saveLogged(copy);
  });
}

void LibraryModel::flushPendingSave() {
  if (!saveToken_ || !pendingSave_) return;
  // The snapshot is moved out first because cancelPendingSave resets pendingSave_.
  AppSettings copy = std::move(*pendingSave_);
  cancelPendingSave();
  saveLogged(copy);
}

void LibraryModel::nextScene() {
  cancelPendingSave();
  // Cancelling and saving now puts the latest settings on disk before the notification below,
  // whatever a pending save held.
  saveLogged(settings());
  services_.settingsFile.post(nextSceneNotification);
}

std::shared_ptr<const BitmapImage> LibraryModel::thumbnail(std::string_view sceneID) const {
  auto it = thumbnails().find(sceneID);
  return it == thumbnails().end() ? nullptr : it->second;
}

void LibraryModel::renderThumbnails() {
  std::weak_ptr<int> alive = alive_;
  // The job captures the scheduler and the renderer themselves rather than reading services_
  // through this, since the model may be gone by the time it runs.
  MainScheduler* scheduler = &services_.scheduler;
  for (const auto& type : services_.catalogue) {
    services_.thumbnailWorkers([this, alive, scheduler, type, render = services_.renderThumbnail] {
      if (alive.expired()) return; // the model went away before this render started
      std::optional<BitmapImage> image;
      try {
        image = render(type);
      } catch (const std::exception& e) {
        // A failed render is logged and leaves that scene without a thumbnail; the other renders
        // go on.
        platform::Log::app().error("thumbnail of " + type.descriptor().id + " failed: " + e.what());
      }
      if (!image) return;
      // The image is shared on the worker, so the hop to the main thread only copies a pointer.
      auto shared = std::make_shared<const BitmapImage>(std::move(*image));
      scheduler->schedule(0, [this, alive, id = type.descriptor().id, shared] {
        if (!alive.lock()) return;
        // The map is replaced rather than edited in place, so anyone holding the old map keeps it
        // unchanged. insert_or_assign overwrites an earlier thumbnail of the same id.
        ThumbnailMap next = thumbnails();
        next.insert_or_assign(id, shared);
        thumbnails_.set(std::move(next));
      });
    });
  }
}

void LibraryModel::refreshInstallState() {
  currentScreensaverIsOurs_.set(services_.installer.isCurrentScreensaver());
  currentWallpaperIsOurs_.set(services_.installer.isCurrentWallpaper());
}

void LibraryModel::install(ScreensaverInstaller::Target target) {
  const SceneDescriptor& scene = SceneCategories::descriptorOrFallback(services_.catalogue, selectedSceneID());
  // choose schedules a save, which the two lines after the status update cancel and replace with
  // an immediate write. The chosen scene is therefore on disk before the installer runs.
  choose(scene);
  // For example, a second request while the first still runs makes this 2, and the first's result
  // then leaves the status alone.
  const uint64_t request = ++lastInstallRequest_;
  installStatus_.set(InstallStatus::working());
  cancelPendingSave();
  saveLogged(settings());

  std::weak_ptr<int> alive = alive_;
  MainScheduler* scheduler = &services_.scheduler;
  const ScreensaverInstaller* installer = &services_.installer;
  services_.installWorker([this, alive, scheduler, installer, request, target, name = scene.name] {
    std::optional<std::string> error;
    try {
      installer->install(target);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      // An exception that is not a std::exception still reports failure instead of escaping the
      // worker.
      error = "unknown error";
    }
    scheduler->schedule(0, [this, alive, request, target, name, error] {
      if (alive.lock()) finishInstall(request, target, name, error);
    });
  });
}

void LibraryModel::finishInstall(uint64_t request, ScreensaverInstaller::Target target, const std::string& sceneName,
                                 const std::optional<std::string>& error) {
  // An earlier request that ends while a later one still works leaves the status to the later one.
  if (request == lastInstallRequest_) {
    if (error)
      installStatus_.set(InstallStatus::failed(*error));
    else
      installStatus_.set(
          InstallStatus::done(sceneName + " is now your " + std::string(ScreensaverInstaller::word(target)) + "."));
  }
  // The flags are re-read after every install, stale ones included, because each one may have
  // changed the system's stores.
  refreshInstallState();
}

} // namespace noctivar::app
