/*
 * Builds exceptions that capture their call stack on construction and routes uncaught ones to a
 * process-wide handler. The first setUncaughtExceptionHandler call installs terminateHook as the
 * terminate handler, remembering the handler it replaced. The hook rethrows the in-flight
 * exception and passes it to the stored handler when it is an Exception. It then chains to the
 * earlier terminate handler and finally aborts.
 */
#include "platform/objc/Exception.h"

#include <atomic>
#include <cstdlib>
#include <execinfo.h>
#include <memory>
#include <mutex>

namespace noctivar::platform::objc {

namespace {

// Atomic, so one thread can swap the handler while terminateHook reads it on another.
std::atomic<UncaughtExceptionHandler> uncaughtHandler{nullptr};
std::terminate_handler previousTerminate = nullptr;
std::once_flag terminateHookOnce;

[[noreturn]] void terminateHook() {
  if (auto current = std::current_exception()) {
    try {
      // Rethrowing is the way to learn the dynamic type behind an exception_ptr. Exceptions of any
      // other type are swallowed here and the chain continues.
      std::rethrow_exception(current);
    } catch (const Exception& e) {
      if (auto handler = uncaughtHandler.load()) handler(e);
    } catch (...) {
    }
  }
  if (previousTerminate) previousTerminate();
  std::abort();
}

std::string describe(const std::string& name, const std::optional<std::string>& reason) {
  return reason ? name + ": " + *reason : name;
}

} // namespace

Exception::Exception(std::string name, std::optional<std::string> reason)
    : Exception(std::move(name), std::move(reason), currentCallStackSymbols()) {}

Exception::Exception(std::string name, std::optional<std::string> reason, std::vector<std::string> callStack)
    : name_(std::move(name)), reason_(std::move(reason)), callStack_(std::move(callStack)),
      what_(describe(name_, reason_)) {}

void Exception::raise(std::string name, std::optional<std::string> reason) {
  throw Exception(std::move(name), std::move(reason));
}

std::vector<std::string> currentCallStackSymbols(int maxFrames) {
  // A non-positive maxFrames still asks for one frame.
  std::vector<void*> frames(static_cast<size_t>(maxFrames > 0 ? maxFrames : 1));
  int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::vector<std::string> symbols;
  if (count <= 0) return symbols;
  // backtrace_symbols returns a single malloc'd block, freed once by the unique_ptr. When it
  // returns null, each frame's line becomes "?".
  std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames.data(), count), &std::free);
  symbols.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    symbols.emplace_back(names ? names.get()[i] : "?");
  return symbols;
}

UncaughtExceptionHandler getUncaughtExceptionHandler() { return uncaughtHandler.load(); }

void setUncaughtExceptionHandler(UncaughtExceptionHandler handler) {
  // call_once keeps later calls from installing the hook again, which would leave
  // previousTerminate pointing at terminateHook itself.
  std::call_once(terminateHookOnce, [] { previousTerminate = std::set_terminate(terminateHook); });
  uncaughtHandler.store(handler);
}

} // namespace noctivar::platform::objc
