#include "platform/fs/AtomicFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace noctivar::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void syncFolder(const fs::path& folder) {
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return; // the rename already happened; a folder we cannot open is not worth failing for
  ::fsync(dfd);
  ::close(dfd);
}

std::optional<std::string> nonRegularReason(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
  if (S_ISSOCK(st.st_mode)) return "is a socket";
  return "is not a regular file";
}

} // namespace

namespace {

struct Refusal {
  std::string reason;
  int error;
};

// Why a write must not go to `target`; nothing for a missing target or a regular file, also one
// reached through symbolic links.
std::optional<Refusal> refusalFor(const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return std::nullopt; // missing: only a name is taken
  if (S_ISLNK(st.st_mode) && ::stat(target.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ELOOP) return Refusal{"is a symbolic link loop", ELOOP};
    if (err == ENOENT) return Refusal{"is a dangling symbolic link", ENOENT};
    return Refusal{std::string("is a symbolic link that cannot be followed: ") + std::strerror(err), err};
  }
  if (auto reason = nonRegularReason(st)) return Refusal{*reason, S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
  return std::nullopt;
}

// The file a write to `target` replaces: `target`, or when that is a symbolic link the file it finally
// names, so that the write goes through the link and the link stays.
fs::path finalTarget(const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  char* resolved = ::realpath(target.c_str(), nullptr);
  if (!resolved) fail("cannot follow the symbolic link", target, errno);
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

} // namespace

std::string temporaryStem(const fs::path& target) {
  const std::string name = target.filename().string();
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  // ".tmp-" + a process id of up to 10 digits + "-" + 6 characters: the longest ending of ours.
  constexpr size_t longestEnding = 22;
  if (1 + name.size() + longestEnding <= static_cast<size_t>(longest)) return "." + name;
  // FNV-1a: the same on every build, so a later run finds what an earlier one left.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(".").append(hex);
}

std::optional<std::string> nonRegularTarget(const fs::path& target) {
  if (auto refusal = refusalFor(target)) return refusal->reason;
  return std::nullopt;
}

void requireRegularTarget(const fs::path& target) {
  if (auto refusal = refusalFor(target))
    fail(("refusing to replace a file that " + refusal->reason).c_str(), target, refusal->error);
}

fs::path replacedFile(const fs::path& target) {
  requireRegularTarget(target);
  // Renaming over a link would replace the link and leave the file it names as it was.
  return finalTarget(target);
}

void writeFileAtomically(const fs::path& linkOrTarget, std::string_view bytes, std::optional<mode_t> newMode,
                         ExistingTarget existing) {
  const fs::path target = replacedFile(linkOrTarget);
  const fs::path folder = target.parent_path();
  mode_t mode = newMode.value_or(0644);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::string tmpl = (folder / (temporaryStem(target) + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) fail("writeFileAtomically: cannot create temporary file", target, errno);
  auto cleanup = [&](const char* what, int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    fail(what, target, err);
  };
  if (!writeAll(fd, bytes)) cleanup("writeFileAtomically: write failed", errno);
  if (::fchmod(fd, mode) != 0) cleanup("writeFileAtomically: chmod failed", errno);
  if (::fsync(fd) != 0) cleanup("writeFileAtomically: fsync failed", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    fail("writeFileAtomically: close failed", target, err);
  }
  if (existing == ExistingTarget::keep) {
    // link() never replaces: the target appears complete, or the call fails with EEXIST.
    int err = ::link(tmpl.c_str(), target.c_str()) == 0 ? 0 : errno;
    ::unlink(tmpl.c_str());
    if (err) fail("writeFileAtomically: link failed", target, err);
  } else if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    fail("writeFileAtomically: rename failed", target, err);
  }
  syncFolder(folder);
}

void copyFileAtomically(const fs::path& source, const fs::path& target, ExistingTarget existing) {
  FileRead read = readRegularFile(source);
  if (!read.bytes) fail("copyFileAtomically: cannot read source", source, read.error ? read.error : EIO);
  const std::optional<std::string>& bytes = read.bytes;
  std::optional<mode_t> mode;
  struct stat st {};
  if (::stat(source.c_str(), &st) == 0) mode = st.st_mode & 07777;
  writeFileAtomically(target, *bytes, mode, existing);
}

FileRead readRegularFile(const fs::path& file, std::size_t maxBytes) {
  auto failed = [](int error, std::string reason) { return FileRead{std::nullopt, error, std::move(reason)}; };
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failed(errno, std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return failed(EISDIR, std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return failed(EINVAL, "not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
    return failed(EFBIG, "larger than " + std::to_string(maxBytes) + " bytes");
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno, std::strerror(errno));
    if (n == 0) break;
    // The file may grow while it is read; the bound holds for what is read, not only for its size.
    if (bytes.size() + static_cast<std::size_t>(n) > maxBytes)
      return failed(EFBIG, "larger than " + std::to_string(maxBytes) + " bytes");
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return FileRead{std::move(bytes), 0, {}};
}

std::optional<std::string> readFile(const fs::path& file) { return readRegularFile(file).bytes; }

} // namespace noctivar::platform
