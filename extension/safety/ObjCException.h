// Exception safety around calls into the frameworks: a framework exception raised inside a wrapped
// call becomes a thrown ObjCExceptionError (catching) or no value (attempt), after a "caught" line
// on the host log; and the logger for exceptions that nothing catches.
#pragma once

#include "extension/safety/ObjCExceptionError.h"
#include "platform/objc/Exception.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace noctivar::extension {

class ObjCException {
public:
  using Label = std::function<std::string()>; // made only when needed

  // The handler installed before the extension's own, or null.
  static platform::objc::UncaughtExceptionHandler previousHandler;

  // Keeps the current uncaught-exception handler in previousHandler and installs the logger.
  static void installUncaughtExceptionLogger();
  // The logger: a fault line "UNCAUGHT name: reason\n    stack...", then the previous handler.
  static void logUncaughtException(const platform::objc::Exception& exception);

  // Runs body. A framework exception becomes ObjCExceptionError (logged, then thrown); any other
  // exception that body throws is rethrown unchanged; otherwise body's value is returned.
  template <class Body> static auto catching(const Label& label, Body&& body) -> std::invoke_result_t<Body&> {
    using T = std::invoke_result_t<Body&>;
    std::exception_ptr thrown;
    if constexpr (std::is_void_v<T>) {
      bool done = false;
      run(label, [&] {
        try {
          body();
          done = true;
        } catch (const platform::objc::Exception&) {
          throw;
        } catch (...) {
          thrown = std::current_exception();
        }
      });
      finish(label, thrown, done);
    } else {
      std::optional<T> value;
      run(label, [&] {
        try {
          value.emplace(body());
        } catch (const platform::objc::Exception&) {
          throw;
        } catch (...) {
          thrown = std::current_exception();
        }
      });
      finish(label, thrown, value.has_value());
      return std::move(*value);
    }
  }

  // catching, giving nothing instead of throwing: an optional value, or for a body without a
  // value true when it ran to its end.
  template <class Body> static auto attempt(const Label& label, Body&& body) {
    using T = std::invoke_result_t<Body&>;
    if constexpr (std::is_void_v<T>) {
      try {
        catching(label, std::forward<Body>(body));
        return true;
      } catch (...) {
        return false;
      }
    } else {
      try {
        return std::optional<T>(catching(label, std::forward<Body>(body)));
      } catch (...) {
        return std::optional<T>();
      }
    }
  }

private:
  // Runs block through the exported catcher; a caught exception is logged and thrown as
  // ObjCExceptionError.
  static void run(const Label& label, const std::function<void()>& block);
  // Rethrows the body's own error, or throws the "no outcome" error when nothing was recorded.
  static void finish(const Label& label, const std::exception_ptr& thrown, bool recorded);
};

} // namespace noctivar::extension
