#include "kit/WallpaperManager.h"

#include "kit/MossplateError.h"
#include "kit/StoreLayout.h"
#include "kit/StoreWriter.h"
#include "kit/SystemPaths.h"
#include "platform/plist/PlistCodec.h"

namespace noctivar::kit {
using platform::Bytes;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

constexpr double kAgentSettleSeconds = 3.0;

PlistDictionary stampedSlot(PlistDictionary content) {
  auto lastSet = layout::now();
  auto lastUse = layout::now();
  return PlistDictionary{{"Content", std::move(content)}, {"LastSet", lastSet}, {"LastUse", lastUse}};
}

// One section converted for an extension: the new slots, "Type" "individual", no "Linked"; a linked
// choice the user had keeps the slot that the extension does not take.
PlistDictionary convertSection(const PlistDictionary* existing, const std::optional<PlistDictionary>& desktop,
                               const std::optional<PlistDictionary>& idle) {
  PlistDictionary section = existing ? *existing : PlistDictionary{};
  std::optional<PlistValue> carried;
  if (const auto* linked = section.get<PlistDictionary>("Linked")) {
    auto provider = WallpaperManager::providerOfSlot(linked);
    if (provider && *provider != "default") carried = PlistValue(*linked);
  }
  section.erase("Linked");
  section.set("Type", "individual");
  if (desktop) section.set("Desktop", *desktop);
  if (idle) section.set("Idle", *idle);
  if (!section.contains("Desktop")) {
    if (carried) section.set("Desktop", *carried);
    else if (const PlistValue* current = section.find("Idle")) section.set("Desktop", PlistValue(*current));
  }
  if (!section.contains("Idle")) {
    if (carried) section.set("Idle", *carried);
    else if (const PlistValue* current = section.find("Desktop")) section.set("Idle", PlistValue(*current));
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
  store.set("AllSpacesAndDisplays", convertSection(store.get<PlistDictionary>("AllSpacesAndDisplays"), desktop, idle));
  store.set("SystemDefault", convertSection(store.get<PlistDictionary>("SystemDefault"), desktop, idle));
  auto* spaces = store.get<PlistDictionary>("Spaces");
  if (!spaces || spaces->empty()) return store;
  for (auto& entry : *spaces) {
    auto* record = entry.value.get<PlistDictionary>();
    if (!record) continue;
    record->set("Default", convertSection(record->get<PlistDictionary>("Default"), desktop, idle));
  }
  return store;
}

PlistDictionary WallpaperManager::filterValidDisplayKeys(const PlistDictionary& displays) {
  PlistDictionary out;
  for (const auto& entry : displays)
    if (ScreensaverManager::isValidDisplayKey(entry.key)) out.set(entry.key, entry.value);
  return out;
}

std::optional<std::string> WallpaperManager::currentExtensionProvider(std::string_view slotKey) const {
  PlistDictionary store;
  try {
    store = plistManager_.read(SystemPaths::wallpaperIndexPath());
  } catch (const std::exception&) {
    return std::nullopt;
  }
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
  PlistDictionary store = StoreWriter(plistManager_).readStoreForWrite(path);

  std::optional<PlistDictionary> desktop, idle;
  if (slot != WallpaperExtensionSlot::screensaver)
    desktop = makeExtensionSlotConfiguration(bundleID, configuration, optionValues ? *optionValues : defaultDesktopOptionValues());
  if (slot != WallpaperExtensionSlot::desktop)
    idle = makeExtensionSlotConfiguration(bundleID, configuration, PlistDictionary{});

  std::optional<Bytes> replaced = plistManager_.write(applyExtensionSlots(std::move(store), desktop, idle), path);
  if (skipRestart) return;

  StoreWriter::restartWallpaperAgent();
  StoreWriter::wait(kAgentSettleSeconds);

  bool applied = (slot == WallpaperExtensionSlot::screensaver || currentExtensionProvider("Desktop") == bundleID) &&
                 (slot == WallpaperExtensionSlot::desktop || currentExtensionProvider("Idle") == bundleID);
  if (applied) return;

  // Put back exactly what this write replaced, so the agent is not left with a half-taken change.
  StoreWriter::say("🔧 Auto-rolling back...");
  StoreWriter::rollBack(path, replaced);
  StoreWriter::restartWallpaperAgent();
  StoreWriter::say("✅ Auto-rollback completed successfully");
  throw MossplateError::invalidConfiguration("Wallpaper extension '" + bundleID +
                                             "' did not apply after WallpaperAgent restart");
}

} // namespace noctivar::kit
