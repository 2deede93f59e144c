/*
 * Round-trips the view models through a keyed archive. ShimViewModelsXPC writes them, then a
 * KeyedUnarchiver reads the archive back with the framework's class put in place of the shim's
 * name. Each call has its own archiver and unarchiver.
 */
#include "extension/schema/RemapToRealXPC.h"

#include "platform/log/Log.h"
#include "extension/schema/KeyedArchiver.h"
#include "extension/schema/KeyedUnarchiver.h"
#include "extension/schema/ShimViewModelsXPC.h"
#include "platform/objc/ClassRegistry.h"

namespace noctivar::schema {

using platform::Log;

objc::Id remapToRealXPC(const SettingsViewModels& value) {
  platform::Bytes archive;
  try {
    auto shim = ShimViewModelsXPC::make(value);
    KeyedArchiver archiver;
    archiver.encodeObject(shim, KeyedArchiver::rootKey);
    // An archive without the entry would reach the picker as an object without content.
    if (shim->encodeError()) throw ArchiveError(*shim->encodeError());
    archive = archiver.encodedData();
  } catch (const std::exception& e) {
    platform::Log::host().error(std::string("settings: archive failed: ") + e.what());
    return nullptr;
  }

  // This is looked up before the archive is opened, because the substitution below needs a class
  // to put in.
  const objc::Class* cls = objc::ClassRegistry::shared().lookUp(frameworkViewModelsClassName);
  if (!cls) {
    platform::Log::host().error("settings: WallpaperSettingsViewModelsXPC unavailable");
    return nullptr;
  }
  auto unarchiver = KeyedUnarchiver::open(archive);
  if (!unarchiver) {
    platform::Log::host().error("settings: WallpaperSettingsViewModelsXPC unavailable");
    return nullptr;
  }
  // The policy and the substitution must be set before decodeObject. Otherwise failures would
  // raise, and the shim's own decoder, which only records an error, would run.
  unarchiver->setDecodingFailurePolicy(KeyedUnarchiver::DecodingFailurePolicy::setErrorAndReturn);
  unarchiver->setClass(cls, ShimViewModelsXPC::className);

  objc::Id object;
  try {
    object = unarchiver->decodeObject(KeyedArchiver::rootKey);
  } catch (const std::exception& e) {
    // The policy records failures; this is only a decoder that threw something unexpected.
    unarchiver->failWithError(e.what());
  }
  if (const auto& error = unarchiver->error()) platform::Log::host().error("settings: unarchive error: " + *error);
  // The error is read before finishing. The object returned is whatever decodeObject gave, or null
  // if it threw.
  unarchiver->finishDecoding();
  return object;
}

} // namespace noctivar::schema
