// Replacing a file atomically: readers see the old bytes or the new ones, never a mix.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace noctivar::platform {

// What an atomic write does when the target already exists: replace it, or keep it and fail with
// EEXIST (then a complete copy appears or nothing does).
enum class ExistingTarget { replace, keep };

// Why `target` must not be replaced ("is a folder", "is a FIFO", "is a device", "is a dangling
// symbolic link", "is a symbolic link loop", ...), or nothing when it is missing or a regular file
// (a symbolic link counts as what it finally points to). Renaming over a device or a FIFO would swap
// it for a regular file, so no write of ours does.
std::optional<std::string> nonRegularTarget(const std::filesystem::path& target);
// Throws std::filesystem::filesystem_error (EISDIR for a folder, ENOENT for a dangling link, ELOOP
// for a link loop, EINVAL for any other file that is not regular) when nonRegularTarget gives a reason.
void requireRegularTarget(const std::filesystem::path& target);

// The file a write to `target` replaces: `target` itself, or when it is a symbolic link the file it
// finally names, so that the write goes through the link and the link stays. A file written beside
// that one and renamed over it replaces it atomically. Throws as requireRegularTarget does, and
// std::filesystem::filesystem_error when the link cannot be followed.
std::filesystem::path replacedFile(const std::filesystem::path& target);

// The start of the name of a temporary file written beside `target` (followed by ".tmp-", at most
// 10 digits of a process id, "-" and 6 random characters): "." + the target's name, or when that
// would not fit the longest name the folder takes, "." + 16 hexadecimal digits of a hash of the
// name, so that every name the file system allows can be written. The same target always gets the
// same start, which is how a later run finds what an earlier one left.
std::string temporaryStem(const std::filesystem::path& target);

// Writes `bytes` to a temporary file in the target's folder, fsyncs it, renames it over `target`
// and fsyncs the folder. A target that exists and is not a regular file is refused before anything
// is written (requireRegularTarget). A symbolic link is written through (replacedFile): the file it
// finally names is replaced (the temporary file goes to that file's folder) and the link stays. The target keeps its permission bits when it existed (else `newMode`).
// On failure the target is untouched, the temporary file is removed, and the error is thrown as
// std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         std::optional<mode_t> newMode = std::nullopt,
                         ExistingTarget existing = ExistingTarget::replace);

// Copies `source` over `target` the same way (the target is never removed first); the copy takes
// the source's mode when the target is new.
void copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                        ExistingTarget existing = ExistingTarget::replace);

// Files read whole are bounded: nothing we read legitimately comes near this.
inline constexpr std::size_t defaultMaxReadBytes = 64u << 20;

// What reading a file gave: its bytes, or why there are none (`error` holds the errno value: EISDIR
// for a folder, EINVAL for any other path that is no regular file, EFBIG for "larger than allowed";
// `reason` says it in words).
struct FileRead {
  std::optional<std::string> bytes;
  int error = 0;
  std::string reason;
};

// The whole of a regular file of at most `maxBytes`. Opened without blocking, so a FIFO or a device
// at the path is refused instead of waited on or read for ever.
FileRead readRegularFile(const std::filesystem::path& file, std::size_t maxBytes = defaultMaxReadBytes);

// The whole file (readRegularFile's bytes); nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& file);

} // namespace noctivar::platform
