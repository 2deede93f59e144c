// The exported catcher: runs a block and turns a framework exception raised inside it into an
// error object. C-callable, together with the keys of the error it makes.
#pragma once

#include "platform/objc/Object.h"

#include <functional>

extern "C" {
extern const char* const HovrenObjCExceptionErrorDomain;   // "com.noctivar.ObjCException"
extern const char* const HovrenObjCExceptionNameKey;       // "ObjCExceptionName"
extern const char* const HovrenObjCExceptionReasonKey;     // "ObjCExceptionReason"
extern const char* const HovrenObjCExceptionCallStackKey;  // "ObjCExceptionCallStack"

// Runs block(context). Gives null when it returns normally; when it raises a framework exception,
// an owned handle to an error object (domain HovrenObjCExceptionErrorDomain, code 1) that
// HovrenTakeError hands over. Exceptions of other kinds pass through.
void* HovrenCatchObjCException(void (*block)(void* context), void* context);
}

namespace noctivar::extension {

// The C++ face of the catcher: null, or the error object made from the exception.
platform::objc::Id catchObjCException(const std::function<void()>& block);

} // namespace noctivar::extension
