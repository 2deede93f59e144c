/*
 * Drives LibraryModel through the Model fixture: a manual scheduler stands in for the main thread
 * and its clock, a fake kit takes the installs, and the settings writer saves into a temporary
 * folder. Time moves only when a test calls advance or runReady, so the save debounce can be
 * checked to the millisecond: an edit schedules a write 0.3 s later, while nextScene, install,
 * flushPendingSave and destruction write at once. Thumbnail renders and install jobs run inline by
 * default, or are held back so a test can run them later, even after the model is gone. Results of
 * both come back as main-thread work that runReady delivers.
 */
#include "app/LibraryModel.h"
#include "app/ManualScheduler.h"
#include "platform/log/Log.h"
#include "engine/SceneRegistry.h"
#include "engine/SharedStore.h"
#include "tests/support/FakeCatalogue.h"
#include "tests/support/FakeKit.h"
#include "tests/support/RecordingNotificationCenter.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <set>

namespace fs = std::filesystem;
using namespace noctivar;
namespace nt = noctivar::testing;
using app::InstallStatus;
using app::LibraryModel;
using Target = app::ScreensaverInstaller::Target;
using engine::AppSettings;
using engine::SettingSpec;
using engine::SettingValue;

namespace {

// The fake catalogue's ids in catalogue order; the render and playlist tests compare against this
// order.
std::vector<std::string> allIDs() { return {nt::catalogueIDs.begin(), nt::catalogueIDs.end()}; }

// id must name a scene of the fake catalogue.
const engine::SceneDescriptor& scene(std::string_view id) {
  return engine::SceneRegistry::type(nt::fakeCatalogue(), id)->descriptor();
}

class Model : public ::testing::Test {
protected:
  nt::TempDir tmp{"noctivar-model"};
  // breakRoot reassigns this. The writer's lambda reads root at each save, so later saves use the
  // broken path.
  fs::path root = tmp / "shared";
  app::ManualScheduler scheduler;
  nt::RecordingNotificationCenter center;
  app::SettingsWriter writer{center, [this] { return root; }};
  // Shared between the kit factory and the test, so a test can set failWith and inspect the
  // writes.
  std::shared_ptr<nt::FakeKitState> kit = std::make_shared<nt::FakeKitState>();
  app::ScreensaverInstaller installer{nt::fakeKitFactory(kit), [](auto) { return true; }};
  std::vector<std::function<void()>> installJobs; // run by the test when it wants
  std::vector<std::string> rendered;
  // Ids whose render returns no image.
  std::set<std::string> failingThumbnails;
  // Collects log lines so that tests can count them by category, such as "settings".
  platform::LogCapture log;

  // Each render records the scene id and returns a 1×1 bitmap, unless the id is in
  // failingThumbnails. Thumbnail jobs run inline. Install jobs also run inline, unless
  // deferInstall is set; then they queue in installJobs.
  LibraryModel::Services services(bool deferInstall = false) {
    LibraryModel::Services s{scheduler, writer, installer, nt::fakeCatalogue()};
    s.renderThumbnail = [this](const engine::SceneType& t) -> std::optional<app::BitmapImage> {
      rendered.push_back(t.descriptor().id);
      if (failingThumbnails.contains(t.descriptor().id)) return std::nullopt;
      return app::BitmapImage{1, 1, {1, 2, 3, 255}};
    };
    s.thumbnailWorkers = [](std::function<void()> job) { job(); };
    if (deferInstall)
      s.installWorker = [this](std::function<void()> job) { installJobs.push_back(std::move(job)); };
    else
      s.installWorker = [](std::function<void()> job) { job(); };
    return s;
  }
  // runReady delivers the thumbnails that the constructor's inline renders queued. clear then
  // drops start-up notifications, so each test sees only the posts it causes.
  std::unique_ptr<LibraryModel> make(bool deferInstall = false) {
    auto m = std::make_unique<LibraryModel>(services(deferInstall));
    scheduler.runReady(); // thumbnails come back as main-thread work
    center.clear();
    return m;
  }
  // Empty until the first save writes the file.
  std::optional<AppSettings> stored() { return engine::SharedStore::read<AppSettings>(root / "settings.json"); }
  void breakRoot() { // a shared folder under a regular file cannot be created, even by root
    std::ofstream(tmp / "file") << "x";
    root = tmp / "file" / "shared";
  }
  // What one successful settings save posts.
  const std::vector<std::string> changed{app::settingsChangedNotification};
};

} // namespace

TEST_F(Model, StartsFromTheSettingsFileOrTheDefaults) {
  {
    auto m = make();
    EXPECT_EQ(m->settings(), AppSettings{});
    EXPECT_EQ(m->selectedSceneID(), "pipes");
    EXPECT_FALSE(fs::exists(root / "settings.json")); // nothing written until the first change
  }
  AppSettings s;
  s.selectedSceneID = "orbs";
  s.frameRateCap = 24;
  writer.save(s);
  // Each make() builds a new model that reads the file afresh.
  EXPECT_EQ(make()->settings(), s);
  EXPECT_EQ(make()->selectedSceneID(), "orbs");

  // A corrupt file falls back to the defaults and logs exactly one settings line.
  std::ofstream(root / "settings.json") << "{not json";
  EXPECT_EQ(make()->settings(), AppSettings{});
  auto lines = log.messages("settings");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("decode settings.json failed: ", 0), 0u);
}

// Trace: edits at t=0 and t=0.1 make a single save due at t=0.4. At 0.399 there is still no file;
// at 0.4 the file and one notification appear.
TEST_F(Model, TwoEditsATenthApartGiveOneWriteAfterTheSecond) {
  auto m = make();
  m->choose(scene("orbs"));
  scheduler.advance(0.1);
  m->setInPlaylist(scene("snake"), false);
  scheduler.advance(0.299);
  EXPECT_FALSE(stored());
  EXPECT_TRUE(center.posted().empty());
  scheduler.advance(0.001);
  auto s = stored();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->selectedSceneID, "orbs");
  // The fake catalogue has 24 ids. An empty list meant every scene, so turning snake off leaves
  // 23.
  EXPECT_EQ(s->enabledSceneIDs.size(), 23u);
  EXPECT_EQ(center.posted(), changed);
  // Later time brings no second write and no second post.
  scheduler.advance(5);
  EXPECT_EQ(center.posted(), changed);
  EXPECT_FALSE(m->savePending());
}

TEST_F(Model, TheDebouncedSaveWritesTheStateOfItsTimeNotLaterEditsWithoutSave) {
  auto m = make();
  m->choose(scene("orbs"));
  m->editSettings([](AppSettings& s) { s.frameRateCap = 12; }); // no scheduleSave: not part of this save
  // ...until the view calls scheduleSave, which replaces the pending copy.
  scheduler.advance(0.3);
  // The save scheduled by choose holds a copy taken before the edit, so the file keeps the default
  // cap.
  EXPECT_EQ(stored()->frameRateCap, 60);
  // scheduleSave replaces the pending copy with the current state, edit included.
  m->scheduleSave();
  scheduler.advance(0.3);
  EXPECT_EQ(stored()->frameRateCap, 12);
}

TEST_F(Model, NextSceneSavesAtOncePostsInOrderAndThePendingSaveNeverWrites) {
  auto m = make();
  m->choose(scene("snake"));
  std::vector<std::string> fileAtPost;
  // Reads the file at each notification; this shows that the write comes before the first post.
  center.onPost = [&](const std::string&) { fileAtPost.push_back(stored() ? stored()->selectedSceneID : "none"); };
  m->nextScene();
  EXPECT_EQ(center.posted(), (std::vector<std::string>{app::settingsChangedNotification, app::nextSceneNotification}));
  EXPECT_EQ(fileAtPost, (std::vector<std::string>{"snake", "snake"})); // written before the first post
  // nextScene also cancels the debounced save from choose, so advancing the clock adds no post.
  EXPECT_FALSE(m->savePending());
  scheduler.advance(1);
  EXPECT_EQ(center.posted().size(), 2u);
}

TEST_F(Model, FailedSavesAreLoggedAndAnnounceNothing) {
  breakRoot();
  auto m = make();
  m->choose(scene("orbs"));
  scheduler.advance(0.3);
  // A failed debounced save posts no settings-changed notification.
  EXPECT_TRUE(center.posted().empty());
  m->nextScene(); // the immediate save is logged too; next-scene still goes out
  EXPECT_EQ(center.posted(), (std::vector<std::string>{app::nextSceneNotification}));
  auto lines = log.messages("settings");
  // One line from the debounced save, one from nextScene's immediate save.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_EQ(line.rfind("save failed: ", 0), 0u) << line;
  EXPECT_EQ(m->settings().selectedSceneID, "orbs"); // the model keeps its state for the next try
}

TEST_F(Model, EveryQuitPathWritesAPendingSave) {
  auto m = make();
  m->choose(scene("aquarium"));
  // Writes at once and cancels the timer, so advancing the clock later posts nothing more.
  m->flushPendingSave();
  EXPECT_EQ(stored()->selectedSceneID, "aquarium");
  EXPECT_EQ(center.posted(), changed);
  scheduler.advance(1);
  EXPECT_EQ(center.posted(), changed); // flushed, not written twice

  m->choose(scene("bezier"));
  // Destroying the model writes its pending save.
  m.reset();
  EXPECT_EQ(stored()->selectedSceneID, "bezier");
  scheduler.advance(1); // the cancelled work is gone with the model
}

TEST_F(Model, ThePlaylistRule) {
  // without removes every occurrence of id; with then appends it once, which moves it to the end.
  auto without = [](std::vector<std::string> ids, const std::string& id) {
    std::erase(ids, id);
    return ids;
  };
  auto with = [&](std::vector<std::string> ids, const std::string& id) {
    ids = without(ids, id);
    ids.push_back(id);
    return ids;
  };
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::string id;
    bool on;
    std::vector<std::string> after;
  } cases[] = {
      {"on, empty list: every id, that one last", {}, "snake", true, with(allIDs(), "snake")},
      {"off, empty list: every id but that one", {}, "snake", false, without(allIDs(), "snake")},
      {"off, only that one: unchanged", {"orbs"}, "orbs", false, {"orbs"}},
      {"on, already there: moved to the end", {"orbs", "snake", "pipes"}, "orbs", true, {"snake", "pipes", "orbs"}},
      {"off, duplicates: every occurrence", {"orbs", "snake", "orbs"}, "orbs", false, {"snake"}},
      {"on, full explicit list stays explicit", allIDs(), "pipes", true, with(allIDs(), "pipes")},
  };
  // editSettings sets the list without scheduling a save. Any pending save the test then sees
  // comes from setInPlaylist.
  for (const auto& c : cases) {
    auto m = make();
    m->editSettings([&](AppSettings& s) { s.enabledSceneIDs = c.before; });
    m->setInPlaylist(scene(c.id), c.on);
    EXPECT_EQ(m->settings().enabledSceneIDs, c.after) << c.name;
    EXPECT_TRUE(m->savePending()) << c.name;
    scheduler.advance(0.3);
    EXPECT_EQ(stored()->enabledSceneIDs, c.after) << c.name;
  }
}

TEST_F(Model, StoredValuesAreTheResolvedOnes) {
  auto m = make();
  const auto& orbs = scene("orbs");
  const SettingSpec& speed = orbs.settings[0]; // playbackSpeed: 0.25 to 3, step 0.05, default 1
  EXPECT_EQ(m->value(speed, orbs), SettingValue::number(1));
  // 9 is above the maximum, so it is clamped to 3.
  m->setValue(SettingValue::number(9), speed, orbs);
  EXPECT_EQ(m->settings().sceneValues.at("orbs").at("playbackSpeed"), SettingValue::number(3));
  // A text value for a number setting resolves to the default, 1.
  m->setValue(SettingValue::text("fast"), speed, orbs);
  EXPECT_EQ(m->settings().sceneValues.at("orbs").at("playbackSpeed"), SettingValue::number(1));
  // 1.52 snaps to the 0.05 grid and becomes 1.5. The file holds the resolved value, not the raw
  // one.
  m->setValue(SettingValue::number(1.52), speed, orbs);
  scheduler.advance(0.3);
  EXPECT_EQ(stored()->sceneValues.at("orbs").at("playbackSpeed"), SettingValue::number(1.5));
  EXPECT_EQ(m->value(speed, orbs), SettingValue::number(1.5));

  // Reset removes the scene's entry entirely rather than storing the defaults.
  m->resetSettings(orbs);
  EXPECT_FALSE(m->settings().sceneValues.contains("orbs"));
  m->resetSettings(scene("snake")); // nothing stored: still a save
  EXPECT_TRUE(m->savePending());
}

TEST_F(Model, ObserversHearOnlyRealChangesOfTheirMember) {
  auto m = make();
  int settings = 0, selection = 0;
  auto a = m->observe(LibraryModel::Member::settings, [&] { ++settings; });
  auto b = m->observe(LibraryModel::Member::selectedSceneID, [&] { ++selection; });
  m->setSelectedSceneID("pipes"); // equal: no change
  // Setting equal settings notifies neither observer.
  m->setSettings(m->settings());
  EXPECT_EQ(settings + selection, 0);
  m->setSelectedSceneID("orbs");
  EXPECT_EQ(selection, 1);
  EXPECT_EQ(settings, 0);
  EXPECT_FALSE(m->savePending()); // the grid selection alone writes nothing
  m->choose(scene("pipes"));      // already the playing scene: no change, but a save is scheduled
  EXPECT_EQ(settings, 0);
  m->choose(scene("orbs"));
  EXPECT_EQ(settings, 1);
  // After cancel, the selection observer hears no more changes.
  b.cancel();
  m->setSelectedSceneID("snake");
  EXPECT_EQ(selection, 1);
}

TEST_F(Model, ActiveSceneNameFallsBackToPipes) {
  auto m = make();
  m->editSettings([](AppSettings& s) { s.selectedSceneID = "snake"; });
  EXPECT_EQ(m->activeSceneName(), "Snake");
  // An unknown id falls back to the Pipes name.
  m->editSettings([](AppSettings& s) { s.selectedSceneID = "no-such-scene"; });
  EXPECT_EQ(m->activeSceneName(), "Pipes");
}

TEST_F(Model, ThumbnailsOfEveryRenderedSceneArriveOnTheMainThread) {
  failingThumbnails = {"orbs"};
  // Made directly, not through make, so the deliveries stay queued.
  auto m = std::make_unique<LibraryModel>(services());
  // The constructor renders inline, in catalogue order, failing scenes included.
  EXPECT_EQ(rendered, allIDs());
  EXPECT_TRUE(m->thumbnails().empty()); // not before the main thread runs the deliveries
  int changes = 0;
  auto sub = m->observe(LibraryModel::Member::thumbnails, [&] { ++changes; });
  scheduler.runReady();
  EXPECT_EQ(m->thumbnails().size(), 23u);
  // One notification per delivered image: 24 renders minus the failed orbs.
  EXPECT_EQ(changes, 23);
  EXPECT_FALSE(m->thumbnail("orbs"));
  EXPECT_FALSE(m->thumbnail("nope"));
  ASSERT_TRUE(m->thumbnail("snake"));
  EXPECT_EQ(m->thumbnail("snake")->width, 1);
}

TEST_F(Model, RendersThatOutliveTheModelDeliverNothing) {
  std::vector<std::function<void()>> jobs;
  auto s = services();
  s.thumbnailWorkers = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
  auto m = std::make_unique<LibraryModel>(s);
  // Renders pipes and queues its delivery.
  jobs[0](); // rendered and queued for delivery while the model lives
  m.reset();
  for (size_t i = 1; i < jobs.size(); ++i) jobs[i](); // never start: the model is gone
  // Only the first job ever rendered.
  EXPECT_EQ(rendered, std::vector<std::string>{"pipes"});
  // The delivery must leave the destroyed model untouched.
  scheduler.runReady(); // the queued delivery finds no model
}

TEST_F(Model, InstallMakesTheSelectionPlayingSavesAtOnceAndEndsDone) {
  auto m = make(true);
  m->setSelectedSceneID("orbs");
  m->choose(scene("snake")); // a pending debounced save...
  std::vector<InstallStatus> statuses;
  auto sub = m->observe(LibraryModel::Member::installStatus, [&] { statuses.push_back(m->installStatus()); });

  m->install(Target::both);
  EXPECT_EQ(m->settings().selectedSceneID, "orbs");
  EXPECT_EQ(stored()->selectedSceneID, "orbs"); // ...replaced by the immediate save
  EXPECT_FALSE(m->savePending());
  EXPECT_EQ(center.posted(), changed);
  // The install work is queued but has not run.
  ASSERT_EQ(installJobs.size(), 1u);

  installJobs[0]();
  EXPECT_EQ(m->installStatus(), InstallStatus::working()); // the result comes back on the main thread
  scheduler.runReady();
  // The observer hears working, then done, and nothing else.
  EXPECT_EQ(statuses, (std::vector<InstallStatus>{InstallStatus::working(),
                                                  InstallStatus::done("Orbs is now your screensaver and wallpaper.")}));
  EXPECT_TRUE(m->currentScreensaverIsOurs());
  EXPECT_TRUE(m->currentWallpaperIsOurs());
  ASSERT_EQ(kit->writes.size(), 1u);
  // Target::both becomes a single write to the both slot.
  EXPECT_EQ(kit->writes[0].slot, kit::WallpaperExtensionSlot::both);
  scheduler.advance(1);
  // The debounced save was cancelled, so no later post arrives.
  EXPECT_EQ(center.posted(), changed);
}

TEST_F(Model, ASecondRequestWhileOneWorksIsTakenAndTheStatusWaitsForTheLast) {
  auto m = make(true);
  std::vector<InstallStatus> statuses;
  auto sub = m->observe(LibraryModel::Member::installStatus, [&] { statuses.push_back(m->installStatus()); });
  m->setSelectedSceneID("orbs");
  m->install(Target::screensaver);
  m->setSelectedSceneID("snake");
  m->install(Target::wallpaper); // taken: it plays its own selection and saves at once too
  EXPECT_EQ(m->settings().selectedSceneID, "snake");
  EXPECT_EQ(stored()->selectedSceneID, "snake");
  ASSERT_EQ(installJobs.size(), 2u);

  // The first ends: its flags are read, but the status stays that of the running request.
  kit->failWith = kit::MossplateError::sonomaRequired();
  installJobs[0]();
  scheduler.runReady();
  // The failure is not shown, because the second request is still running.
  EXPECT_EQ(m->installStatus(), InstallStatus::working());
  kit->failWith.reset();
  installJobs[1]();
  scheduler.runReady();
  // Working is reported once, then the second request's result; the first's failure never reaches
  // the status.
  EXPECT_EQ(statuses, (std::vector<InstallStatus>{InstallStatus::working(), InstallStatus::done("Snake is now your wallpaper.")}));
  EXPECT_TRUE(m->currentWallpaperIsOurs());
}

TEST_F(Model, InstallStatusTexts) {
  struct Case {
    const char* selection;
    Target target;
    std::optional<kit::MossplateError> failure;
    InstallStatus expected;
    bool screensaverIsOurs, wallpaperIsOurs;
  } cases[] = {
      {"snake", Target::screensaver, {}, InstallStatus::done("Snake is now your screensaver."), true, false},
      {"bezier", Target::wallpaper, {}, InstallStatus::done("Bezier is now your wallpaper."), false, true},
      {"not-a-scene", Target::both, {}, InstallStatus::done("Pipes is now your screensaver and wallpaper."), true, true},
      {"orbs", Target::both, kit::MossplateError::sonomaRequired(),
       InstallStatus::failed(kit::MossplateError::sonomaRequired().what()), false, false},
      {"orbs", Target::wallpaper, kit::MossplateError::permissionDenied("Index.plist"),
       InstallStatus::failed("Permission denied: Index.plist"), false, false},
  };
  // The kit and installer are replaced before make, so each case starts with no writes and its own
  // failure.
  for (const auto& c : cases) {
    kit = std::make_shared<nt::FakeKitState>();
    kit->failWith = c.failure;
    installer = app::ScreensaverInstaller(nt::fakeKitFactory(kit), [](auto) { return true; });
    auto m = make();
    m->setSelectedSceneID(c.selection);
    m->install(c.target);
    scheduler.runReady();
    EXPECT_EQ(m->installStatus(), c.expected) << c.selection;
    EXPECT_EQ(m->currentScreensaverIsOurs(), c.screensaverIsOurs) << c.selection;
    EXPECT_EQ(m->currentWallpaperIsOurs(), c.wallpaperIsOurs) << c.selection;
    // A failed install leaves the selection playing; an unknown selection is stored as pipes.
    EXPECT_EQ(m->settings().selectedSceneID, c.failure ? "orbs" : (std::string(c.selection) == "not-a-scene" ? "pipes" : c.selection));
    m->install(c.target); // a finished install can be repeated
    scheduler.runReady();
    EXPECT_EQ(m->installStatus(), c.expected) << c.selection << " again";
  }
}

TEST_F(Model, AFailedImmediateSaveInTheInstallIsLoggedAndTheInstallGoesOn) {
  breakRoot();
  auto m = make();
  // The immediate save fails and is logged once with no notification, yet the install still
  // completes.
  m->install(Target::screensaver);
  scheduler.runReady();
  EXPECT_EQ(m->installStatus(), InstallStatus::done("Pipes is now your screensaver."));
  auto lines = log.messages("settings");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("save failed: ", 0), 0u);
  EXPECT_TRUE(center.posted().empty());
}

TEST_F(Model, TheModelsOwnInstallWorkerRunsOneInstallAtATimeAndFinishesThemBeforeTheModelIsGone) {
  // Installs that wait until the test lets them go, on the worker the model makes itself (the
  // model's own reads of the kit, on this thread, go straight through).
  std::promise<void> running, gate;
  // Shared so that the factory lambda can hold a copy and wait on it from the worker thread.
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> started{0};
  const auto testThread = std::this_thread::get_id();
  // The factory blocks only off the test thread. Worker installs count themselves in started, and
  // the first signals running, then waits at the gate. The model's own kit reads on the test
  // thread pass straight through.
  installer = app::ScreensaverInstaller(
      [&, open, testThread, factory = nt::fakeKitFactory(kit)] {
        if (std::this_thread::get_id() != testThread) {
          if (started++ == 0) running.set_value();
          open.wait();
        }
        return factory();
      },
      [](auto) { return true; });
  auto s = services();
  // An empty installWorker makes the model use a worker of its own.
  s.installWorker = {};
  auto m = std::make_unique<LibraryModel>(std::move(s));
  m->install(Target::wallpaper);
  m->install(Target::screensaver); // waits its turn: two writes of the system's stores never overlap
  running.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(100)); // time enough for a second one to start
  // After 100 ms only one install has started, so the second is waiting behind it.
  EXPECT_EQ(started, 1);
  gate.set_value();
  // Once the gate opens, the second install starts only after the first.
  EXPECT_TRUE(nt::waitUntil([&] { return started == 2; }, std::chrono::seconds(10))); // after the first
  m.reset(); // joins the worker: the install it runs ends first
  // The lock guards the writes made on the worker thread.
  std::lock_guard g(kit->lock);
  ASSERT_EQ(kit->writes.size(), 2u);
  // The writes keep request order: wallpaper to the desktop slot, then the screensaver slot.
  EXPECT_EQ(kit->writes[0].slot, kit::WallpaperExtensionSlot::desktop);
  EXPECT_EQ(kit->writes[1].slot, kit::WallpaperExtensionSlot::screensaver);
}

TEST_F(Model, AnInstallThatEndsAfterTheModelChangesNothing) {
  auto m = make(true);
  m->install(Target::wallpaper);
  m.reset();
  // The queued job runs after the model is gone, and its delivery finds no model.
  installJobs[0]();
  scheduler.runReady();
  // The install itself still completes in the kit.
  EXPECT_EQ(kit->desktopProvider, std::optional<std::string>(app::ScreensaverInstaller::extensionBundleID));
}
