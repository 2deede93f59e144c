// Objects of the value classes: strings, numbers, data, arrays, dictionaries, URLs and errors.
// Each keeps its value as an immutable reference in the slot "_value"; the accessors give null
// for objects of any other class.
#pragma once

#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Object.h"
#include "platform/plist/PlistValue.h"

#include <map>
#include <string>
#include <vector>

namespace noctivar::platform::objc {

// What an error object carries. The user information holds the localized description under
// "NSLocalizedDescription", and whatever else the error's maker puts there.
struct ErrorValue {
  static constexpr const char* localizedDescriptionKey = "NSLocalizedDescription";
  std::string domain;
  int64_t code = 0;
  PlistDictionary userInfo;
  std::string localizedDescription() const;
  friend bool operator==(const ErrorValue&, const ErrorValue&) = default;
};

Id makeString(std::string value, const ClassRegistry& registry = ClassRegistry::shared());
Id makeNumber(PlistValue value, const ClassRegistry& registry = ClassRegistry::shared()); // integer, real or bool
Id makeData(Bytes value, const ClassRegistry& registry = ClassRegistry::shared());
Id makeArray(std::vector<Id> value, const ClassRegistry& registry = ClassRegistry::shared());
Id makeDictionary(std::map<std::string, Id> value, const ClassRegistry& registry = ClassRegistry::shared());
Id makeURL(std::string value, const ClassRegistry& registry = ClassRegistry::shared());
Id makeError(ErrorValue value, const ClassRegistry& registry = ClassRegistry::shared());
// An error whose user information holds only the localized description.
Id makeError(std::string domain, int64_t code, std::string localizedDescription,
             const ClassRegistry& registry = ClassRegistry::shared());

const std::string* stringValue(const Object* object);
const PlistValue* numberValue(const Object* object);
const Bytes* dataValue(const Object* object);
const std::vector<Id>* arrayValue(const Object* object);
const std::map<std::string, Id>* dictionaryValue(const Object* object);
const std::string* urlValue(const Object* object);
const ErrorValue* errorValue(const Object* object);

} // namespace noctivar::platform::objc
