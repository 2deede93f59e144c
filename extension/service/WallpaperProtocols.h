// The two protocols between the wallpaper agent and the extension: the requests that the agent
// sends (WallpaperExtensionXPCProtocol, 21 methods) and the agent's own side
// (WallpaperExtensionProxyXPCProtocol, 4 methods, never called by the extension).
#pragma once

#include "platform/ipc/XPCInterface.h"

#include <memory>
#include <vector>

namespace noctivar::extension {

// One request of WallpaperExtensionXPCProtocol with the positions that get the allowed-class set.
struct WallpaperRequest {
  const char* selector;
  std::size_t argumentCount;
  std::vector<platform::ipc::ReplyArgument> reply;
  std::vector<std::size_t> allowedArguments;
  std::vector<std::size_t> allowedReplyArguments;
};

// The 21 requests in protocol order.
const std::vector<WallpaperRequest>& wallpaperRequests();

std::shared_ptr<platform::ipc::XPCInterface> makeWallpaperExtensionXPCInterface();
std::shared_ptr<platform::ipc::XPCInterface> makeWallpaperExtensionProxyXPCInterface();

} // namespace noctivar::extension
