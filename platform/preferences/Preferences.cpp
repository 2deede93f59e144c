/*
 * Stores preference domains as property-list files under home_/Library/Preferences, with
 * host-scoped domains in ByHost under names that include hostID_. setValue only stages changes in
 * pending_, keyed by domain and scope, where an empty optional means removal. copyDomain and
 * copyValue lay those staged changes over the file's contents. synchronize merges them into a
 * fresh read of the file and writes the result atomically as a binary plist.
 */
#include "platform/preferences/Preferences.h"

#include <fstream>

#include "platform/fs/AtomicFile.h"
#include "platform/plist/PlistCodec.h"

namespace noctivar::platform {
namespace fs = std::filesystem;

Preferences::Preferences(fs::path home, std::string hostID) : home_(std::move(home)), hostID_(std::move(hostID)) {}

bool Preferences::isValidDomain(std::string_view domain) {
  // The domain becomes a file name, so it may not be empty, "." or "..", nor hold "/" or NUL.
  return !domain.empty() && domain != "." && domain != ".." && domain.find('/') == std::string_view::npos &&
         domain.find('\0') == std::string_view::npos;
}

std::string Preferences::machineHostID(const fs::path& machineIdFile) {
  std::ifstream in(machineIdFile);
  std::string id;
  // A missing file leaves id empty, which falls back to "localhost".
  std::getline(in, id);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\r' || id.back() == '\t')) id.pop_back();
  // The id becomes part of a file name.
  if (id.empty() || !isValidDomain(id)) return "localhost";
  return id;
}

fs::path Preferences::fileFor(std::string_view domain, PreferenceScope scope) const {
  fs::path folder = home_ / "Library" / "Preferences";
  if (scope == PreferenceScope::anyHost) return folder / (std::string(domain) + ".plist");
  // Domain "a.b" with host id "h" maps to ByHost/a.b.h.plist; the any-host scope gives a.b.plist.
  return folder / "ByHost" / (std::string(domain) + "." + hostID_ + ".plist");
}

std::optional<PlistDictionary> Preferences::readStored(std::string_view domain, PreferenceScope scope) const {
  if (!isValidDomain(domain)) return std::nullopt;
  auto bytes = readFile(fileFor(domain, scope));
  // When readFile yields nothing, the domain counts as empty. A file that does not parse as a
  // dictionary gives none instead, so callers can tell a damaged file from an empty domain.
  if (!bytes) return PlistDictionary{};
  try {
    PlistValue root = parsePlist(*bytes);
    if (auto* d = root.get<PlistDictionary>()) return std::move(*d);
  } catch (const PlistError&) {
  }
  return std::nullopt;
}

PlistDictionary Preferences::copyDomain(std::string_view domain, PreferenceScope scope) const {
  PlistDictionary out = readStored(domain, scope).value_or(PlistDictionary{});
  if (auto it = pending_.find(Key{std::string(domain), scope}); it != pending_.end()) {
    for (const auto& [key, value] : it->second) {
      if (value) out.set(key, *value);
      else out.erase(key);
    }
  }
  return out;
}

std::optional<PlistValue> Preferences::copyValue(std::string_view key, std::string_view domain,
                                                 PreferenceScope scope) const {
  if (auto it = pending_.find(Key{std::string(domain), scope}); it != pending_.end()) {
    // A staged change wins over the file, even a staged removal, which returns none.
    if (auto p = it->second.find(std::string(key)); p != it->second.end()) return p->second;
  }
  auto stored = readStored(domain, scope);
  if (!stored) return std::nullopt;
  if (const PlistValue* v = stored->find(key)) return *v;
  return std::nullopt;
}

void Preferences::setValue(std::string key, std::optional<PlistValue> value, std::string_view domain,
                           PreferenceScope scope) {
  pending_[Key{std::string(domain), scope}][std::move(key)] = std::move(value);
}

bool Preferences::synchronize(std::string_view domain, PreferenceScope scope) {
  Key k{std::string(domain), scope};
  auto it = pending_.find(k);
  if (it == pending_.end()) return true;
  // Validity is checked only once something is staged; an invalid domain keeps its staged changes
  // and fails.
  if (!isValidDomain(domain)) return false;
  auto stored = readStored(domain, scope);
  if (!stored) return false; // never overwrite a damaged file
  for (const auto& [key, value] : it->second) {
    if (value) stored->set(key, *value);
    else stored->erase(key);
  }
  try {
    // Any std::exception from encoding, creating the folder or writing makes this return false.
    Bytes bytes = toBinaryPlist(PlistValue(std::move(*stored)));
    fs::path file = fileFor(domain, scope);
    fs::create_directories(file.parent_path());
    writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception&) {
    return false;
  }
  // Staged changes are dropped only after a successful write; on any failure they stay for a later
  // call.
  pending_.erase(it);
  return true;
}

} // namespace noctivar::platform
