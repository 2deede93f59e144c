// The archive object that carries the view models into a keyed archive, whose class name the
// remap replaces with the framework's class when reading the archive back.
#pragma once

#include "extension/schema/CodableShims.h"
#include "platform/objc/Coder.h"

#include <memory>
#include <optional>
#include <string>

namespace noctivar::schema {

namespace objc = platform::objc;

class ShimViewModelsXPC : public objc::Object {
public:
  // The runtime name that the archive records.
  static constexpr const char* className = "ShimViewModelsXPC";
  // The one entry the object writes.
  static constexpr const char* entryKey = "WallpaperSettingsViewModels";
  static constexpr bool supportsSecureCoding = true;

  // The runtime class, registered in the shared registry on first use. It encodes through
  // encode(); its decoder records "decode not needed" and gives nothing: nothing decodes this
  // class except through the remap's substitution.
  static const objc::Class& objcClass();

  // init(value:), the only way to make one.
  static std::shared_ptr<ShimViewModelsXPC> make(SettingsViewModels value);

  const SettingsViewModels& value() const { return value_; }

  // encode(with:): writes the view models' coded form under entryKey through a keyed archiver's
  // entry point for encodable values. Never fails to its caller: a coder that is no keyed archiver,
  // or a failed write, gives a debug line and leaves the entry unwritten (see encodeError()).
  void encode(objc::Coder& coder);
  // Why the last encode() wrote no entry; nothing after a successful one.
  const std::optional<std::string>& encodeError() const { return encodeError_; }

  ShimViewModelsXPC(const objc::Class& cls, SettingsViewModels value);

private:
  const SettingsViewModels value_;
  std::optional<std::string> encodeError_;
};

} // namespace noctivar::schema
