// A property-list value that keeps exactly what a file holds: integers stay integers, booleans are
// not numbers, dates stay dates, dictionaries keep their key order, and keyed-archive UIDs survive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace noctivar::platform {

using Bytes = std::vector<std::uint8_t>;

Bytes toBytes(std::string_view text);
std::string toString(const Bytes& bytes);

// A keyed-archive object reference.
struct PlistUid {
  std::uint64_t value = 0;
  friend bool operator==(const PlistUid&, const PlistUid&) = default;
};

// An integer above the signed 64-bit range, up to 2^64 - 1 (the binary format holds these in 16
// bytes). Every other integer is a std::int64_t; both have the type `integer`.
struct PlistUnsigned {
  std::uint64_t value = 0;
  friend bool operator==(const PlistUnsigned&, const PlistUnsigned&) = default;
};

// A point in time as seconds since 2001-01-01 00:00:00 UTC (the property-list epoch).
struct PlistDate {
  double secondsSince2001 = 0;
  static constexpr double unixEpochOffset = 978307200.0; // seconds from 1970 to 2001
  static PlistDate fromUnix(double unixSeconds) { return {unixSeconds - unixEpochOffset}; }
  double unixSeconds() const { return secondsSince2001 + unixEpochOffset; }
  friend bool operator==(const PlistDate&, const PlistDate&) = default;
};

class PlistValue;
using PlistArray = std::vector<PlistValue>;

// String-keyed dictionary that keeps insertion (file) order. Setting an existing key replaces its
// value in place, so a read-modify-write keeps the order of every key. Lookup and insertion take
// constant time on average (a hash index over the entries once there are more than a few).
class PlistDictionary {
public:
  struct Entry;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  // Out of line: Entry is complete only after PlistValue, and some compilers instantiate the
  // vector's members where these are declared.
  PlistDictionary();
  ~PlistDictionary();
  PlistDictionary(const PlistDictionary&);
  PlistDictionary(PlistDictionary&&) noexcept;
  PlistDictionary& operator=(const PlistDictionary&);
  PlistDictionary& operator=(PlistDictionary&&) noexcept;
  PlistDictionary(std::initializer_list<std::pair<std::string, PlistValue>> entries);

  std::size_t size() const;
  bool empty() const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // The value under `key`, or null.
  const PlistValue* find(std::string_view key) const;
  PlistValue* find(std::string_view key);
  // Typed lookup: null when the key is missing or holds another type.
  template <class T> const T* get(std::string_view key) const;
  template <class T> T* get(std::string_view key);

  // Replaces the value of an existing key in place, or appends the key.
  PlistValue& set(std::string key, PlistValue value);
  // The value under `key`, appending an empty dictionary when absent.
  PlistValue& operator[](std::string_view key);
  bool erase(std::string_view key);
  std::vector<std::string> keys() const;

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  friend bool operator==(const PlistDictionary& a, const PlistDictionary& b);

private:
  std::size_t indexOf(std::string_view key) const; // npos when absent
  void indexAppended();
  void rebuildIndex();

  std::vector<Entry> entries_;
  // Open addressing over entry positions (position + 1; 0 is free); empty while the dictionary is small.
  std::vector<std::uint32_t> slots_;
};

class PlistValue {
public:
  enum class Type { integer, real, boolean, string, data, date, array, dictionary, uid };
  using Storage = std::variant<std::int64_t, double, bool, std::string, Bytes, PlistDate, PlistArray,
                               PlistDictionary, PlistUid, PlistUnsigned>;

  PlistValue() : v_(PlistDictionary{}) {}
  PlistValue(bool b) : v_(b) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  PlistValue(I i) : v_(static_cast<std::int64_t>(i)) {}
  PlistValue(double d) : v_(d) {}
  PlistValue(std::string s) : v_(std::move(s)) {}
  PlistValue(std::string_view s) : v_(std::string(s)) {}
  PlistValue(const char* s) : v_(std::string(s)) {}
  PlistValue(Bytes d) : v_(std::move(d)) {}
  PlistValue(PlistDate d) : v_(d) {}
  PlistValue(PlistArray a) : v_(std::move(a)) {}
  PlistValue(PlistDictionary d) : v_(std::move(d)) {}
  PlistValue(PlistUid u) : v_(u) {}
  PlistValue(PlistUnsigned u) : v_(u) {}

  Type type() const { return is<PlistUnsigned>() ? Type::integer : static_cast<Type>(v_.index()); }
  template <class T> bool is() const { return std::holds_alternative<T>(v_); }
  // Null unless the value holds exactly a T (no conversions: an integer is not a real).
  template <class T> const T* get() const { return std::get_if<T>(&v_); }
  template <class T> T* get() { return std::get_if<T>(&v_); }

  const Storage& storage() const { return v_; }

  friend bool operator==(const PlistValue& a, const PlistValue& b) { return a.v_ == b.v_; }

private:
  Storage v_;
};

struct PlistDictionary::Entry {
  std::string key;
  PlistValue value;
  friend bool operator==(const Entry&, const Entry&) = default;
};

inline std::size_t PlistDictionary::size() const { return entries_.size(); }
inline bool PlistDictionary::empty() const { return entries_.empty(); }

inline PlistDictionary::iterator PlistDictionary::begin() { return entries_.begin(); }
inline PlistDictionary::iterator PlistDictionary::end() { return entries_.end(); }
inline PlistDictionary::const_iterator PlistDictionary::begin() const { return entries_.begin(); }
inline PlistDictionary::const_iterator PlistDictionary::end() const { return entries_.end(); }

template <class T> const T* PlistDictionary::get(std::string_view key) const {
  const PlistValue* v = find(key);
  return v ? v->get<T>() : nullptr;
}
template <class T> T* PlistDictionary::get(std::string_view key) {
  PlistValue* v = find(key);
  return v ? v->get<T>() : nullptr;
}

} // namespace noctivar::platform
