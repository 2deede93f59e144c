/*
 * Implements the property-list file service. It reads a store from disk into a dictionary, with
 * every failure reported alongside its path. It writes a dictionary back as a binary property list
 * under a StoreFolderLock, in this order: refuse a non-regular target, serialise, capture the old
 * bytes, create the folder, lock, make a one-time backup, then replace the file atomically.
 * Backup, restore and checksum work on the same path conventions, with the backup always at path +
 * ".backup". The configuration blobs are built and decoded purely in memory through
 * createBinaryPlist and readBinaryPlist.
 */
#include "kit/PlistManager.h"

#include <cerrno>
#include <filesystem>

#include "kit/MossplateError.h"
#include "kit/StoreFolderLock.h"
#include "platform/crypto/Sha256.h"
#include "platform/fs/AtomicFile.h"
#include "platform/log/Quote.h"
#include "platform/plist/PlistCodec.h"

namespace noctivar::kit {
namespace fs = std::filesystem;
using platform::Bytes;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// Wraps an errno value in the generic category, so the thrown filesystem_error carries both the
// path and the system's reason text.
[[noreturn]] void failWith(const char* what, const std::string& path, int err) {
  throw fs::filesystem_error(what, fs::path(path), std::error_code(err, std::generic_category()));
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string readWholeFile(const std::string& path) {
  // errno is cleared first so a stale value from an earlier call is never reported; a failed read
  // that sets nothing is reported as EIO.
  errno = 0;
  auto bytes = platform::readFile(path);
  if (!bytes) failWith("cannot read file", path, errno ? errno : EIO);
  return *bytes;
}

// Lets the blob builders write nested dictionaries as brace literals, one dict(...) per level.
PlistValue dict(std::initializer_list<std::pair<std::string, PlistValue>> entries) {
  return PlistValue(PlistDictionary(entries));
}

// The dictionary under `key` when it is one and is not empty.
const PlistDictionary* nonEmptyDictionary(const PlistDictionary& d, std::string_view key) {
  // An absent key, a value of another type (null pointer) and an empty dictionary all come back as
  // nullptr, so callers test one condition.
  const auto* inner = d.get<PlistDictionary>(key);
  return inner && !inner->empty() ? inner : nullptr;
}

} // namespace

// Function-local static: built on first call, with initialisation that the language makes
// thread-safe; every caller shares this one instance.
PlistManager& PlistManager::shared() {
  static PlistManager instance;
  return instance;
}

PlistDictionary PlistManager::read(const std::string& path) const {
  // A link to nothing, or a loop, is something at the path that cannot be read, not a missing file.
  if (!fileExists(path)) {
    // The path names something that exists yet fails fileExists, so the non-regular reason is
    // reported in place of a missing file.
    if (auto why = platform::nonRegularTarget(path)) throw MossplateError::plistReadError(path + ": " + *why);
    throw MossplateError::fileNotFound(platform::Url::fromFilePath(path));
  }
  platform::FileRead file = platform::readRegularFile(path);
  if (!file.bytes) {
    auto why = platform::nonRegularTarget(path);
    // The reason the target is not a regular file, when there is one, is preferred over the
    // reader's own reason.
    throw MossplateError::plistReadError(path + ": " + why.value_or(file.reason));
  }
  const auto& bytes = file.bytes;
  // The reason goes with the path: a store that is no property list is the user's to mend.
  if (bytes->empty()) throw MossplateError::plistReadError(path + ": the file is empty");
  try {
    PlistValue root = platform::parsePlist(*bytes);
    // A root that parses but is not a dictionary falls through to the error after the try block.
    if (auto* d = root.get<PlistDictionary>()) return std::move(*d);
  } catch (const platform::PlistError& e) {
    throw MossplateError::plistReadError(path + ": " + platform::quoted(e.what()));
  }
  throw MossplateError::plistReadError(path + ": the property list is not a dictionary");
}

// Serialising happens before the disk is touched, so a dictionary that cannot be encoded changes
// nothing.
std::optional<Bytes> PlistManager::write(const PlistDictionary& dictionary, const std::string& path) const {
  // Renaming over a device, a FIFO or a folder would replace it by a regular file.
  if (auto why = platform::nonRegularTarget(path)) throw MossplateError::plistWriteError(path + ": " + *why);
  Bytes bytes;
  try {
    bytes = platform::toBinaryPlist(PlistValue(dictionary));
  } catch (const platform::PlistError& e) {
    throw MossplateError::plistWriteError(path + ": " + e.what());
  }

  std::optional<Bytes> replaced;
  if (fileExists(path)) {
    auto old = platform::readFile(path);
    // The old bytes must be readable because they are returned to the caller; a failure here
    // aborts before the folder, lock or backup steps.
    if (!old) throw MossplateError::plistWriteError(path + ": " + std::generic_category().message(errno ? errno : EIO));
    replaced = platform::toBytes(*old);
  }

  fs::path folder = fs::path(path).parent_path();
  // create_directories throws filesystem_error on failure, and that error passes through to the
  // caller unchanged.
  if (!folder.empty() && !fs::exists(folder)) fs::create_directories(folder);

  // RAII lock held until return, so the backup copy and the replacement happen under the same
  // hold.
  StoreFolderLock lock(path);
  // Only the first backup is ever kept, so the copy is made only while there is none.
  std::error_code ec;
  // symlink_status is used so that even a dangling link named .backup counts as present; any
  // status error other than not-found yields a type other than not_found, so the copy is skipped.
  if (replaced && fs::symlink_status(path + ".backup", ec).type() == fs::file_type::not_found) {
    try {
      platform::copyFileAtomically(path, path + ".backup", platform::ExistingTarget::keep);
    } catch (const std::exception&) {
      // A failed copy never stops the write.
    }
  }

  try {
    // The byte buffer is viewed as characters without copying.
    platform::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const fs::filesystem_error& e) {
    throw MossplateError::plistWriteError(path + ": " + e.code().message());
  }
  // nullopt when no file existed before the write.
  return replaced;
}

platform::Url PlistManager::backup(const std::string& path) const {
  if (!fileExists(path)) throw MossplateError::fileNotFound(platform::Url::fromFilePath(path));
  std::string backupPath = path + ".backup";
  // Held across the copy so that it does not interleave with a concurrent write of the same store.
  StoreFolderLock lock(path);
  // Only the first backup is ever kept, so a crash mid-copy must not leave a truncated one.
  platform::copyFileAtomically(path, backupPath, platform::ExistingTarget::keep);
  return platform::Url::fromFilePath(backupPath, false);
}

void PlistManager::restore(const std::string& backupPath, const std::string& targetPath) const {
  // A missing backup is reported as fileNotFound with the backup's own path.
  if (!fileExists(backupPath)) throw MossplateError::fileNotFound(platform::Url::fromFilePath(backupPath));
  if (auto why = platform::nonRegularTarget(targetPath))
    throw MossplateError::plistWriteError(targetPath + ": " + *why);
  StoreFolderLock lock(targetPath);
  // No ExistingTarget argument is given, unlike backup, so the copy here replaces the existing
  // target.
  platform::copyFileAtomically(backupPath, targetPath);
}

std::string PlistManager::calculateChecksum(const std::string& path) const {
  if (!fileExists(path)) throw MossplateError::fileNotFound(platform::Url::fromFilePath(path));
  // The whole file is read into memory and hashed in one call.
  return platform::sha256Hex(readWholeFile(path));
}

PlistDictionary PlistManager::readBinaryPlist(const Bytes& data) const {
  try {
    PlistValue root = platform::parsePlist(data);
    if (auto* d = root.get<PlistDictionary>()) return std::move(*d);
  } catch (const platform::PlistError&) {
  }
  // Parse errors and non-dictionary roots both end here with the same message, so the parser's
  // detail is dropped.
  throw MossplateError::plistReadError("binary data");
}

Bytes PlistManager::createBinaryPlist(const PlistDictionary& dictionary) const {
  try {
    return platform::toBinaryPlist(PlistValue(dictionary));
  } catch (const platform::PlistError&) {
    throw MossplateError::plistWriteError("binary data");
  }
}

Bytes PlistManager::moduleBlob(const platform::Url& moduleURL) const {
  std::string text = moduleURL.absoluteString();
  if (!text.empty() && text.back() == '/') text.pop_back();
  return createBinaryPlist(PlistDictionary{{"module", dict({{"relative", text}})}});
}

Bytes PlistManager::videoBlob() const {
  // A fixed blob; it carries nothing from any module.
  return createBinaryPlist(
      PlistDictionary{{"values", dict({{"appearance", "automatic"}, {"picker", dict({{"id", 0}})}})}});
}

Bytes PlistManager::createScreensaverConfiguration(const platform::Url& moduleURL) const {
  // Only the sequoiaVideo extension gets the video blob; every other type, including builtInMac
  // and defaultScreen, gets a module blob.
  switch (screensaverTypeForFileExtension(moduleURL.pathExtension())) {
  case ScreensaverType::sequoiaVideo: return videoBlob();
  default: return moduleBlob(moduleURL);
  }
}

Bytes PlistManager::createScreensaverConfiguration(const platform::Url& moduleURL, ScreensaverType type) const {
  switch (type) {
  case ScreensaverType::traditional:
  case ScreensaverType::appExtension: return moduleBlob(moduleURL);
  case ScreensaverType::sequoiaVideo: return videoBlob();
  case ScreensaverType::builtInMac:
  // These two types have no blob and get empty bytes.
  case ScreensaverType::defaultScreen: return {};
  }
  // Reached only for a value outside the enumerators listed above.
  return {};
}

DecodedScreensaverConfiguration PlistManager::decodeScreensaverConfigurationWithType(const Bytes& data) const {
  PlistDictionary root = readBinaryPlist(data);
  if (!root.empty()) {
    if (const auto* module = nonEmptyDictionary(root, "module")) {
      if (const auto* relative = module->get<std::string>("relative")) {
        if (auto url = platform::Url::parse(*relative))
          return {url->lastPathComponentDeletingExtension(), screensaverTypeForFileExtension(url->pathExtension())};
      }
    }
  }
  if (const auto* values = nonEmptyDictionary(root, "values")) {
    // The order of the checks matters: a generation count outranks appearance, and appearance
    // outranks assetID.
    if (values->contains("legacyScreenSaverGenerationCount")) return {"Dynamic Desktop", ScreensaverType::appExtension};
    if (const auto* appearance = values->get<std::string>("appearance"))
      return {"Sequoia Video (" + *appearance + ")", ScreensaverType::sequoiaVideo};
    if (values->contains("assetID")) return {"Aerials (Apple)", ScreensaverType::sequoiaVideo};
  }
  // Bytes that parse to a dictionary matching none of these forms yield no name; bytes that do not
  // parse throw from readBinaryPlist.
  return {std::nullopt, ScreensaverType::traditional};
}

std::optional<std::string> PlistManager::decodeScreensaverConfiguration(const Bytes& data) const {
  return decodeScreensaverConfigurationWithType(data).name;
}

Bytes PlistManager::createWallpaperConfiguration(const platform::Url& imageURL) const {
  // Unlike moduleBlob, the URL text is stored as given, trailing slash included.
  return createBinaryPlist(PlistDictionary{{"type", "imageFile"}, {"url", dict({{"relative", imageURL.absoluteString()}})}});
}

std::optional<std::string> PlistManager::decodeWallpaperConfiguration(const Bytes& data) const {
  PlistDictionary root = readBinaryPlist(data);
  if (const auto* url = nonEmptyDictionary(root, "url"))
    if (const auto* relative = url->get<std::string>("relative")) return *relative;
  return std::nullopt;
}

Bytes PlistManager::createWallpaperOptions(WallpaperStyle style) const {
  // The style's raw value sits at values.style.picker._0.id.
  return createBinaryPlist(PlistDictionary{
      {"values", dict({{"style", dict({{"picker", dict({{"_0", dict({{"id", std::string(rawValue(style))}})}})}})}})}});
}

} // namespace noctivar::kit
