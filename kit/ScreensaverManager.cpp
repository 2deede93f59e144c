/*
 * Sets the screen saver for a target in a fixed sequence. prepare validates the module name, takes
 * the store's update lock, reads the store and builds the module blob. For Space and display
 * targets, pushEverywhereChoiceDown then snapshots what every other Space reads. The editor
 * produces the new store, and finish hands it to StoreWriter::writeWithAutoRollback together with
 * two checks: the target reads the module, and the other Spaces read as before. The lock lives in
 * Prepared, so it is held from the read until the set call returns. Before Sonoma, the store path
 * is skipped and the legacy setter is used.
 */
#include "kit/ScreensaverManager.h"

#include <algorithm>

#include "kit/KitEnvironment.h"
#include "kit/MossplateError.h"
#include "kit/StoreFolderLock.h"
#include "kit/StoreLayout.h"
#include "kit/StoreWriter.h"
#include "kit/SystemPaths.h"
#include "platform/log/Quote.h"

namespace noctivar::kit {
using platform::PlistArray;
using platform::PlistDictionary;

namespace {

// Passed to writeWithAutoRollback as its settle time in seconds.
constexpr double kAgentSettleSeconds = 3.0;

} // namespace

bool ScreensaverManager::isValidDisplayKey(std::string_view key) { return layout::isValidDisplayKey(key); }

ScreensaverManager::Prepared ScreensaverManager::prepare(const std::string& module) const {
  // The name is checked before any lock or read, so a bad name touches nothing.
  if (!SystemPaths::isPlainPathComponent(module)) throw MossplateError::screensaverNotFound(module);
  Prepared p;
  p.path = SystemPaths::wallpaperIndexPath();
  // Taken before the read, so the store edited here is the one that is written. It is held through
  // a unique_ptr so that returning Prepared by value keeps the lock alive.
  p.update = std::make_unique<StoreFolderLock>(p.path, StoreFolderLock::Hold::update);
  p.store = StoreWriter(plistManager_).readStoreForWrite(p.path);
  auto url = SystemPaths::screensaverModuleURL(module);
  // The lookup comes after the lock and the read, so a missing module is reported while the lock
  // is held; the lock is released as p unwinds.
  if (!url) throw MossplateError::screensaverNotFound(module);
  p.configuration = plistManager_.createScreensaverConfiguration(*url);
  return p;
}

ScreensaverManager::Untouched ScreensaverManager::pushEverywhereChoiceDown(Prepared& prepared,
                                                                         const std::vector<std::string>& targets) const {
  // No move is needed, so nothing is snapshotted, and finish's check on the other Spaces passes
  // trivially.
  if (!ScreensaverStoreEditor::pushEverywhereChoiceDown(prepared.store)) return {};
  // The file still holds the store as it was: read what every other Space shows now.
  Untouched untouched;
  PlistDictionary tree = tree_.getNativeSpaceTree();
  // Spaces without a uuid are skipped; a uuid that appears under two monitors keeps one entry, the
  // later read.
  for (const auto* monitor : SpaceTree::monitorsOf(tree))
    if (const PlistArray* spaces = layout::arrayOfDictionaries(monitor, "spaces"))
      for (const auto& s : *spaces)
        if (const auto* uuid = s.get<PlistDictionary>()->get<std::string>("uuid"))
          if (std::find(targets.begin(), targets.end(), *uuid) == targets.end())
            untouched[*uuid] = reader_.getScreensaverForSpaceUUID(*uuid);
  return untouched;
}

WriteOutcome ScreensaverManager::finish(const Prepared& prepared, PlistDictionary newStore, const std::string& module,
                                        const ScreensaverTarget& target, bool skipRestart, bool enableDebug,
                                        Untouched untouched) {
  // The Space's id and the names come from the store and the Space tree: quoted, so that no text
  // of theirs can forge a line of the report.
  // Appended, not "\"" + ...: GCC 12 at -O3 takes a literal joined to a temporary for an overlapping copy.
  auto shown = [](const std::optional<std::string>& name) {
    // A name such as Flurry is shown as "Flurry" after quoted() escapes it; no name is shown as
    // none.
    return name ? std::string("\"").append(platform::quoted(*name)).append("\"") : std::string("none");
  };
  StoreVerification verification{
      module, target, [this, module, target] { return verifyScreensaverConfiguration(module, target); },
      [this, shown, untouched = std::move(untouched)]() -> std::optional<std::string> {
        // The map is ordered by uuid, so the first changed Space in that order is the one
        // reported.
        for (const auto& [uuid, name] : untouched)
          if (auto now = reader_.getScreensaverForSpaceUUID(uuid); now != name)
            return "Space " + shown(uuid) + " changed from " + shown(name) + " to " + shown(now);
        return std::nullopt;
      }};
  return StoreWriter(plistManager_)
      .writeWithAutoRollback(newStore, prepared.path, !skipRestart, kAgentSettleSeconds, enableDebug, verification);
}

WriteOutcome ScreensaverManager::setScreensaver(const std::string& module, const Screen* screen, bool skipRestart,
                                                bool enableDebug) {
  auto env = KitEnvironment::current();
  if (!env->isSonomaOrLater()) {
    if (!SystemPaths::isPlainPathComponent(module)) throw MossplateError::screensaverNotFound(module);
    // The legacy path reports applied with no verification and no rollback.
    reader_.setLegacyScreensaver(module);
    return WriteOutcome::applied;
  }
  // A null screen, or one whose display UUID cannot be found, means every Space.
  if (!tree_.displayUUIDOf(screen)) return setScreensaverEverywhere(module, skipRestart, enableDebug);
  return setScreensaverForDefaultSpace(module, screen, skipRestart, enableDebug);
}

WriteOutcome ScreensaverManager::setScreensaverEverywhere(const std::string& module, bool skipRestart, bool enableDebug) {
  Prepared p = prepare(module);
  // No snapshot of other Spaces is taken, since the whole store is the target.
  PlistDictionary edited = editor_.modifyPlistForEverywhere(p.store, p.configuration);
  return finish(p, std::move(edited), module, ScreensaverTarget::everywhere(), skipRestart, enableDebug);
}

WriteOutcome ScreensaverManager::setScreensaverForDefaultSpace(const std::string& module, const Screen* screen,
                                                               bool skipRestart, bool enableDebug) {
  auto displayUUID = tree_.displayUUIDOf(screen);
  Prepared p = prepare(module);
  // The empty uuid addresses the default Space, and verification later reads that same empty uuid.
  PlistDictionary edited = editor_.modifyPlistForSpace(p.store, "", p.configuration, displayUUID);
  return finish(p, std::move(edited), module, ScreensaverTarget::space(""), skipRestart, enableDebug);
}

WriteOutcome ScreensaverManager::setScreensaverForSpace(const std::string& module, const std::string& spaceUUID,
                                                        const Screen* screen, bool skipRestart, bool enableDebug) {
  // An empty uuid means the default Space on the screen's display.
  if (spaceUUID.empty()) return setScreensaverForDefaultSpace(module, screen, skipRestart, enableDebug);
  auto displayUUID = tree_.displayUUIDOf(screen);
  Prepared p = prepare(module);
  Untouched untouched = pushEverywhereChoiceDown(p, {spaceUUID});
  PlistDictionary edited = editor_.modifyPlistForSpace(p.store, spaceUUID, p.configuration, displayUUID);
  return finish(p, std::move(edited), module, ScreensaverTarget::space(spaceUUID), skipRestart, enableDebug,
                std::move(untouched));
}

WriteOutcome ScreensaverManager::setScreensaverForSpaceID(const std::string& module, std::int64_t spaceID,
                                                          const Screen* screen, bool skipRestart, bool enableDebug) {
  if (!SystemPaths::isPlainPathComponent(module)) throw MossplateError::screensaverNotFound(module);
  // The module name is checked before the Space lookup, so a bad name fails first even for an
  // unknown id.
  auto space = getSpaceByID(spaceID);
  if (!space) throw MossplateError::spaceNotFound();
  // A Space without a uuid is handled like no Space: either everywhere or the screen's default
  // Space.
  if (space->uuid.empty()) return setScreensaver(module, screen, skipRestart, enableDebug);
  return setScreensaverForSpace(module, space->uuid, screen, skipRestart, enableDebug);
}

WriteOutcome ScreensaverManager::setScreensaverForDisplay(const std::string& module, std::int64_t displayNumber,
                                                          bool skipRestart, bool enableDebug) {
  Prepared p = prepare(module);
  // Every Space on that display counts as a target, so only Spaces on other displays are
  // snapshotted.
  Untouched untouched = pushEverywhereChoiceDown(p, tree_.getAllSpaceUUIDs(displayNumber));
  PlistDictionary edited = editor_.modifyPlistForDisplay(p.store, displayNumber, p.configuration);
  return finish(p, std::move(edited), module, ScreensaverTarget::display(displayNumber), skipRestart, enableDebug,
                std::move(untouched));
}

WriteOutcome ScreensaverManager::setScreensaverForDisplaySpace(const std::string& module, std::int64_t displayNumber,
                                                               std::int64_t spaceNumber, bool skipRestart,
                                                               bool enableDebug) {
  // The lock is taken and the store read before the Space lookup, so a missing Space throws while
  // the lock is held; it is released as p unwinds.
  Prepared p = prepare(module);
  auto uuid = getSpaceUUID(displayNumber, spaceNumber);
  if (!uuid) throw MossplateError::spaceNotFoundOnDisplay(displayNumber, spaceNumber);
  Untouched untouched = pushEverywhereChoiceDown(p, {*uuid});
  // No display UUID is given; the Space is found by its uuid alone.
  PlistDictionary edited = editor_.modifyPlistForSpace(p.store, *uuid, p.configuration, std::nullopt);
  return finish(p, std::move(edited), module, ScreensaverTarget::displaySpace(displayNumber, spaceNumber), skipRestart,
                enableDebug, std::move(untouched));
}

// ---------------------------------------------------------------- verification

bool ScreensaverManager::verifyScreensaverConfiguration(const std::string& expectedModule,
                                                        const ScreensaverTarget& target) {
  switch (target.kind) {
  case ScreensaverTarget::Kind::display: return verifyScreensaverForDisplay(expectedModule, target.displayNumber);
  case ScreensaverTarget::Kind::space: return getScreensaverForSpaceUUID(target.spaceUUID) == expectedModule;
  case ScreensaverTarget::Kind::displaySpace: {
    // The uuid is resolved again after the write, so a Space that vanished fails verification.
    auto uuid = getSpaceUUID(target.displayNumber, target.spaceNumber);
    return uuid && getScreensaverForSpaceUUID(*uuid) == expectedModule;
  }
  case ScreensaverTarget::Kind::everywhere: {
    // Passes if any active screen saver equals the module, not only if all do.
    auto names = reader_.getActiveScreensavers();
    if (std::find(names.begin(), names.end(), expectedModule) != names.end()) return true;
    // Without a single Space in the tree there is no Space to read back: check the section written.
    return !SpaceTree::hasSpaces(tree_.getNativeSpaceTree()) && reader_.getScreensaverForAllSpaces() == expectedModule;
  }
  }
  return false;
}

bool ScreensaverManager::verifyScreensaverForDisplay(const std::string& expectedModule, std::int64_t displayNumber) {
  PlistDictionary tree = tree_.getNativeSpaceTree();
  const PlistArray* spaces = layout::arrayOfDictionaries(SpaceTree::monitorNumbered(tree, displayNumber), "spaces");
  // A display with no Space list, or an empty one, never verifies.
  if (!spaces || spaces->empty()) return false;
  for (const auto& s : *spaces)
    if (const auto* uuid = s.get<PlistDictionary>()->get<std::string>("uuid"))
      if (getScreensaverForSpaceUUID(*uuid) == expectedModule) return true;
  return false;
}


} // namespace noctivar::kit
