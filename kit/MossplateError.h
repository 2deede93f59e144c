// The kit's one error type; its messages are what the installer and the command line show.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "platform/url/Url.h"

namespace noctivar::kit {

// Only the static factories can make one, since the constructor is private; code() tells which
// payload accessors are meaningful.
class MossplateError : public std::exception {
public:
  enum class Code {
    unsupportedOperation,
    fileNotFound,
    permissionDenied,
    invalidConfiguration,
    plistReadError,
    plistWriteError,
    screensaverNotFound,
    displayNotFound,
    spaceNotFoundOnDisplay,
    unknownError,
    spaceNotFound,
    sonomaRequired,
    invalidScreenIdentifier,
    systemVersionDetectionFailed,
  };

  static MossplateError unsupportedOperation(std::string text);
  static MossplateError fileNotFound(platform::Url url);
  static MossplateError permissionDenied(std::string text);
  static MossplateError invalidConfiguration(std::string text);
  static MossplateError plistReadError(std::string text);
  static MossplateError plistWriteError(std::string text);
  static MossplateError screensaverNotFound(std::string text);
  static MossplateError displayNotFound(std::int64_t displayNumber);
  static MossplateError spaceNotFoundOnDisplay(std::int64_t displayNumber, std::int64_t spaceNumber);
  // Wraps another error by its description.
  static MossplateError unknownError(const std::exception& error);
  static MossplateError unknownError(std::string errorDescription);
  static MossplateError spaceNotFound();
  static MossplateError sonomaRequired();
  static MossplateError invalidScreenIdentifier();
  static MossplateError systemVersionDetectionFailed();

  Code code() const { return code_; }
  // The text payload (or the wrapped error's description); empty for other cases.
  const std::string& text() const { return text_; }
  // Set only by fileNotFound.
  const std::optional<platform::Url>& url() const { return url_; }
  // Zero unless built by displayNotFound or spaceNotFoundOnDisplay; spaceNumber is set only by the
  // latter.
  std::int64_t displayNumber() const { return displayNumber_; }
  std::int64_t spaceNumber() const { return spaceNumber_; }

  // Same string as what(), whose pointer stays valid for as long as this object lives.
  const std::string& errorDescription() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

private:
  // Stores the finished message; the factories then set payload fields on the local object before
  // returning it.
  MossplateError(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  Code code_;
  std::string message_;
  std::string text_;
  std::optional<platform::Url> url_;
  std::int64_t displayNumber_ = 0;
  std::int64_t spaceNumber_ = 0;
};

} // namespace noctivar::kit
