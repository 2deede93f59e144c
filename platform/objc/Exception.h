// Framework exceptions: the exception type that calls into the object runtime and the wallpaper
// framework raise, with a name, an optional reason and the call stack where it was made.
//
// An Exception that escapes every handler ends the process through std::terminate; before that the
// handler installed with setUncaughtExceptionHandler sees it.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace noctivar::platform::objc {

class Exception : public std::exception {
public:
  // The call stack is captured here (execinfo symbols, innermost frame first).
  Exception(std::string name, std::optional<std::string> reason);
  // With a given call stack, for tests and for re-creating an exception from its parts.
  Exception(std::string name, std::optional<std::string> reason, std::vector<std::string> callStack);

  const std::string& name() const { return name_; }
  const std::optional<std::string>& reason() const { return reason_; }
  const std::vector<std::string>& callStackSymbols() const { return callStack_; }
  const char* what() const noexcept override { return what_.c_str(); }

  // Throws a new exception with the current call stack.
  [[noreturn]] static void raise(std::string name, std::optional<std::string> reason);

private:
  std::string name_;
  std::optional<std::string> reason_;
  std::vector<std::string> callStack_;
  std::string what_;
};

// The common names.
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kGenericException = "NSGenericException";

// The current call stack as symbol lines (at most maxFrames), innermost first.
std::vector<std::string> currentCallStackSymbols(int maxFrames = 64);

// The process's handler for exceptions that nothing catches; called on the raising thread just
// before the process ends. Null when none is installed.
using UncaughtExceptionHandler = void (*)(const Exception&);
UncaughtExceptionHandler getUncaughtExceptionHandler();
void setUncaughtExceptionHandler(UncaughtExceptionHandler handler);

} // namespace noctivar::platform::objc
