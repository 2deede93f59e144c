/*
 * Derives the key for the place a window fills, a short form of its wallpaper id, and the program
 * name that log lines show for a peer.
 */
#include "extension/host/HostedWindow.h"

#include "platform/log/Quote.h"
#include "platform/screens/Screens.h"

namespace noctivar::extension {

std::string HostedWindow::displayKey(platform::Screens& screens) const {
  if (context.isPreview) return "preview-" + shortID();
  if (!destination.displayID) return "display-0";
  if (auto uuid = screens.displayUUID(*destination.displayID)) return *uuid;
  return "display-" + std::to_string(*destination.displayID);
}

std::string WindowPeer::programName() const {
  return program_.empty() ? std::string("an unreadable program") : platform::quoted(program_);
}

std::string HostedWindow::shortID() const {
  std::size_t end = 0;
  // Each pass steps past one lead byte and its continuation bytes (10xxxxxx), so a multi-byte
  // character is never split: "é" counts as one.
  for (int characters = 0; end < wallpaperID.size() && characters < 8; ++characters) {
    ++end;
    while (end < wallpaperID.size() && (static_cast<unsigned char>(wallpaperID[end]) & 0xC0) == 0x80) ++end;
  }
  return wallpaperID.substr(0, end);
}

} // namespace noctivar::extension
