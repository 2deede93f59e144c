#include "kit/StoreFolderLock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "kit/KitEnvironment.h"

namespace noctivar::kit {
namespace fs = std::filesystem;

namespace {

int lockFolder(int fd, int operation) {
  int rc;
  do rc = ::flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return rc;
}

void removeStaleTemporaries(const fs::path& store) {
  const std::string storeName = store.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(store.parent_path().empty() ? fs::path(".") : store.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code statError;
    if (StoreFolderLock::isTemporaryName(name, storeName) && it->symlink_status(statError).type() == fs::file_type::regular) {
      std::error_code removeError;
      fs::remove(it->path(), removeError); // what cannot be removed now is tried again by the next write
    }
  }
}

// The store folders whose update the calling thread holds: a second lock of its own on one of them
// would wait for itself.
std::vector<std::string>& heldUpdates() {
  thread_local std::vector<std::string> held;
  return held;
}

bool isHeldByThisThread(const std::string& folder) {
  const auto& held = heldUpdates();
  return std::find(held.begin(), held.end(), folder) != held.end();
}

} // namespace

bool StoreFolderLock::isTemporaryName(std::string_view name, std::string_view storeName) {
  // The names writeFileAtomically gives its mkstemp files.
  for (std::string_view suffix : {".tmp-", ".backup.tmp-"}) {
    std::string prefix = ".";
    prefix.append(storeName).append(suffix);
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    bool random = true;
    for (char c : name.substr(prefix.size()))
      random = random && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (random) return true;
  }
  return false;
}

StoreFolderLock::StoreFolderLock(const fs::path& store, Hold hold) {
  const fs::path folder = store.parent_path().empty() ? fs::path(".") : store.parent_path();
  std::error_code ec;
  const std::string key = fs::absolute(folder, ec).lexically_normal().string();
  if (isHeldByThisThread(key)) return; // the enclosing update covers it
  if (hold == Hold::update) fs::create_directories(folder, ec); // a failure shows at the read
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  if (hold == Hold::update) {
    if (lockFolder(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK)
        if (auto env = KitEnvironment::current(); env->whileWaitingForStore) env->whileWaitingForStore();
      if (lockFolder(fd_, LOCK_EX) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
    removeStaleTemporaries(store);
    heldUpdate_ = key;
    heldUpdates().push_back(key);
    return;
  }
  if (lockFolder(fd_, LOCK_EX | LOCK_NB) == 0) removeStaleTemporaries(store);
  // Converts our exclusive lock, joins the writers in flight, or waits out another writer's cleanup.
  if (lockFolder(fd_, LOCK_SH) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

StoreFolderLock::~StoreFolderLock() {
  if (!heldUpdate_.empty()) {
    auto& held = heldUpdates();
    held.erase(std::find(held.begin(), held.end(), heldUpdate_));
  }
  if (fd_ >= 0) ::close(fd_); // closing releases the lock
}

} // namespace noctivar::kit
