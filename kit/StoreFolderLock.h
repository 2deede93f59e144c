// Kit writers of a store hold a lock on its folder while a temporary file of theirs may exist there.
// A writer that gets the lock alone knows that every temporary file named after the store is left by
// a writer that died, and removes those first; writers in flight share the lock, so theirs stay.
//
// A read-modify-write of the store (an update) holds the lock alone from its read to the end of its
// verification, so that two updates at once run one after the other instead of each writing what
// it read and losing the other's change. Writes inside an update take no lock of their own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace noctivar::kit {

class StoreFolderLock {
public:
  enum class Hold {
    write,  // one write: shared with other writes; nothing when this thread holds an update of the store
    update, // a whole read-modify-write: alone; creates the folder first; nothing more when nested
  };

  // Takes the lock on `store`'s folder (which must exist for a write), removing stale temporary files
  // when it can. A folder that cannot be locked is written unlocked, with nothing removed. An update
  // that finds another writer's lock calls the kit environment's `whileWaitingForStore`, then waits.
  explicit StoreFolderLock(const std::filesystem::path& store, Hold hold = Hold::write);
  ~StoreFolderLock();
  StoreFolderLock(const StoreFolderLock&) = delete;
  StoreFolderLock& operator=(const StoreFolderLock&) = delete;

  // Whether `name` is a temporary file that an atomic replacement of the store named `storeName`,
  // or of its ".backup" copy, makes: "." + name + ".tmp-" or ".backup.tmp-" and six letters or digits.
  static bool isTemporaryName(std::string_view name, std::string_view storeName);

private:
  int fd_ = -1;
  std::string heldUpdate_; // the folder this object registered as updated by its thread
};

} // namespace noctivar::kit
