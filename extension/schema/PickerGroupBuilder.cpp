/*
 * Builds the picker's reply. stagedThumbnailURL picks a picture file, pickerSettingsViewModels
 * wraps it in one choice, one item and one group, and buildSettingsViewModelsXPC hands the result
 * to remapToRealXPC to become the framework's object. The call without arguments reads the
 * environment afresh each time.
 */
#include "extension/schema/PickerGroupBuilder.h"

#include "engine/ExtensionChoice.h"
#include "platform/log/Log.h"
#include "extension/schema/RemapToRealXPC.h"
#include "platform/fs/AtomicFile.h"

#include <system_error>

namespace noctivar::schema {

namespace fs = std::filesystem;

std::optional<URL> stagedThumbnailURL(const PickerEnvironment& environment) {
  auto resource = environment.resource("picker-thumbnail", "png");
  if (!resource) return std::nullopt;
  // With no caches folder there is nowhere to stage a copy, so the bundle's file is used where it
  // lies.
  if (environment.cachesFolders.empty()) return URL::fromFilePath(*resource, false);
  const fs::path& caches = environment.cachesFolders.front();
  std::error_code ec;
  fs::create_directories(caches, ec); // a failure shows in the copy below
  const fs::path target = caches / "noctivar-picker-thumbnail.png";
  // Copying on every call keeps the staged picture in step with the bundle's, and any exception
  // from the copy falls back to the bundle's own file.
  try {
    platform::copyFileAtomically(*resource, target);
  } catch (const std::exception&) {
    return URL::fromFilePath(*resource, false);
  }
  return URL::fromFilePath(target, false);
}

SettingsViewModels pickerSettingsViewModels(const std::string& providerIdentifier, const URL& picture) {
  const ChoiceProviderID provider{providerIdentifier};
  const ChoiceID choiceID{"noctivar", ChoiceIDDescriptor{provider, "noctivar", {}, engine::ExtensionChoice::configuration()}};
  const ChoiceDescriptor choice{choiceID, provider, "noctivar", "NOCTIVAR", "Real-time rendered screensavers",
                                Thumbnail::image(picture), true, {}};
  const SettingsItem item{choiceID, "NOCTIVAR", Thumbnail::image(picture), choice, ContentBadge::none, true, 0,
                          Disposability::none};
  const SettingsGroup group{GroupID{"noctivar-group"}, {item}, "NOCTIVAR", Disposability::none, -50,
                            GroupSortID{"com.noctivar.group"}, std::nullopt, false, std::nullopt, std::nullopt};
  // The same model fills both surfaces, so the desktop and the screen saver show the same group.
  const SettingsViewModel model{{group}, RefreshPolicy::default_, false};
  return SettingsViewModels{model, model};
}

objc::Id buildSettingsViewModelsXPC(const PickerEnvironment& environment) {
  const std::string provider =
      environment.bundleIdentifier.value_or(std::string(engine::ExtensionChoice::bundleIdentifier));
  auto picture = stagedThumbnailURL(environment);
  if (!picture) {
    platform::Log::host().error("settings: no thumbnail");
    // Empty view models still go through the remap, so the picker still gets the framework's class
    // when the remap succeeds.
    const SettingsViewModel empty{{}, RefreshPolicy::default_, false};
    return remapToRealXPC(SettingsViewModels{empty, empty});
  }
  return remapToRealXPC(pickerSettingsViewModels(provider, *picture));
}

objc::Id buildSettingsViewModelsXPC() { return buildSettingsViewModelsXPC(PickerEnvironment::current()); }

} // namespace noctivar::schema
