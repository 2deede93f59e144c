// What a client of the extension in tests and measuring tools decodes with: every value and
// framework class, objects made from their coded form, the agent's side of the protocol, a wallpaper
// id, a window request and a coded snapshot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "extension/framework/FrameworkContract.h"
#include "platform/ipc/XPCCoder.h"
#include "platform/ipc/XPCInterface.h"
#include "platform/objc/ClassRegistry.h"
#include "platform/plist/PlistCodec.h"
#include "platform/surface/Surface.h"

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

// The environment of an extension started by a test or tool: this process's, without our own
// variables, with its socket, render server, shared folder and cache under `dir`.
inline std::vector<std::string> extensionEnvironment(const std::filesystem::path& dir, const std::string& socket,
                                                     const std::string& renderServer) {
  std::vector<std::string> env;
  for (char** e = ::environ; *e; ++e) {
    std::string v = *e;
    if (!v.starts_with("NOCTIVAR_") && !v.starts_with("LISTEN_") && !v.starts_with("XDG_CACHE_HOME=")) env.push_back(v);
  }
  env.push_back("NOCTIVAR_EXTENSION_SOCKET=" + socket);
  env.push_back("NOCTIVAR_RENDER_SERVER=" + renderServer);
  env.push_back("NOCTIVAR_SHARED_ROOT=" + (dir / "shared").string());
  env.push_back("XDG_CACHE_HOME=" + (dir / "cache").string());
  return env;
}

inline platform::objc::Id wallpaperID(const std::string& uuid) {
  return makeCoded({{"$class", "WallpaperIDXPC"}, {"identifier", uuid}});
}

// The agent's side of the protocol: every method it calls, reply arguments of any framework or
// value class.
inline std::shared_ptr<platform::ipc::XPCInterface> agentInterface() {
  using R = platform::ipc::ReplyArgument;
  std::vector<platform::ipc::XPCMethod> methods{
      {"acquireWithId:request:reply:", 2, std::vector{R::object, R::error}},
      {"updateWithId:request:reply:", 2, std::vector{R::error}},
      {"invalidateWithId:reply:", 1, std::vector{R::error}},
      {"snapshotWithId:reply:", 1, std::vector{R::object, R::error}},
      {"provideSettingsViewModelsWithContentTypes:reply:", 1, std::vector{R::object, R::error}},
      {"canSkipShuffledContentWithId:reply:", 1, std::vector{R::object, R::error}}};
  auto interface = std::make_shared<platform::ipc::XPCInterface>("WallpaperExtensionXPCProtocol", methods);
  for (const auto& m : methods)
    for (std::size_t i = 0; i < m.reply->size(); ++i) interface->setClasses(everyAgentClass(), m.selector, i, true);
  return interface;
}

// The request for an active wallpaper window (no preview) of that size on that display.
inline platform::objc::Id windowRequest(double width, double height, double scale, int64_t display) {
  return makeCoded({{"$class", "WallpaperCreationRequestXPC"}, {"isPreview", false}, {"width", width},
                    {"height", height}, {"scaleFactor", scale}, {"presentationMode", "default"},
                    {"activityState", "active"}, {"directDisplayID", display}});
}

// A snapshot object in its coded form, describing `surface` and naming the message's descriptor 0.
inline platform::PlistDictionary codedSnapshot(const platform::Surface& surface) {
  namespace keys = extension::framework::keys;
  return {{"$class", "WallpaperSnapshotXPC"},
          {keys::surface, platform::PlistDictionary{{"$fd", int64_t{0}}}},
          {keys::surfaceID, int64_t{surface.id()}},
          {keys::width, surface.width()},
          {keys::height, surface.height()},
          {keys::bytesPerRow, surface.bytesPerRow()},
          {keys::bytesPerElement, surface.bytesPerElement()},
          {keys::pixelFormat, int64_t{surface.pixelFormat()}}};
}

// Arguments as a request's body carries them: {"arguments": [coded...]}, for peers that write the
// wire by hand.
inline std::string codedArguments(const std::vector<platform::objc::Id>& arguments) {
  auto fds = std::make_shared<platform::ipc::FdList>();
  platform::ipc::XPCEncoder encoder(fds);
  platform::PlistArray coded;
  for (const auto& a : arguments) coded.push_back(encoder.encodeRoot(a));
  return platform::toString(platform::toBinaryPlist(platform::PlistDictionary{{"arguments", coded}}));
}

} // namespace noctivar::testing
