/*
 * Edits and reads the wallpaper store for desktop pictures and wallpaper extensions. Every setter
 * takes the store folder lock, reads through StoreWriter's readStoreForWrite, builds new slot
 * dictionaries, writes through the PlistManager and restarts the agent. Only setWallpaperExtension
 * then waits, checks what the store reports and rolls back with the bytes its write replaced. The
 * store is read in a fixed order: "AllSpacesAndDisplays", each Space record's "Default", then
 * "SystemDefault". The extension conversion fills a missing slot only where this does not hide a
 * choice read later. Display numbers, Space ids and monitor UUIDs come from the screensaver
 * manager's native Space tree.
 */
#include "kit/WallpaperManager.h"

#include "kit/KitEnvironment.h"
#include "kit/MossplateError.h"
#include "kit/StoreFolderLock.h"
#include "kit/StoreLayout.h"
#include "kit/StoreWriter.h"
#include "kit/SystemPaths.h"
#include "platform/plist/PlistCodec.h"

#include <vector>

namespace noctivar::kit {
using platform::Bytes;
using platform::PlistArray;
using platform::PlistDictionary;
using layout::arrayOfDictionaries;
using platform::PlistValue;

namespace {

// How long setWallpaperExtension waits after the restart before reading the store back.
constexpr double kAgentSettleSeconds = 3.0;

PlistDictionary stampedSlot(PlistDictionary content) {
  auto lastSet = layout::now();
  auto lastUse = layout::now();
  return PlistDictionary{{"Content", std::move(content)}, {"LastSet", lastSet}, {"LastUse", lastUse}};
}

// A "Linked" slot that a conversion carries over into the slot the extension does not take.
const PlistDictionary* carriedLinked(const PlistDictionary& section) {
  const auto* linked = section.get<PlistDictionary>("Linked");
  if (!linked) return nullptr;
  auto provider = WallpaperManager::providerOfSlot(linked);
  // A "Linked" slot whose provider is "default", or which has no first choice with a provider, is
  // dropped by a conversion instead of carried.
  if (!provider || *provider == "default") return nullptr;
  return linked;
}

// Whether a section has a choice for `slotKey`, its own or a linked one.
bool hasChoiceFor(const PlistDictionary* section, std::string_view slotKey) {
  return section && (layout::firstChoice(section->get<PlistDictionary>(slotKey)) || carriedLinked(*section));
}

// Whether an entry of a "Displays" dictionary that a reader may consult has a choice for `slotKey`.
bool anyDisplayHasChoiceFor(const PlistDictionary* displays, std::string_view slotKey) {
  // Only valid display keys count, the same entries validDisplayKeysOnly keeps.
  if (displays)
    for (const auto& e : *displays)
      if (layout::isValidDisplayKey(e.key) && hasChoiceFor(e.value.get<PlistDictionary>(), slotKey)) return true;
  return false;
}

// Whether a Space or a display has a choice of its own for `slotKey`: a Space's "Default" or
// display entry, or a top-level display entry.
bool choiceForSomeSpaceOrDisplay(const PlistDictionary& store, std::string_view slotKey) {
  if (anyDisplayHasChoiceFor(store.get<PlistDictionary>("Displays"), slotKey)) return true;
  if (const auto* spaces = store.get<PlistDictionary>("Spaces"))
    for (const auto& e : *spaces) {
      const auto* record = e.value.get<PlistDictionary>();
      if (hasChoiceFor(layout::dictionary(record, "Default"), slotKey) ||
          anyDisplayHasChoiceFor(layout::dictionary(record, "Displays"), slotKey))
        return true;
    }
  return false;
}

// Which slots a conversion may fill from the extension's new slot when a section lacks them.
struct Fill {
  bool desktop = true;
  bool idle = true;
};

// One section converted for an extension: the new slots, "Type" "individual", no "Linked"; a linked
// choice the user had keeps the slot that the extension does not take. A section left without the
// other slot gets the new one there only where `fill` allows it.
PlistDictionary convertSection(const PlistDictionary* existing, const std::optional<PlistDictionary>& desktop,
                               const std::optional<PlistDictionary>& idle, Fill fill) {
  // Works on a copy. A null section starts empty, so a missing section becomes one holding only
  // the new slots and "Type".
  PlistDictionary section = existing ? *existing : PlistDictionary{};
  std::optional<PlistValue> carried;
  // Taken before the erase below. The linked slot survives only as the filling for whichever slot
  // the extension does not set.
  if (const auto* linked = carriedLinked(section)) carried = PlistValue(*linked);
  section.erase("Linked");
  section.set("Type", "individual");
  if (desktop) section.set("Desktop", *desktop);
  if (idle) section.set("Idle", *idle);
  // Desktop is settled before Idle. When only Idle is new, the section lacks Desktop and
  // fill.desktop holds, Desktop becomes a copy of the new Idle. Example: only Desktop is given to
  // a section with a Linked slot of provider "x". Desktop becomes the new slot and Idle the
  // carried "x" slot, and fill is never consulted.
  if (!section.contains("Desktop")) {
    if (carried) section.set("Desktop", *carried);
    else if (const PlistValue* current = section.find("Idle"); current && fill.desktop)
      section.set("Desktop", PlistValue(*current));
  }
  if (!section.contains("Idle")) {
    if (carried) section.set("Idle", *carried);
    else if (const PlistValue* current = section.find("Desktop"); current && fill.idle)
      section.set("Idle", PlistValue(*current));
  }
  return section;
}

} // namespace

WallpaperManager::WallpaperManager() : WallpaperManager(PlistManager::shared()) {}

WallpaperManager::WallpaperManager(const PlistManager& plistManager)
    : plistManager_(plistManager), screensaverManager_(plistManager) {}

PlistDictionary WallpaperManager::createDesktopConfiguration(const Bytes& configuration, const Bytes& options) {
  PlistDictionary choice{{"Configuration", configuration},
                         {"Files", PlistArray{}},
                         {"Provider", "com.apple.wallpaper.choice.image"}};
  return stampedSlot(PlistDictionary{{"Choices", PlistArray{PlistValue(choice)}}, {"EncodedOptionValues", options}});
}

PlistDictionary WallpaperManager::makeExtensionSlotConfiguration(const std::string& provider, const Bytes& configuration,
                                                                 const std::optional<PlistDictionary>& optionValues) const {
  PlistDictionary choice{{"Provider", provider}, {"Configuration", configuration}, {"Files", PlistArray{}}};
  PlistDictionary content{{"Choices", PlistArray{PlistValue(choice)}}};
  Bytes encoded = plistManager_.createBinaryPlist(PlistDictionary{{"values", optionValues.value_or(PlistDictionary{})}});
  content.set("EncodedOptionValues", encoded);
  content.set("Shuffle", "$null");
  return stampedSlot(std::move(content));
}

PlistDictionary WallpaperManager::defaultBackgroundColor() {
  Bytes colorSpace;
  try {
    colorSpace = platform::toBinaryPlist(PlistValue("kCGColorSpaceGenericRGB"));
  } catch (const platform::PlistError&) {
  }
  PlistDictionary color{{"components", PlistArray{0.0, 0.0, 0.0, 1.0}}, {"colorSpace", colorSpace}};
  return PlistDictionary{{"color", PlistDictionary{{"color", PlistDictionary{{"_0", PlistDictionary{{"color", color}}}}}}}};
}

PlistDictionary WallpaperManager::defaultDesktopOptionValues() {
  return PlistDictionary{
      {"placement", PlistDictionary{{"picker", PlistDictionary{{"_0", PlistDictionary{{"id", "Crop"}}}}}}},
      {"color", defaultBackgroundColor()}};
}

std::optional<std::string> WallpaperManager::providerOfSlot(const PlistDictionary* slot) {
  if (const auto* provider = layout::string(layout::firstChoice(slot), "Provider")) return *provider;
  return std::nullopt;
}

std::optional<std::string> WallpaperManager::providerInSection(const PlistDictionary* section, std::string_view slotKey) {
  return providerOfSlot(layout::dictionary(section, slotKey));
}

PlistDictionary WallpaperManager::applyExtensionSlots(PlistDictionary store, const std::optional<PlistDictionary>& desktop,
                                                      const std::optional<PlistDictionary>& idle) {
  // A section left without the slot the extension does not take gets the extension there too,
  // unless the readers consult it before a choice for that slot, which it would hide: after a
  // screen saver for single Spaces "AllSpacesAndDisplays" has no "Idle", and filling it would put
  // the extension over every Space's screen saver. "AllSpacesAndDisplays" comes before every other
  // section; a Space's "Default" before its display entries, and for the desktop before
  // "SystemDefault" (where the picture is kept after a screen saver everywhere, and the current
  // wallpaper extension is read last); a Space's screen saver is read from its own record alone,
  // never from "SystemDefault". "SystemDefault" comes last and hides nothing.
  const auto* systemDefault = store.get<PlistDictionary>("SystemDefault");
  // Computed before "SystemDefault" itself is converted below. If it already shows a desktop
  // choice, no section read ahead of it may gain a filled Desktop.
  const bool desktopByDefault = hasChoiceFor(systemDefault, "Desktop");
  // The top section fills a slot only when nothing read after it has a choice for that slot.
  // Example: after a screen saver for one Space, that Space's "Default" has an "Idle" choice.
  // allSpaces.idle is then false, and "AllSpacesAndDisplays" keeps no "Idle".
  const Fill allSpaces{!desktopByDefault && !choiceForSomeSpaceOrDisplay(store, "Desktop"),
                       !hasChoiceFor(systemDefault, "Idle") && !choiceForSomeSpaceOrDisplay(store, "Idle")};
  // A Space's "Default" fills a slot only when none of its display entries has a choice for it.
  // For the desktop, a choice in "SystemDefault" also stops the fill.
  auto recordFill = [desktopByDefault](const PlistDictionary& record) {
    const auto* displays = record.get<PlistDictionary>("Displays");
    return Fill{!desktopByDefault && !anyDisplayHasChoiceFor(displays, "Desktop"),
                !anyDisplayHasChoiceFor(displays, "Idle")};
  };
  store.set("AllSpacesAndDisplays",
            convertSection(store.get<PlistDictionary>("AllSpacesAndDisplays"), desktop, idle, allSpaces));
  // Read last and hiding nothing, so both slots may be filled there.
  store.set("SystemDefault", convertSection(store.get<PlistDictionary>("SystemDefault"), desktop, idle, Fill{}));
  auto* spaces = store.get<PlistDictionary>("Spaces");
  // With no Space records the readability check below never runs.
  if (!spaces || spaces->empty()) return store;
  // Every Space's "Default" gains the slots it lacks: refuse before copying what could not be read back.
  const std::uint64_t desktopObjects = desktop ? 1 + platform::objectCount(*desktop) : 0;
  const std::uint64_t idleObjects = idle ? 1 + platform::objectCount(*idle) : 0;
  std::uint64_t added = 0;
  std::vector<Fill> fills; // of each Space record, in order
  fills.reserve(spaces->size());
  for (const auto& entry : *spaces) {
    const auto* record = entry.value.get<PlistDictionary>();
    if (!record) continue;
    const auto* dflt = layout::dictionary(record, "Default");
    const bool linked = dflt && carriedLinked(*dflt);
    const Fill fill = fills.emplace_back(recordFill(*record));
    // A slot filled from the other is a copy of the one new slot; a carried linked slot only moves.
    if (!dflt || !dflt->contains("Desktop")) added += desktop ? desktopObjects : (fill.desktop && !linked ? idleObjects : 0);
    if (!dflt || !dflt->contains("Idle")) added += idle ? idleObjects : (fill.idle && !linked ? desktopObjects : 0);
  }
  layout::requireReadableAfter(store, added);
  // The fills were pushed for the same records, in the same iteration order, skipping the same
  // non-dictionary entries, so this iterator stays in step. requireReadableAfter takes the store
  // as const and leaves that order unchanged.
  auto fill = fills.begin();
  for (auto& entry : *spaces) {
    auto* record = entry.value.get<PlistDictionary>();
    if (!record) continue;
    record->set("Default", convertSection(record->get<PlistDictionary>("Default"), desktop, idle, *fill++));
  }
  return store;
}

PlistDictionary WallpaperManager::filterValidDisplayKeys(const PlistDictionary& displays) {
  return layout::validDisplayKeysOnly(displays);
}

std::optional<std::string> WallpaperManager::currentExtensionProvider(std::string_view slotKey) const {
  PlistDictionary store;
  try {
    store = plistManager_.read(SystemPaths::wallpaperIndexPath());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // An unreadable store gives nullopt. Only the "Default" of each Space record is read, not its
  // display entries, and records are tried in the dictionary's order.
  if (auto p = providerInSection(store.get<PlistDictionary>("AllSpacesAndDisplays"), slotKey)) return p;
  if (const auto* spaces = store.get<PlistDictionary>("Spaces")) {
    for (const auto& entry : *spaces) {
      const auto* record = entry.value.get<PlistDictionary>();
      if (auto p = providerInSection(layout::dictionary(record, "Default"), slotKey)) return p;
    }
  }
  return providerInSection(store.get<PlistDictionary>("SystemDefault"), slotKey);
}

std::optional<std::string> WallpaperManager::getCurrentWallpaperExtension(const Screen*) {
  return currentExtensionProvider("Desktop");
}

std::optional<std::string> WallpaperManager::getCurrentScreensaverExtension(const Screen*) {
  return currentExtensionProvider("Idle");
}

void WallpaperManager::setWallpaperExtension(const std::string& bundleID, const Bytes& configuration,
                                             WallpaperExtensionSlot slot,
                                             const std::optional<PlistDictionary>& optionValues, bool skipRestart) {
  if (bundleID.empty()) throw MossplateError::invalidConfiguration("Extension bundle identifier cannot be empty");
  std::string path = SystemPaths::wallpaperIndexPath();
  StoreFolderLock update(path, StoreFolderLock::Hold::update); // from the read to the verification
  // A damaged store stops the edit here with plistReadError. An absent one starts empty.
  PlistDictionary store = StoreWriter(plistManager_).readStoreForWrite(path);

  std::optional<PlistDictionary> desktop, idle;
  // Any slot other than screensaver gives a desktop slot, and any slot other than desktop gives an
  // idle slot. Both use the same provider and configuration bytes. Only the desktop slot falls
  // back to defaultDesktopOptionValues.
  if (slot != WallpaperExtensionSlot::screensaver)
    desktop = makeExtensionSlotConfiguration(bundleID, configuration, optionValues ? *optionValues : defaultDesktopOptionValues());
  if (slot != WallpaperExtensionSlot::desktop)
    idle = makeExtensionSlotConfiguration(bundleID, configuration, PlistDictionary{});

  // The replaced bytes are kept for the rollback below. With skipRestart the new store stays in
  // place unverified.
  std::optional<Bytes> replaced = plistManager_.write(applyExtensionSlots(std::move(store), desktop, idle), path);
  if (skipRestart) return;

  StoreWriter::restartWallpaperAgent();
  StoreWriter::wait(kAgentSettleSeconds);

  // Both checks read the store back through currentExtensionProvider. A slot counts as applied
  // when the first provider found in read order is this bundle. A slot that was not written is not
  // checked.
  bool applied = (slot == WallpaperExtensionSlot::screensaver || currentExtensionProvider("Desktop") == bundleID) &&
                 (slot == WallpaperExtensionSlot::desktop || currentExtensionProvider("Idle") == bundleID);
  if (applied) return;

  // Put back exactly what this write replaced, so the agent is not left with a half-taken change.
  StoreWriter::say("🔧 Auto-rolling back...");
  StoreWriter::rollBack(path, replaced);
  StoreWriter::restartWallpaperAgent();
  StoreWriter::say("✅ Auto-rollback completed successfully");
  // A rollback here ends in an error for the caller, whereas writeWithAutoRollback reports one in
  // its outcome.
  throw MossplateError::invalidConfiguration("Wallpaper extension '" + bundleID +
                                             "' did not apply after WallpaperAgent restart");
}

} // namespace noctivar::kit

// ---------------------------------------------------------------- pictures

namespace noctivar::kit {

namespace {

// Follows values, style, picker, _0, id inside the encoded options. A missing step, an unknown id
// or bytes that do not parse all give fill.
WallpaperStyle styleOf(const PlistDictionary* content) {
  const auto* data = content ? content->get<Bytes>("EncodedOptionValues") : nullptr;
  if (!data) return WallpaperStyle::fill;
  try {
    PlistValue root = platform::parsePlist(*data);
    const auto* d = root.get<PlistDictionary>();
    const auto* id = layout::string(
        layout::dictionary(layout::dictionary(layout::dictionary(layout::dictionary(d, "values"), "style"), "picker"), "_0"),
        "id");
    if (id)
      if (auto style = wallpaperStyleFromRawValue(*id)) return *style;
  } catch (const platform::PlistError&) {
  }
  return WallpaperStyle::fill;
}

} // namespace

void WallpaperManager::requirePicture(const platform::Url& imageURL) const {
  std::error_code ec;
  // A failing existence check also counts as a missing picture.
  if (!std::filesystem::exists(imageURL.path(), ec)) throw MossplateError::fileNotFound(imageURL);
}

PlistDictionary WallpaperManager::readStore(const std::string& path) const {
  return StoreWriter(plistManager_).readStoreForWrite(path);
}

void WallpaperManager::writeAndRestart(const PlistDictionary& store, const std::string& path) const {
  // No wait, verification or rollback follows, and the replaced bytes the write returns are
  // dropped.
  plistManager_.write(store, path);
  StoreWriter::restartWallpaperAgent();
}

std::optional<std::string> WallpaperManager::displayKeyOf(const Screen* screen) {
  // A screen without an identifier has no display key, so setWallpaperForSpace writes the Space's
  // "Default" for it.
  if (!screen || !ScreenIdentifier::from(*screen)) return std::nullopt;
  return screensaverManager_.getDisplayUUID(*screen);
}

void WallpaperManager::setWallpaper(const platform::Url& imageURL, const Screen*, const WallpaperOptions& options) {
  requirePicture(imageURL);
  // The screen argument is unused, and the picture goes to every monitor.
  setWallpaperEverywhere(imageURL, options);
}

void WallpaperManager::setWallpaperEverywhere(const platform::Url& imageURL, const WallpaperOptions& options) {
  requirePicture(imageURL);
  // Older systems set pictures through a desktop-picture service that has no counterpart here.
  if (!KitEnvironment::current()->isSonomaOrLater()) throw MossplateError::sonomaRequired();
  // Every monitor by itself, not by its number: displays outside the screen list all carry 0.
  std::vector<std::pair<std::int64_t, PlistDictionary>> monitors;
  PlistDictionary tree = screensaverManager_.getNativeSpaceTree();
  if (const PlistArray* list = arrayOfDictionaries(&tree, "monitors"))
    for (const auto& m : *list)
      if (const auto* n = m.get<PlistDictionary>()->get<std::int64_t>("display_number"))
        monitors.emplace_back(*n, *m.get<PlistDictionary>());
  if (monitors.empty()) throw MossplateError::invalidConfiguration("No displays found");
  // Each monitor is its own locked read, write and agent restart. With two monitors the agent
  // restarts twice, and a throw on the second leaves the first written.
  for (const auto& [number, monitor] : monitors) setWallpaperForMonitor(imageURL, &monitor, number, options);
}

void WallpaperManager::setWallpaperForSpace(const platform::Url& imageURL, const std::string& spaceUUID,
                                            const Screen* screen, const WallpaperOptions& options) {
  requirePicture(imageURL);
  if (spaceUUID.empty()) throw MossplateError::invalidConfiguration("Space UUID cannot be empty");
  // Resolved before the lock. A known screen writes the Space's display entry, otherwise its
  // "Default".
  auto displayKey = displayKeyOf(screen);
  std::string path = SystemPaths::wallpaperIndexPath();
  StoreFolderLock update(path, StoreFolderLock::Hold::update);
  PlistDictionary store = readStore(path);
  Bytes configuration = plistManager_.createWallpaperConfiguration(imageURL);
  Bytes optionsData = plistManager_.createWallpaperOptions(options.style);

  PlistDictionary spaces = layout::dictionaryOr(store, "Spaces");
  PlistDictionary space = layout::dictionaryOr(spaces, spaceUUID);
  if (displayKey) {
    // Invalid display keys are dropped from the rewritten "Displays". An existing entry keeps its
    // other slots and "Type", while a new one starts as "individual".
    PlistDictionary displays = filterValidDisplayKeys(layout::dictionaryOr(space, "Displays"));
    PlistDictionary entry = layout::dictionaryOr(displays, *displayKey, PlistDictionary{{"Type", "individual"}});
    entry.set("Desktop", createDesktopConfiguration(configuration, optionsData));
    displays.set(*displayKey, entry);
    space.set("Displays", displays);
  } else {
    PlistDictionary dflt = layout::dictionaryOr(space, "Default", PlistDictionary{{"Type", "individual"}});
    dflt.set("Desktop", createDesktopConfiguration(configuration, optionsData));
    space.set("Default", dflt);
  }
  // Each level is copied out and set back, which creates "Spaces" and the record when they are
  // absent.
  spaces.set(spaceUUID, space);
  store.set("Spaces", spaces);
  writeAndRestart(store, path);
}

void WallpaperManager::setWallpaperForSpaceID(const platform::Url& imageURL, std::int64_t spaceID, const Screen* screen,
                                              const WallpaperOptions& options) {
  requirePicture(imageURL);
  auto space = screensaverManager_.getSpaceByID(spaceID);
  if (!space) throw MossplateError::spaceNotFound();
  // A Space without UUID is written as a picture for every monitor.
  if (space->uuid.empty()) return setWallpaper(imageURL, screen, options);
  setWallpaperForSpace(imageURL, space->uuid, screen, options);
}

void WallpaperManager::setWallpaperForDisplay(const platform::Url& imageURL, std::int64_t displayNumber,
                                              const WallpaperOptions& options) {
  PlistDictionary tree = screensaverManager_.getNativeSpaceTree();
  // A number with no monitor gives null, which setWallpaperForMonitor turns into displayNotFound.
  setWallpaperForMonitor(imageURL, SpaceTree::monitorNumbered(tree, displayNumber), displayNumber, options);
}

void WallpaperManager::setWallpaperForMonitor(const platform::Url& imageURL, const PlistDictionary* monitor,
                                              std::int64_t displayNumber, const WallpaperOptions& options) {
  requirePicture(imageURL);
  std::string path = SystemPaths::wallpaperIndexPath();
  StoreFolderLock update(path, StoreFolderLock::Hold::update);
  PlistDictionary store = readStore(path);
  Bytes configuration = plistManager_.createWallpaperConfiguration(imageURL);
  Bytes optionsData = plistManager_.createWallpaperOptions(options.style);

  // Checked after the lock and the read, so an unknown display fails before anything is written.
  const auto* displayUUID = layout::string(monitor, "uuid");
  if (!displayUUID) throw MossplateError::displayNotFound(displayNumber);

  PlistDictionary displays = layout::dictionaryOr(store, "Displays");
  PlistDictionary top = layout::dictionaryOr(displays, *displayUUID, PlistDictionary{{"Type", "individual"}});
  top.set("Desktop", createDesktopConfiguration(configuration, optionsData));
  displays.set(*displayUUID, top);
  store.set("Displays", displays);

  // Besides the top-level display entry, every Space listed for the monitor gets the picture.
  // Without a "spaces" array of dictionaries, only the top-level entry changes.
  if (const PlistArray* monitorSpaces = arrayOfDictionaries(monitor, "spaces"))
    layout::setSlotInSpaces(store, *monitorSpaces, *displayUUID, "Desktop",
                            createDesktopConfiguration(configuration, optionsData), true);
  writeAndRestart(store, path);
}

void WallpaperManager::setWallpaperForDisplaySpace(const platform::Url& imageURL, std::int64_t displayNumber,
                                                   std::int64_t spaceNumber, const WallpaperOptions& options) {
  requirePicture(imageURL);
  auto uuid = screensaverManager_.getSpaceUUID(displayNumber, spaceNumber);
  if (!uuid) throw MossplateError::spaceNotFound();
  // No screen is passed, so the picture lands in the Space's "Default", not in a display entry.
  setWallpaperForSpace(imageURL, *uuid, nullptr, options);
}

std::optional<WallpaperInfo> WallpaperManager::getWallpaperForSpaceUUID(const std::string& uuid,
                                                                        const std::optional<ScreenIdentifier>& screenID,
                                                                        const std::optional<std::string>& displayKey) const {
  PlistDictionary store;
  try {
    store = plistManager_.read(SystemPaths::wallpaperIndexPath());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto* spaces = store.get<PlistDictionary>("Spaces");
  if (!spaces) return std::nullopt;
  const auto* record = spaces->get<PlistDictionary>(uuid);
  // An unknown non-empty UUID falls back to the record under the empty key.
  if (!record && !uuid.empty()) record = spaces->get<PlistDictionary>("");
  if (!record) return std::nullopt;

  auto pictureIn = [&](const PlistDictionary* desktop) -> std::optional<WallpaperInfo> {
    const PlistDictionary* content = layout::dictionary(desktop, "Content");
    // firstChoice takes the slot itself and walks "Content", then "Choices", then the first
    // element. The style comes from the same "Content".
    const auto* data = layout::firstChoice(desktop) ? layout::firstChoice(desktop)->get<Bytes>("Configuration") : nullptr;
    if (!data) return std::nullopt;
    std::optional<std::string> text;
    try {
      text = plistManager_.decodeWallpaperConfiguration(*data);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // A decode failure, a missing text or an unparsable URL means no picture, not an error.
    if (!text) return std::nullopt;
    auto url = platform::Url::parse(*text);
    if (!url) return std::nullopt;
    return WallpaperInfo{*url, styleOf(content), screenID, std::nullopt};
  };
  if (auto info = pictureIn(layout::dictionary(layout::dictionary(record, "Default"), "Desktop"))) return info;
  // The display entry is read only after the Space's "Default" had no picture, and only when both
  // an identifier and a display key are known.
  if (!screenID || !displayKey) return std::nullopt;
  return pictureIn(layout::dictionary(layout::dictionary(layout::dictionary(record, "Displays"), *displayKey), "Desktop"));
}

std::optional<WallpaperInfo> WallpaperManager::getCurrentWallpaper(const Screen* screen) {
  auto env = KitEnvironment::current();
  if (!env->isSonomaOrLater()) return std::nullopt; // no older desktop-picture service here
  PlistDictionary tree = screensaverManager_.getNativeSpaceTree();
  const PlistArray* monitors = arrayOfDictionaries(&tree, "monitors");
  if (!monitors) return std::nullopt;

  auto currentIn = [&](const PlistDictionary& monitor, const std::optional<ScreenIdentifier>& id,
                       const std::optional<std::string>& key) {
    return layout::firstOverCurrentSpaces(
        monitor, [&](const std::string& uuid) { return getWallpaperForSpaceUUID(uuid, id, key); });
  };

  std::optional<ScreenIdentifier> id = screen ? ScreenIdentifier::from(*screen) : std::nullopt;
  std::optional<std::string> key = id ? displayKeyOf(screen) : std::nullopt;
  if (id && !key) return std::nullopt; // a screen the kit cannot place has no picture, not another's
  // With a key, only monitors whose "uuid" equals it exactly, case included, are searched, each
  // over its current Spaces in order.
  if (key) {
    for (const auto& m : *monitors) {
      const auto& monitor = *m.get<PlistDictionary>();
      const auto* uuid = monitor.get<std::string>("uuid");
      if (!uuid || *uuid != *key) continue;
      if (auto info = currentIn(monitor, id, key)) return info;
    }
    return std::nullopt;
  }
  // Without a screen, the first monitor with a picture in any current Space answers. No identifier
  // or key is passed, so only "Default" slots are read.
  for (const auto& m : *monitors)
    if (auto info = currentIn(*m.get<PlistDictionary>(), std::nullopt, std::nullopt)) return info;
  return std::nullopt;
}

} // namespace noctivar::kit
