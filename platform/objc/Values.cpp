/*
 * Builds value objects by looking up the value class in the given registry, creating a bare
 * instance and storing an immutable shared value right after the class pointer. Readers first
 * check the object's class, then ask for a reference of exactly the stored C++ type. A subclass of
 * a value class is therefore read too, while a slot holding another type, or nothing, gives null.
 * NSString and NSURL both carry a std::string and differ only in the class checked.
 */
#include "platform/objc/Values.h"

#include <cstdio>

namespace noctivar::platform::objc {

namespace {

// Offset 8, where each value class's "_value" ivar lies because its superclass NSObject has no
// ivars.
constexpr std::size_t kValueSlot = Class::kClassPointerSize;

template <class T> Id make(const char* className, T value, const ClassRegistry& registry) {
  const Class* cls = registry.lookUp(className);
  // Raises when the registry lacks the class, for instance after unregisterClass removed it.
  if (!cls) Exception::raise(kInternalInconsistencyException, std::string("class ") + className + " is missing");
  Id object = cls->createInstance();
  object->storeReference(kValueSlot, std::make_shared<const T>(std::move(value)));
  return object;
}

template <class T> const T* get(const Object* object, const char* className) {
  if (!object || !object->isKindOf(className)) return nullptr;
  // The raw pointer is kept alive only by the object's stored reference, so it stays valid while
  // the object lives and that slot is not overwritten.
  return object->reference<const T>(kValueSlot).get();
}

} // namespace

std::string ErrorValue::localizedDescription() const {
  // A string under NSLocalizedDescription takes precedence. Otherwise, for domain "D" and code 4,
  // the text is "The operation couldn’t be completed. (D error 4.)".
  if (auto text = userInfo.get<std::string>(localizedDescriptionKey)) return *text;
  return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

Id makeString(std::string value, const ClassRegistry& r) { return make("NSString", std::move(value), r); }
Id makeNumber(PlistValue value, const ClassRegistry& r) { return make("NSNumber", std::move(value), r); }
Id makeData(Bytes value, const ClassRegistry& r) { return make("NSData", std::move(value), r); }
Id makeArray(std::vector<Id> value, const ClassRegistry& r) { return make("NSArray", std::move(value), r); }
Id makeDictionary(std::map<std::string, Id> value, const ClassRegistry& r) {
  return make("NSDictionary", std::move(value), r);
}
Id makeURL(std::string value, const ClassRegistry& r) {
  return make("NSURL", std::move(value), r);
}
Id makeError(ErrorValue value, const ClassRegistry& r) { return make("NSError", std::move(value), r); }
Id makeError(std::string domain, int64_t code, std::string localizedDescription, const ClassRegistry& r) {
  ErrorValue e{std::move(domain), code, {}};
  e.userInfo.set(ErrorValue::localizedDescriptionKey, std::move(localizedDescription));
  return makeError(std::move(e), r);
}

const std::string* stringValue(const Object* o) { return get<std::string>(o, "NSString"); }
const PlistValue* numberValue(const Object* o) { return get<PlistValue>(o, "NSNumber"); }
const Bytes* dataValue(const Object* o) { return get<Bytes>(o, "NSData"); }
const std::vector<Id>* arrayValue(const Object* o) { return get<std::vector<Id>>(o, "NSArray"); }
const std::map<std::string, Id>* dictionaryValue(const Object* o) {
  return get<std::map<std::string, Id>>(o, "NSDictionary");
}
const std::string* urlValue(const Object* o) { return get<std::string>(o, "NSURL"); }
const ErrorValue* errorValue(const Object* o) { return get<ErrorValue>(o, "NSError"); }

} // namespace noctivar::platform::objc
