/*
 * Helpers for reading and editing the wallpaper store's property list. The typed lookups answer
 * null when a value is absent or of the wrong type, and the number conversions accept both
 * integers and reals. setSlotInSpaces writes one slot into every Space record a monitor lists.
 * requireReadableAfter guards the object count before a write, and now gives the current time as a
 * plist date through the kit environment's clock.
 */
#include "kit/StoreLayout.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>

#include "kit/KitEnvironment.h"
#include "kit/MossplateError.h"
#include "kit/SystemPaths.h"
#include "platform/plist/PlistCodec.h"

namespace noctivar::kit::layout {

bool isValidDisplayKey(std::string_view key) {
  // ^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$, case-insensitive
  static constexpr int groups[] = {8, 4, 4, 4, 12};
  size_t i = 0;
  // A 36-character key passes, in any letter case; "Main" fails in its first group.
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (i >= key.size() || key[i] != '-') return false;
      ++i;
    }
    for (int k = 0; k < groups[g]; ++k, ++i)
      if (i >= key.size() || !std::isxdigit(static_cast<unsigned char>(key[i]))) return false;
  }
  // Trailing characters after the last group reject the key.
  return i == key.size();
}

// Drops every entry whose key is not a display UUID.
PlistDictionary validDisplayKeysOnly(const PlistDictionary& displays) {
  PlistDictionary out;
  for (const auto& entry : displays)
    if (isValidDisplayKey(entry.key)) out.set(entry.key, entry.value);
  return out;
}

// Null when `v` is null, not an array, or holds any non-dictionary; an empty array is returned as
// is.
const PlistArray* arrayOfDictionaries(const PlistValue* v) {
  const PlistArray* a = v ? v->get<PlistArray>() : nullptr;
  if (!a) return nullptr;
  for (const PlistValue& e : *a)
    if (!e.is<PlistDictionary>()) return nullptr;
  return a;
}

const PlistDictionary* firstChoice(const PlistDictionary* slot) {
  const PlistArray* choices = array(dictionary(slot, "Content"), "Choices");
  if (!choices || choices->empty()) return nullptr;
  // "Choices" must be an array of dictionaries: one element of another type spoils the whole list.
  for (const PlistValue& c : *choices)
    if (!c.is<PlistDictionary>()) return nullptr;
  return choices->front().get<PlistDictionary>();
}

// Returns a copy of the inner dictionary, or `fallback` when the key is missing or not a
// dictionary.
PlistDictionary dictionaryOr(const PlistDictionary& d, std::string_view key, PlistDictionary fallback) {
  if (const auto* inner = d.get<PlistDictionary>(key)) return *inner;
  return fallback;
}

std::optional<std::int64_t> integerValue(const PlistValue* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->get<std::int64_t>()) return *i;
  if (const auto* r = v->get<double>()) {
    // A real qualifies only when finite, whole and below 9.2e18 in magnitude, so the cast stays
    // inside int64: 3.0 gives 3, 2.5 gives nothing.
    if (std::isfinite(*r) && std::trunc(*r) == *r && std::fabs(*r) < 9.2e18) return static_cast<std::int64_t>(*r);
  }
  return std::nullopt;
}

std::optional<double> numberValue(const PlistValue* v) {
  if (!v) return std::nullopt;
  // Integers above 2^53 may round in the conversion.
  if (const auto* i = v->get<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* r = v->get<double>()) return *r;
  return std::nullopt;
}

// For each listed Space with a UUID, sets `slot` both in its "Default" and in its entry for
// `displayUUID`. Missing records and entries start as {"Type": "individual"}. "Spaces" is written
// back even when no Space was listed.
void setSlotInSpaces(PlistDictionary& store, const PlistArray& monitorSpaces, const std::string& displayUUID,
                     std::string_view slot, const PlistDictionary& value, bool onlyValidDisplayKeys) {
  const PlistDictionary individual{{"Type", "individual"}};
  PlistDictionary spaces = dictionaryOr(store, "Spaces");
  for (const PlistValue& s : monitorSpaces) {
    const auto* uuid = string(s.get<PlistDictionary>(), "uuid");
    if (!uuid) continue;
    PlistDictionary record = dictionaryOr(spaces, *uuid);
    PlistDictionary dflt = dictionaryOr(record, "Default", individual);
    dflt.set(std::string(slot), value);
    record.set("Default", dflt);
    PlistDictionary displays = dictionaryOr(record, "Displays");
    // Also drops the record's other non-UUID display keys.
    if (onlyValidDisplayKeys) displays = validDisplayKeysOnly(displays);
    PlistDictionary entry = dictionaryOr(displays, displayUUID, individual);
    entry.set(std::string(slot), value);
    displays.set(displayUUID, entry);
    record.set("Displays", displays);
    spaces.set(*uuid, record);
  }
  store.set("Spaces", spaces);
}

// Throws when the store plus `added` objects would exceed the readable limit. With limit 100 and
// 10 added, a store of 91 objects fails and reports "at least 101". An `added` above the limit
// fails at once, and checking before subtracting keeps `limit - added` from wrapping.
void requireReadableAfter(const PlistDictionary& store, std::uint64_t added) {
  const std::uint64_t limit = platform::maxReadableObjects();
  if (added <= limit) {
    const std::uint64_t objects = platform::objectCount(store);
    if (objects <= limit - added) return;
    added += objects;
  }
  throw MossplateError::plistWriteError(SystemPaths::wallpaperIndexPath() +
                                        ": property list would hold too many objects to be read back (at least " +
                                        std::to_string(added) + ", at most " + std::to_string(limit) + ")");
}

platform::PlistDate now() {
  auto env = KitEnvironment::current();
  // Uses the environment's clock when it has one, else the system clock.
  auto t = env->now ? env->now() : std::chrono::system_clock::now();
  double unix = std::chrono::duration<double>(t.time_since_epoch()).count();
  return platform::PlistDate::fromUnix(unix);
}

} // namespace noctivar::kit::layout
