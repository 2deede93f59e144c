/*
 * Builds each MossplateError case through a static factory that composes the user-facing message
 * and fills only that case's payload fields. Every other field keeps its default: empty text, no
 * URL and zero numbers.
 */
#include "kit/MossplateError.h"

namespace noctivar::kit {

// Expands to a factory taking one text: the message is the prefix plus the text, and text_ keeps
// the bare text. For example, plistReadError("a.plist") has what() "Failed to read plist: a.plist"
// and text() "a.plist".
#define NOCTIVAR_TEXT_CASE(name, prefix)                                                                   \
  MossplateError MossplateError::name(std::string text) {                                                 \
    MossplateError e(Code::name, prefix + text);                                                           \
    e.text_ = std::move(text);                                                                             \
    return e;                                                                                              \
  }

NOCTIVAR_TEXT_CASE(unsupportedOperation, "Unsupported operation: ")
NOCTIVAR_TEXT_CASE(permissionDenied, "Permission denied: ")
NOCTIVAR_TEXT_CASE(invalidConfiguration, "Invalid configuration: ")
NOCTIVAR_TEXT_CASE(plistReadError, "Failed to read plist: ")
NOCTIVAR_TEXT_CASE(plistWriteError, "Failed to write plist: ")
NOCTIVAR_TEXT_CASE(screensaverNotFound, "Screensaver not found: ")
#undef NOCTIVAR_TEXT_CASE

MossplateError MossplateError::fileNotFound(platform::Url url) {
  // The message uses the URL's path, and text_ stays empty.
  MossplateError e(Code::fileNotFound, "File not found: " + url.path());
  e.url_ = std::move(url);
  return e;
}

MossplateError MossplateError::displayNotFound(std::int64_t displayNumber) {
  MossplateError e(Code::displayNotFound, "Display " + std::to_string(displayNumber) + " not found");
  e.displayNumber_ = displayNumber;
  return e;
}

MossplateError MossplateError::spaceNotFoundOnDisplay(std::int64_t displayNumber, std::int64_t spaceNumber) {
  // Display comes first in the arguments but last in the message: (1, 3) gives "Space 3 not found
  // on Display 1".
  MossplateError e(Code::spaceNotFoundOnDisplay, "Space " + std::to_string(spaceNumber) + " not found on Display " +
                                                      std::to_string(displayNumber));
  e.displayNumber_ = displayNumber;
  e.spaceNumber_ = spaceNumber;
  return e;
}

// Only what() survives; the original exception's type is not kept.
MossplateError MossplateError::unknownError(const std::exception& error) { return unknownError(std::string(error.what())); }

MossplateError MossplateError::unknownError(std::string errorDescription) {
  MossplateError e(Code::unknownError, "Unknown error: " + errorDescription);
  e.text_ = std::move(errorDescription);
  return e;
}

MossplateError MossplateError::spaceNotFound() { return MossplateError(Code::spaceNotFound, "Space not found"); }
MossplateError MossplateError::sonomaRequired() {
  return MossplateError(Code::sonomaRequired, "This feature requires macOS 14.0 (Sonoma) or later");
}
MossplateError MossplateError::invalidScreenIdentifier() {
  return MossplateError(Code::invalidScreenIdentifier, "Invalid screen identifier provided");
}
MossplateError MossplateError::systemVersionDetectionFailed() {
  return MossplateError(Code::systemVersionDetectionFailed, "Failed to detect macOS version");
}

} // namespace noctivar::kit
