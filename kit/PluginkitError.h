// A failed run of the extension registry tool, or an extension that is not registered.
#pragma once

#include <exception>
#include <string>

namespace noctivar::kit {

// Carries a code, a display message and the raw text the message was built from.
class PluginkitError : public std::exception {
public:
  enum class Code { commandFailed, extensionNotFound };

  static PluginkitError commandFailed(std::string output) {
    // The raw output is kept separately in text_, so callers can inspect it without the prefix.
    std::string message = "pluginkit command failed: " + output;
    return PluginkitError(Code::commandFailed, std::move(message), std::move(output));
  }
  static PluginkitError extensionNotFound(std::string text) {
    std::string message = "Extension not found: " + text;
    return PluginkitError(Code::extensionNotFound, std::move(message), std::move(text));
  }

  Code code() const { return code_; }
  const std::string& text() const { return text_; }
  const std::string& errorDescription() const { return message_; }
  // Points into message_, so the pointer is valid only while this exception object lives.
  const char* what() const noexcept override { return message_.c_str(); }

private:
  // Private, so instances come only from the two factories and code always matches the message
  // prefix.
  PluginkitError(Code code, std::string message, std::string text)
      : code_(code), message_(std::move(message)), text_(std::move(text)) {}
  Code code_;
  std::string message_;
  std::string text_;
};

} // namespace noctivar::kit
