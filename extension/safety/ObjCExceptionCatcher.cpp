/*
 * Bridges framework exceptions to a C-callable form. HovrenCatchObjCException runs a plain
 * function pointer with a context. On a caught objc::Exception it packs the name, reason and call
 * stack into an error object and returns that object as a heap-allocated handle.
 * catchObjCException adapts a std::function to this interface and takes the handle back as an
 * objc::Id.
 */
#include "extension/safety/ObjCExceptionCatcher.h"

#include "platform/objc/Values.h"

#include <memory>

using namespace noctivar::platform;

extern "C" {
const char* const HovrenObjCExceptionErrorDomain = "com.noctivar.ObjCException";
const char* const HovrenObjCExceptionNameKey = "ObjCExceptionName";
const char* const HovrenObjCExceptionReasonKey = "ObjCExceptionReason";
const char* const HovrenObjCExceptionCallStackKey = "ObjCExceptionCallStack";

void* HovrenCatchObjCException(void (*block)(void* context), void* context) {
  try {
    block(context);
    return nullptr;
  } catch (const objc::Exception& e) {
    // A missing reason becomes "(no reason)" both in the description and under the reason key, so
    // the reason key is set on every error made here.
    std::string reason = e.reason().value_or("(no reason)");
    objc::ErrorValue error{HovrenObjCExceptionErrorDomain, 1, {}};
    error.userInfo.set(objc::ErrorValue::localizedDescriptionKey, e.name() + ": " + reason);
    error.userInfo.set(HovrenObjCExceptionNameKey, e.name());
    error.userInfo.set(HovrenObjCExceptionReasonKey, reason);
    PlistArray stack;
    for (const auto& symbol : e.callStackSymbols()) stack.emplace_back(symbol);
    error.userInfo.set(HovrenObjCExceptionCallStackKey, std::move(stack));
    // The Id is moved into a new heap cell that is then released, so the caller owns the handle
    // and must delete it exactly once; catchObjCException does that.
    return std::make_unique<objc::Id>(objc::makeError(std::move(error))).release();
  }
}
}

namespace noctivar::extension {

platform::objc::Id catchObjCException(const std::function<void()>& block) {
  // The captureless lambda converts to the C function pointer. The context is the block's address,
  // which the lambda casts back before calling; the block is only called here, never modified.
  void* handle = HovrenCatchObjCException([](void* context) { (*static_cast<const std::function<void()>*>(context))(); },
                                          const_cast<std::function<void()>*>(&block));
  if (!handle) return nullptr;
  // The unique_ptr frees the heap cell once the Id has been moved out of it.
  std::unique_ptr<objc::Id> owned(static_cast<objc::Id*>(handle));
  return std::move(*owned);
}

} // namespace noctivar::extension
