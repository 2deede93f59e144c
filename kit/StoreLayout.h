// Small typed lookups into the wallpaper store's nested dictionaries, and its slot timestamps.
// Every lookup gives null when a step is missing or holds another type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/PlistValue.h"

namespace noctivar::kit::layout {

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

inline const PlistDictionary* dictionary(const PlistValue* v) { return v ? v->get<PlistDictionary>() : nullptr; }
inline const PlistDictionary* dictionary(const PlistDictionary* d, std::string_view key) {
  return d ? d->get<PlistDictionary>(key) : nullptr;
}
inline const PlistArray* array(const PlistDictionary* d, std::string_view key) { return d ? d->get<PlistArray>(key) : nullptr; }
inline const std::string* string(const PlistDictionary* d, std::string_view key) {
  return d ? d->get<std::string>(key) : nullptr;
}

// An array whose every element is a dictionary (the way a list of records is read), else null.
const PlistArray* arrayOfDictionaries(const PlistValue* v);
inline const PlistArray* arrayOfDictionaries(const PlistDictionary* d, std::string_view key) {
  return d ? arrayOfDictionaries(d->find(key)) : nullptr;
}

// The first choice of a slot: "Content" -> "Choices" (an array of dictionaries) -> first element.
const PlistDictionary* firstChoice(const PlistDictionary* slot);

// The value under `key` copied out as a dictionary, or `fallback`.
PlistDictionary dictionaryOr(const PlistDictionary& d, std::string_view key, PlistDictionary fallback = {});

// An integer that a preference or the window server may store as integer or real.
std::optional<std::int64_t> integerValue(const PlistValue* v);
std::optional<double> numberValue(const PlistValue* v);

// A display key of the store: a display UUID in its usual text form, letters in either case.
bool isValidDisplayKey(std::string_view key);
// Only the entries of a "Displays" dictionary whose key is a valid display key.
PlistDictionary validDisplayKeysOnly(const PlistDictionary& displays);

// "now" of the kit's clock as a property-list date.
platform::PlistDate now();

} // namespace noctivar::kit::layout
