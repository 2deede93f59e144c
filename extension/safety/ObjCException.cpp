/*
 * Connects the exported catcher to logging and C++ exceptions. run passes a block through
 * catchObjCException and turns a returned error object into an ObjCExceptionError, which it logs
 * on the host log and then throws. finish settles what the templated catching recorded. The
 * uncaught-exception logger forwards to whatever handler was installed before it, so
 * installUncaughtExceptionLogger has to run before the logger has anything to forward to.
 */
#include "extension/safety/ObjCException.h"

#include "platform/log/Log.h"
#include "extension/safety/ObjCExceptionCatcher.h"
#include "platform/objc/Values.h"

#include <algorithm>

using namespace noctivar::platform;
using noctivar::platform::Log;

namespace noctivar::extension {

objc::UncaughtExceptionHandler ObjCException::previousHandler = nullptr;

namespace {

// Joins at most limit symbols, and every symbol after the first is preceded by a newline and four
// spaces. Example: with a limit of 12 and 30 symbols, only the first 12 appear.
std::string joinStack(const std::vector<std::string>& symbols, std::size_t limit) {
  std::string out;
  std::size_t n = std::min(limit, symbols.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += "\n    ";
    out += symbols[i];
  }
  return out;
}

} // namespace

void ObjCException::installUncaughtExceptionLogger() {
  previousHandler = objc::getUncaughtExceptionHandler();
  objc::setUncaughtExceptionHandler(&ObjCException::logUncaughtException);
}

void ObjCException::logUncaughtException(const objc::Exception& exception) {
  platform::Log::host().fault("UNCAUGHT " + exception.name() + ": " + exception.reason().value_or("(no reason)") + "\n    " +
                    joinStack(exception.callStackSymbols(), exception.callStackSymbols().size()));
  // Forwarding after the fault line keeps the earlier handler's behaviour in place.
  if (previousHandler) previousHandler(exception);
}

void ObjCException::run(const Label& label, const std::function<void()>& block) {
  objc::Id error = catchObjCException(block);
  if (!error) return;
  ObjCExceptionError caught(*error, label ? label() : std::string());
  // Only the first 12 stack entries go to the log, but the thrown error keeps the full stack.
  platform::Log::host().error("caught " + caught.description() + "\n    " + joinStack(caught.callStack, 12));
  throw caught;
}

void ObjCException::finish(const Label& label, const std::exception_ptr& thrown, bool recorded) {
  // The body's own exception is checked first because it leaves done or value unset, so the
  // missing-outcome check must not claim it.
  if (thrown) std::rethrow_exception(thrown);
  if (recorded) return;
  // Code 2 keeps this case apart from code 1, which the catcher uses for a real framework
  // exception.
  objc::Id error = objc::makeError(HovrenObjCExceptionErrorDomain, 2, "catcher returned without an outcome");
  throw ObjCExceptionError(*error, label ? label() : std::string());
}

} // namespace noctivar::extension
