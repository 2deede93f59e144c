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

// The first answer `answer(uuid)` gives over the monitor entry's current Spaces, in order.
template <class F>
auto firstOverCurrentSpaces(const PlistDictionary& monitor, F&& answer) -> decltype(answer(std::string{})) {
  const PlistArray* spaces = arrayOfDictionaries(&monitor, "spaces");
  if (!spaces) return std::nullopt;
  for (const PlistValue& s : *spaces) {
    const auto& space = *s.get<PlistDictionary>();
    const auto* current = space.get<bool>("is_current");
    const auto* uuid = space.get<std::string>("uuid");
    if (!current || !*current || !uuid) continue;
    if (auto found = answer(*uuid)) return found;
  }
  return std::nullopt;
}

// Sets `slot` to `value` in "Default" and in the display's own entry of the "Spaces" record of every
// Space listed in `monitorSpaces`; sections made new get "Type" "individual". With
// `onlyValidDisplayKeys` a record's "Displays" keeps only valid display keys.
void setSlotInSpaces(PlistDictionary& store, const PlistArray& monitorSpaces, const std::string& displayUUID,
                     std::string_view slot, const PlistDictionary& value, bool onlyValidDisplayKeys);

// Before an edit that adds to every Space record: plistWriteError naming the store and the figures
// when the store of `objects` objects plus at least `added` more could not be read back, so the
// edit is not even built.
void requireReadableAfter(const PlistDictionary& store, std::uint64_t added);

// "now" of the kit's clock as a property-list date.
platform::PlistDate now();

} // namespace noctivar::kit::layout
