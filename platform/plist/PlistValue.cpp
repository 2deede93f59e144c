#include "platform/plist/PlistValue.h"

#include <algorithm>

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
  for (const auto& [key, value] : entries) set(key, value);
}

const PlistValue* PlistDictionary::find(std::string_view key) const {
  for (const Entry& e : entries_)
    if (e.key == key) return &e.value;
  return nullptr;
}

PlistValue* PlistDictionary::find(std::string_view key) {
  for (Entry& e : entries_)
    if (e.key == key) return &e.value;
  return nullptr;
}

PlistValue& PlistDictionary::set(std::string key, PlistValue value) {
  if (PlistValue* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  entries_.push_back(Entry{std::move(key), std::move(value)});
  return entries_.back().value;
}

PlistValue& PlistDictionary::operator[](std::string_view key) {
  if (PlistValue* existing = find(key)) return *existing;
  entries_.push_back(Entry{std::string(key), PlistValue(PlistDictionary{})});
  return entries_.back().value;
}

bool PlistDictionary::erase(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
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
  if (a.size() != b.size()) return false;
  for (const auto& e : a.entries_) {
    const PlistValue* other = b.find(e.key);
    if (!other || !(*other == e.value)) return false;
  }
  return true;
}

} // namespace noctivar::platform
