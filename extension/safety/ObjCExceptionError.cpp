/*
 * Builds an ObjCExceptionError either from its fields directly or from the catcher's error object.
 * fromError reads the name, reason and call stack keys and falls back separately for each one, and
 * the object constructor delegates to a copy of that result. what_ is declared after the other
 * fields, so description() already sees context, name and reason when what_ is initialised.
 */
#include "extension/safety/ObjCExceptionError.h"

#include "extension/safety/ObjCExceptionCatcher.h"
#include "platform/objc/Values.h"

using namespace noctivar::platform;

namespace noctivar::extension {

ObjCExceptionError::ObjCExceptionError(std::string context_, std::string name_, std::string reason_,
                                       std::vector<std::string> callStack_)
    : context(std::move(context_)), name(std::move(name_)), reason(std::move(reason_)),
      callStack(std::move(callStack_)), what_(description()) {}

namespace {

std::vector<std::string> stackOf(const PlistDictionary& info) {
  const PlistArray* list = info.get<PlistArray>(HovrenObjCExceptionCallStackKey);
  if (!list) return {};
  std::vector<std::string> symbols;
  for (const auto& item : *list) {
    const std::string* text = item.get<std::string>();
    // A single entry that is not text throws away the whole stack rather than keeping part of it.
    if (!text) return {}; // not a list of texts
    symbols.push_back(*text);
  }
  return symbols;
}

ObjCExceptionError fromError(const objc::Object& error, std::string context) {
  const objc::ErrorValue* value = objc::errorValue(&error);
  // An object that is not an error reads as an error with empty user info, so every field takes
  // its fallback.
  objc::ErrorValue empty;
  if (!value) value = &empty;
  const std::string* name = value->userInfo.get<std::string>(HovrenObjCExceptionNameKey);
  const std::string* reason = value->userInfo.get<std::string>(HovrenObjCExceptionReasonKey);
  // Each field falls back on its own. Example: with a name key but no reason key, the reason
  // becomes the error's localized description while the name is kept.
  return ObjCExceptionError(std::move(context), name ? *name : "NSException",
                            reason ? *reason : value->localizedDescription(), stackOf(value->userInfo));
}

} // namespace

ObjCExceptionError::ObjCExceptionError(const objc::Object& error, std::string context_)
    : ObjCExceptionError(fromError(error, std::move(context_))) {}

} // namespace noctivar::extension
