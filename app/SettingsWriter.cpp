#include "app/SettingsWriter.h"

#include "engine/SharedStore.h"
#include "kit/StoreFolderLock.h"
#include "platform/fs/AtomicFile.h"

#include <nlohmann/json.hpp>

namespace noctivar::app {
namespace fs = std::filesystem;

SettingsWriter::SettingsWriter(platform::NotificationCenter& center, RootProvider root)
    : center_(center), root_(root ? std::move(root) : RootProvider([] { return engine::SharedStore::root(); })) {}

fs::path SettingsWriter::settingsFile() const { return root_() / "settings.json"; }

std::optional<engine::AppSettings> SettingsWriter::read() const {
  try {
    return engine::SharedStore::read<engine::AppSettings>(settingsFile());
  } catch (const fs::filesystem_error&) {
    return std::nullopt; // a shared folder that is not ours alone (logged where it was refused)
  }
}

void SettingsWriter::save(const engine::AppSettings& settings) const {
  write(nlohmann::json(settings), settingsFile());
  post(settingsChangedNotification);
}

void SettingsWriter::post(const char* name) const { center_.post(name); }

void SettingsWriter::write(const nlohmann::json& value, const fs::path& file) {
  std::error_code ignored;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ignored);
  // The kit's writers' rule: a writer alone in the folder removes the temporary files that killed
  // writers left; a write in flight holds the lock shared, so its file is never taken away.
  kit::StoreFolderLock lock(file);
  // nlohmann's objects are ordered maps: the keys come out sorted.
  platform::writeFileAtomically(file, value.dump(2) + "\n");
}

} // namespace noctivar::app
