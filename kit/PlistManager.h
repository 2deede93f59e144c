// The kit's property-list file service: the wallpaper store read as a dictionary, written as a
// binary property list (atomically, after a first backup copy), restored from a backup,
// fingerprinted with SHA-256; and the choice configuration blobs built and read in memory.
//
// File-system failures that the kit passes through unchanged are std::filesystem::filesystem_error.
#pragma once

#include <optional>
#include <string>

#include "kit/models/ScreensaverType.h"
#include "kit/models/WallpaperStyle.h"
#include "platform/plist/PlistValue.h"
#include "platform/url/Url.h"

namespace noctivar::kit {

struct DecodedScreensaverConfiguration {
  std::optional<std::string> name;
  ScreensaverType type = ScreensaverType::traditional;
  friend bool operator==(const DecodedScreensaverConfiguration&, const DecodedScreensaverConfiguration&) = default;
};

class PlistManager {
public:
  static PlistManager& shared();

  // Throws fileNotFound when there is no file, plistReadError(path) when it is not a dictionary
  // property list.
  platform::PlistDictionary read(const std::string& path) const;
  // Refuses a target that exists and is not a regular file (plistWriteError(path + ": is a FIFO"),
  // and likewise for a folder or a device) before anything else. Creates missing folders, removes temporary files that killed writers of this store left, backs
  // the old file up when it has no backup yet (an existing backup is never copied over, and a failed
  // backup does not stop the write), then replaces the file atomically (temporary file in the same
  // folder, fsync, rename; the file keeps its mode). Returns the exact bytes it replaced, or nothing
  // when there was no file. On failure the old file is untouched.
  std::optional<platform::Bytes> write(const platform::PlistDictionary& dictionary, const std::string& path) const;
  // Copies the file to path + ".backup"; fails (EEXIST) rather than replace an existing backup.
  platform::Url backup(const std::string& path) const;
  // Replaces the target atomically by a copy of the backup; the backup stays. A target that is not
  // a regular file is refused as by `write`.
  void restore(const std::string& backupPath, const std::string& targetPath) const;
  // SHA-256 of the file's bytes as 64 lower-case hexadecimal digits.
  std::string calculateChecksum(const std::string& path) const;

  // plistReadError("binary data") unless the bytes are a dictionary property list.
  platform::PlistDictionary readBinaryPlist(const platform::Bytes& data) const;
  // plistWriteError("binary data") when the dictionary cannot be serialised.
  platform::Bytes createBinaryPlist(const platform::PlistDictionary& dictionary) const;

  // Choice configuration blobs.
  platform::Bytes createScreensaverConfiguration(const platform::Url& moduleURL) const;
  platform::Bytes createScreensaverConfiguration(const platform::Url& moduleURL, ScreensaverType type) const;
  std::optional<std::string> decodeScreensaverConfiguration(const platform::Bytes& data) const;
  DecodedScreensaverConfiguration decodeScreensaverConfigurationWithType(const platform::Bytes& data) const;
  platform::Bytes createWallpaperConfiguration(const platform::Url& imageURL) const;
  std::optional<std::string> decodeWallpaperConfiguration(const platform::Bytes& data) const;
  platform::Bytes createWallpaperOptions(WallpaperStyle style) const;

private:
  platform::Bytes moduleBlob(const platform::Url& moduleURL) const;
  platform::Bytes videoBlob() const;
};

} // namespace noctivar::kit
