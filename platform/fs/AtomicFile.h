// Replacing a file atomically: readers see the old bytes or the new ones, never a mix.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace noctivar::platform {

// What an atomic write does when the target already exists: replace it, or keep it and fail with
// EEXIST (then a complete copy appears or nothing does).
enum class ExistingTarget { replace, keep };

// Writes `bytes` to a temporary file in the target's folder, fsyncs it, renames it over `target`
// and fsyncs the folder. The target keeps its permission bits when it existed (else `newMode`).
// On failure the target is untouched, the temporary file is removed, and the error is thrown as
// std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         std::optional<mode_t> newMode = std::nullopt,
                         ExistingTarget existing = ExistingTarget::replace);

// Copies `source` over `target` the same way (the target is never removed first); the copy takes
// the source's mode when the target is new.
void copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                        ExistingTarget existing = ExistingTarget::replace);

// The whole file; nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& file);

} // namespace noctivar::platform
