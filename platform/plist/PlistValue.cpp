/*
 * Implements the insertion-ordered dictionary. entries_ holds key/value pairs in file order, and
 * from 16 entries on, slots_ adds an open-addressed hash index over their positions. find, set,
 * operator[] and erase all locate keys through indexOf. Appends update the index through
 * indexAppended, while erase rebuilds it because removing an entry shifts every later position.
 */
#include "platform/plist/PlistValue.h"

#include <algorithm>
#include <functional>

namespace noctivar::platform {

PlistDictionary::PlistDictionary() = default;
PlistDictionary::~PlistDictionary() = default;
PlistDictionary::PlistDictionary(const PlistDictionary&) = default;
PlistDictionary::PlistDictionary(PlistDictionary&&) noexcept = default;
PlistDictionary& PlistDictionary::operator=(const PlistDictionary&) = default;
PlistDictionary& PlistDictionary::operator=(PlistDictionary&&) noexcept = default;

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string toString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

PlistDictionary::PlistDictionary(std::initializer_list<std::pair<std::string, PlistValue>> entries) {
  // Goes through set, so a repeated key keeps its first position and takes the last value given.
  for (const auto& [key, value] : entries) set(key, value);
}

namespace {
constexpr std::size_t npos = static_cast<std::size_t>(-1);
// Below this many entries a linear scan is cheaper than hashing.
constexpr std::size_t indexFrom = 16;
std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
} // namespace

std::size_t PlistDictionary::indexOf(std::string_view key) const {
  if (slots_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].key == key) return i;
    return npos;
  }
  // The capacity is a power of two, so masking the hash picks a slot. The table is never more than
  // half full, so probing for an absent key always reaches a free slot (0).
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hashOf(key) & mask;; at = (at + 1) & mask) {
    const std::uint32_t slot = slots_[at];
    if (slot == 0) return npos;
    if (entries_[slot - 1].key == key) return slot - 1;
  }
}

void PlistDictionary::rebuildIndex() {
  slots_.clear();
  // Below 16 entries the index stays empty and indexOf scans linearly. Otherwise the capacity is
  // the smallest power of two from 64 that is at least twice the count: 16 entries give 64 slots,
  // 40 give 128.
  if (entries_.size() < indexFrom) return;
  std::size_t capacity = 64;
  while (capacity < entries_.size() * 2) capacity *= 2;
  slots_.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t at = hashOf(entries_[i].key) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    // Stores position + 1 so that 0 can mark a free slot.
    slots_[at] = static_cast<std::uint32_t>(i + 1);
  }
}

// The last entry was just appended.
void PlistDictionary::indexAppended() {
  // Rebuilds when the count first reaches 16 or when the new entry pushes the table past half
  // full: with 64 slots the 33rd entry (66 > 64) rebuilds to 128. Otherwise only the new entry is
  // inserted.
  if (slots_.empty() ? entries_.size() >= indexFrom : entries_.size() * 2 > slots_.size()) {
    rebuildIndex();
    return;
  }
  if (slots_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hashOf(entries_.back().key) & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = static_cast<std::uint32_t>(entries_.size());
}

const PlistValue* PlistDictionary::find(std::string_view key) const {
  const std::size_t i = indexOf(key);
  return i == npos ? nullptr : &entries_[i].value;
}

PlistValue* PlistDictionary::find(std::string_view key) {
  const std::size_t i = indexOf(key);
  return i == npos ? nullptr : &entries_[i].value;
}

PlistValue& PlistDictionary::set(std::string key, PlistValue value) {
  if (PlistValue* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  entries_.push_back(Entry{std::move(key), std::move(value)});
  indexAppended();
  return entries_.back().value;
}

PlistValue& PlistDictionary::operator[](std::string_view key) {
  if (PlistValue* existing = find(key)) return *existing;
  entries_.push_back(Entry{std::string(key), PlistValue(PlistDictionary{})});
  indexAppended();
  return entries_.back().value;
}

bool PlistDictionary::erase(std::string_view key) {
  const std::size_t i = indexOf(key);
  if (i == npos) return false;
  // Every later entry shifts down one position, which leaves the stored positions stale; the
  // rebuild also drops the index when fewer than 16 entries remain.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  rebuildIndex();
  return true;
}

std::vector<std::string> PlistDictionary::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.key);
  return out;
}

// Equal when both hold the same keys with equal values; order does not matter for equality.
bool operator==(const PlistDictionary& a, const PlistDictionary& b) {
  // Keys are unique within a dictionary, so equal sizes plus every key of a found in b with an
  // equal value means the key sets match.
  if (a.size() != b.size()) return false;
  for (const auto& e : a.entries_) {
    const PlistValue* other = b.find(e.key);
    if (!other || !(*other == e.value)) return false;
  }
  return true;
}

} // namespace noctivar::platform
