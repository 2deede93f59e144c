/*
 * Rewrites the wallpaper index store so that a screen-saver configuration blob becomes the "Idle"
 * slot at the chosen scope: everywhere, the default Space, one Space (optionally one display), or
 * one numbered display. Each modifier takes the store by value and returns the edited copy,
 * leaving the write to the caller. In all-spaces mode ("Spaces" missing or empty),
 * "AllSpacesAndDisplays" and "SystemDefault" share one section. In per-Space mode, Space records
 * and their "Displays" entries get their own idle slots. New slots come from
 * createIdleConfiguration, and tree_ supplies monitors and display UUIDs.
 */
#include "kit/ScreensaverStoreEditor.h"

#include "kit/KitEnvironment.h"
#include "kit/MossplateError.h"
#include "kit/ScreensaverReader.h"
#include "kit/StoreLayout.h"
#include "platform/plist/PlistCodec.h"

namespace noctivar::kit {
using platform::Bytes;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;
using layout::arrayOfDictionaries;

// A missing "Spaces" and an empty one are treated alike.
bool ScreensaverStoreEditor::isAllSpacesMode(const PlistDictionary& store) {
  const auto* spaces = store.get<PlistDictionary>("Spaces");
  return !spaces || spaces->empty();
}

// "Desktop" is preferred over "Linked". A section with neither keeps no desktop in
// withAllSpacesIdle.
std::optional<PlistDictionary> ScreensaverStoreEditor::extractDesktopConfiguration(const PlistDictionary& section) {
  if (const auto* desktop = section.get<PlistDictionary>("Desktop")) return *desktop;
  if (const auto* linked = section.get<PlistDictionary>("Linked")) return *linked;
  return std::nullopt;
}

// The slot holds a single choice with the screen-saver provider and an empty "Files" list. Its
// timestamps are taken at call time.
PlistDictionary ScreensaverStoreEditor::createIdleConfiguration(const Bytes& configuration) {
  PlistDictionary choice{{"Configuration", configuration},
                         {"Files", PlistArray{}},
                         {"Provider", "com.apple.wallpaper.choice.screen-saver"}};
  PlistDictionary content{{"Choices", PlistArray{PlistValue(choice)}}};
  auto lastSet = layout::now();
  auto lastUse = layout::now();
  return PlistDictionary{{"Content", content}, {"LastSet", lastSet}, {"LastUse", lastUse}};
}

// In all-spaces mode one section serves every space and the system default: it keeps its
// desktop and takes the new idle configuration.
PlistDictionary ScreensaverStoreEditor::withAllSpacesIdle(PlistDictionary store, const Bytes& configuration) {
  // The section is rebuilt from scratch. A former "Linked" slot is carried over as "Desktop" when
  // there is no "Desktop", and every other old key is dropped.
  PlistDictionary section{{"Type", "individual"}};
  if (const auto* all = store.get<PlistDictionary>("AllSpacesAndDisplays"))
    if (auto desktop = extractDesktopConfiguration(*all)) section.set("Desktop", *desktop);
  section.set("Idle", createIdleConfiguration(configuration));
  store.set("AllSpacesAndDisplays", section);
  store.set("SystemDefault", section);
  return store;
}

// Moves the section's qualifying "Idle" into the "Default" of every Space record that lacks a
// qualifying one, then removes it from the section. Returns false and changes nothing when the
// section is missing, its "Idle" does not qualify, or its "Linked" qualifies.
bool ScreensaverStoreEditor::pushEverywhereChoiceDown(PlistDictionary& store) {
  auto* all = store.get<PlistDictionary>("AllSpacesAndDisplays");
  if (!all || !ScreensaverReader::qualifyingChoice(all->get<PlistDictionary>("Idle")) ||
      ScreensaverReader::qualifyingChoice(all->get<PlistDictionary>("Linked")))
    return false;
  const PlistDictionary slot = *all->get<PlistDictionary>("Idle");
  {
    // Every record without an "Idle" gains a copy (and a "Default" when it has none; the default
    // Space's record too, when made now): refuse before copying what could not be read back.
    const std::uint64_t copy = 1 + platform::objectCount(slot), newDefault = 4; // key, section, "Type" and its value
    const auto* existing = store.get<PlistDictionary>("Spaces");
    std::uint64_t added = existing && existing->get<PlistDictionary>("") ? 0 : 2 + newDefault + copy;
    if (existing)
      for (const auto& e : *existing) {
        // Values that are not dictionaries are skipped, both in the count here and in the edit
        // below.
        if (!e.value.is<PlistDictionary>()) continue;
        const auto* dflt = layout::dictionary(e.value.get<PlistDictionary>(), "Default");
        if (!dflt) added += newDefault;
        if (!dflt || !dflt->contains("Idle")) added += copy;
      }
    // The section gives its own copy up.
    layout::requireReadableAfter(store, added > copy ? added - copy : 0);
  }
  all = store.get<PlistDictionary>("AllSpacesAndDisplays");
  all->erase("Idle");
  // Edits a copy of "Spaces", which is written back at the end, creating it when absent.
  PlistDictionary spaces = layout::dictionaryOr(store, "Spaces");
  // Spaces without a record of their own read the default Space's.
  if (!spaces.get<PlistDictionary>("")) spaces.set("", PlistDictionary{});
  for (auto& e : spaces) {
    auto* record = e.value.get<PlistDictionary>();
    if (!record) continue;
    PlistDictionary dflt = layout::dictionaryOr(*record, "Default", PlistDictionary{{"Type", "individual"}});
    // A record that already has a qualifying default idle keeps it.
    if (ScreensaverReader::qualifyingChoice(dflt.get<PlistDictionary>("Idle"))) continue;
    dflt.set("Idle", slot);
    record->set("Default", dflt);
  }
  store.set("Spaces", spaces);
  return true;
}

PlistDictionary ScreensaverStoreEditor::modifyPlistForEverywhere(PlistDictionary store, const Bytes& configuration) const {
  if (isAllSpacesMode(store)) return withAllSpacesIdle(std::move(store), configuration);
  // In per-Space mode, "AllSpacesAndDisplays" becomes a fresh section of type "idle" that holds
  // only the new slot, so its other keys are lost.
  store.set("AllSpacesAndDisplays", PlistDictionary{{"Type", "idle"}, {"Idle", createIdleConfiguration(configuration)}});
  // Every monitor by itself, not by its number: displays outside the screen list all carry 0.
  PlistDictionary tree = tree_.getNativeSpaceTree();
  // Monitors without "display_number" are skipped. A monitor missing its spaces or uuid makes
  // modifyPlistForMonitor throw displayNotFound, which ends the whole edit.
  for (const auto* monitor : SpaceTree::monitorsOf(tree))
    if (const auto* number = monitor->get<std::int64_t>("display_number"))
      store = modifyPlistForMonitor(std::move(store), monitor, *number, configuration);
  // "SystemDefault" keeps its other keys and takes the new idle slot. It is created with type
  // "individual" when absent.
  PlistDictionary systemDefault = layout::dictionaryOr(store, "SystemDefault", PlistDictionary{{"Type", "individual"}});
  systemDefault.set("Idle", createIdleConfiguration(configuration));
  store.set("SystemDefault", systemDefault);
  return store;
}

PlistDictionary ScreensaverStoreEditor::modifyPlistForDefaultSpace(PlistDictionary store, const Bytes& configuration) const {
  if (isAllSpacesMode(store)) return withAllSpacesIdle(std::move(store), configuration);
  store.set("AllSpacesAndDisplays", PlistDictionary{{"Type", "idle"}, {"Idle", createIdleConfiguration(configuration)}});
  // The default Space's record "" is created when missing. Its "Default" and the display entry of
  // each current screen get the new idle slot.
  if (auto* spaces = store.get<PlistDictionary>("Spaces"); spaces && !spaces->empty()) {
    PlistDictionary record = layout::dictionaryOr(*spaces, "");
    PlistDictionary dflt = layout::dictionaryOr(record, "Default", PlistDictionary{{"Type", "individual"}});
    dflt.set("Idle", createIdleConfiguration(configuration));
    record.set("Default", dflt);
    // Invalid display keys are dropped. Entries for current screens are replaced whole, not
    // merged, while other valid entries stay as they are.
    PlistDictionary displays = layout::validDisplayKeysOnly(layout::dictionaryOr(record, "Displays"));
    auto env = KitEnvironment::current();
    // Without a screen list, only the existing entries are kept.
    if (env->screens)
      for (const Screen& s : env->screens->screens())
        if (auto uuid = tree_.getDisplayUUID(s))
          displays.set(*uuid, PlistDictionary{{"Type", "individual"}, {"Idle", createIdleConfiguration(configuration)}});
    record.set("Displays", displays);
    spaces->set("", record);
  }
  PlistDictionary systemDefault = layout::dictionaryOr(store, "SystemDefault", PlistDictionary{{"Type", "individual"}});
  systemDefault.set("Idle", createIdleConfiguration(configuration));
  store.set("SystemDefault", systemDefault);
  return store;
}

PlistDictionary ScreensaverStoreEditor::modifyPlistForSpace(PlistDictionary store, const std::string& spaceUUID,
                                                        const Bytes& configuration,
                                                        const std::optional<std::string>& displayUUID) const {
  // An empty UUID means the default Space, including its all-spaces handling.
  if (spaceUUID.empty()) return modifyPlistForDefaultSpace(std::move(store), configuration);
  // Unlike the default-Space path, this leaves "AllSpacesAndDisplays" and "SystemDefault"
  // untouched.
  PlistDictionary spaces = layout::dictionaryOr(store, "Spaces");
  PlistDictionary record = layout::dictionaryOr(spaces, spaceUUID);
  PlistDictionary dflt = layout::dictionaryOr(record, "Default", PlistDictionary{{"Type", "individual"}});
  dflt.set("Idle", createIdleConfiguration(configuration));
  record.set("Default", dflt);
  PlistDictionary displays = layout::validDisplayKeysOnly(layout::dictionaryOr(record, "Displays"));
  // With a named display, only that entry is merged. With no entries, one entry is made per
  // current screen. Otherwise every existing entry gets the slot, and values that are not
  // dictionaries are replaced.
  if (displayUUID) {
    PlistDictionary entry = layout::dictionaryOr(displays, *displayUUID, PlistDictionary{{"Type", "individual"}});
    entry.set("Idle", createIdleConfiguration(configuration));
    displays.set(*displayUUID, entry);
  } else if (displays.empty()) {
    auto env = KitEnvironment::current();
    if (env->screens)
      for (const Screen& s : env->screens->screens())
        if (auto uuid = tree_.getDisplayUUID(s))
          displays.set(*uuid, PlistDictionary{{"Type", "individual"}, {"Idle", createIdleConfiguration(configuration)}});
  } else {
    for (auto& e : displays) {
      if (auto* entry = e.value.get<PlistDictionary>()) entry->set("Idle", createIdleConfiguration(configuration));
      else e.value = PlistDictionary{{"Type", "individual"}, {"Idle", createIdleConfiguration(configuration)}};
    }
  }
  record.set("Displays", displays);
  spaces.set(spaceUUID, record);
  store.set("Spaces", spaces);
  return store;
}

PlistDictionary ScreensaverStoreEditor::modifyPlistForDisplay(PlistDictionary store, std::int64_t displayNumber,
                                                          const Bytes& configuration) const {
  PlistDictionary tree = tree_.getNativeSpaceTree();
  // monitorNumbered may find no monitor for an unknown number; modifyPlistForMonitor then throws
  // displayNotFound.
  return modifyPlistForMonitor(std::move(store), SpaceTree::monitorNumbered(tree, displayNumber), displayNumber,
                               configuration);
}

PlistDictionary ScreensaverStoreEditor::modifyPlistForMonitor(PlistDictionary store, const PlistDictionary* monitor,
                                                              std::int64_t displayNumber, const Bytes& configuration) {
  const PlistArray* monitorSpaces = arrayOfDictionaries(monitor, "spaces");
  const auto* displayUUID = layout::string(monitor, "uuid");
  // Any missing piece is reported with the display number that was passed in.
  if (!monitor || !monitorSpaces || !displayUUID) throw MossplateError::displayNotFound(displayNumber);
  layout::setSlotInSpaces(store, *monitorSpaces, *displayUUID, "Idle", createIdleConfiguration(configuration), false);
  return store;
}

} // namespace noctivar::kit
