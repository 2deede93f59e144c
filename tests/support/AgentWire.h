// What a client of the extension in tests and measuring tools decodes with: every value and
// framework class, objects made from their coded form, and a wallpaper id.
#pragma once

#include <string>

#include "extension/framework/FrameworkContract.h"
#include "platform/ipc/XPCCoder.h"
#include "platform/objc/ClassRegistry.h"

namespace noctivar::testing {

inline platform::ipc::ClassSet everyAgentClass() {
  platform::ipc::ClassSet all = platform::ipc::valueClasses();
  for (const char* name : extension::framework::kClassNames)
    if (auto c = platform::objc::lookUpClass(name)) all.insert(c);
  return all;
}

inline platform::objc::Id makeCoded(platform::PlistDictionary coded) {
  return platform::ipc::XPCDecoder::decodeRoot(platform::PlistValue(std::move(coded)), nullptr, everyAgentClass());
}

inline platform::objc::Id wallpaperID(const std::string& uuid) {
  return makeCoded({{"$class", "WallpaperIDXPC"}, {"identifier", uuid}});
}

} // namespace noctivar::testing
