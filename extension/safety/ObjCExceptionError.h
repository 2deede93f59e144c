// The error that ObjCException::catching throws for a framework exception caught around a call.
#pragma once

#include "platform/objc/Object.h"

#include <exception>
#include <string>
#include <vector>

namespace noctivar::extension {

struct ObjCExceptionError : std::exception {
  std::string context;  // the label of the wrapped call
  std::string name;
  std::string reason;
  std::vector<std::string> callStack;

  ObjCExceptionError(std::string context, std::string name, std::string reason, std::vector<std::string> callStack);
  // From the catcher's error object: the name, reason and call stack entries when they have the
  // right types, else "NSException", the error's localized description and no stack.
  ObjCExceptionError(const platform::objc::Object& error, std::string context);

  // name + " in " + context + ": " + reason
  std::string description() const { return name + " in " + context + ": " + reason; }
  const char* what() const noexcept override { return what_.c_str(); }

private:
  std::string what_;
};

} // namespace noctivar::extension
