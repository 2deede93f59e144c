// Kit writers of a store hold a lock on its folder while a temporary file of theirs may exist there.
// A writer that gets the lock alone knows that every temporary file named after the store is left by
// a writer that died, and removes those first; writers in flight share the lock, so theirs stay.
#pragma once

#include <filesystem>
#include <string_view>

namespace noctivar::kit {

class StoreFolderLock {
public:
  // Takes the lock on `store`'s folder (which must exist), removing stale temporary files when it
  // can. A folder that cannot be locked is written unlocked, with nothing removed.
  explicit StoreFolderLock(const std::filesystem::path& store);
  ~StoreFolderLock();
  StoreFolderLock(const StoreFolderLock&) = delete;
  StoreFolderLock& operator=(const StoreFolderLock&) = delete;

  // Whether `name` is a temporary file that an atomic replacement of the store named `storeName`,
  // or of its ".backup" copy, makes: "." + name + ".tmp-" or ".backup.tmp-" and six letters or digits.
  static bool isTemporaryName(std::string_view name, std::string_view storeName);

private:
  int fd_ = -1;
};

} // namespace noctivar::kit
