// A keyed archiver over property-list values, in the usual keyed-archive shape:
//
//   { "$version": 100000, "$archiver": "NSKeyedArchiver", "$top": { "root": UID },
//     "$objects": [ "$null", object records, strings, numbers, data, class records ] }
//
// An object record is a dictionary with "$class" (the UID of { "$classname", "$classes" }) and
// the object's own keyed entries. Objects encode themselves through their class's
// "encodeWithCoder:" method (signature void(objc::Coder&)); the runtime's value objects
// (objc/Values.h) are archived as the platform archives strings, numbers, data, URLs, arrays and
// dictionaries. Property-list values written with
// encodePropertyList become archived dictionaries ("NS.keys"/"NS.objects"), arrays ("NS.objects"),
// strings, numbers and data, as the platform's archiver stores them.
#pragma once

#include "platform/objc/Coder.h"
#include "platform/plist/PlistValue.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace noctivar::schema {

namespace objc = platform::objc;

// A value the archive cannot hold, or bytes that cannot be written.
class ArchiveError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class KeyedArchiver : public objc::Coder {
public:
  static constexpr const char* rootKey = "root";
  static constexpr std::int64_t version = 100000;

  // A coder of the class "NSKeyedArchiver" of the shared class registry.
  KeyedArchiver();
  // A coder of `cls` (a subclass of "NSKeyedArchiver" in tests).
  explicit KeyedArchiver(const objc::Class& cls);

  // Archives `root` under "root" and gives the binary property list. Throws ArchiveError, or the
  // runtime's exception when an object cannot encode itself.
  static platform::Bytes archivedData(const objc::Id& root);

  void encodeObject(const objc::Id& object, std::string_view key) override;
  void encodeBool(bool value, std::string_view key) override;
  void encodeInt64(int64_t value, std::string_view key) override;
  void encodeDouble(double value, std::string_view key) override;
  void encodeString(const std::string& value, std::string_view key) override;
  void encodeData(const std::vector<uint8_t>& value, std::string_view key) override;
  // The entry point for encodable values: stores `value` as archived property-list objects.
  // Throws ArchiveError, before writing anything, for what a property list cannot hold (a UID, a
  // string with a NUL character).
  void encodePropertyList(const platform::PlistValue& value, std::string_view key) override;

  // The whole archive as a property-list value / as binary property-list bytes (ArchiveError).
  platform::PlistValue archive() const;
  platform::Bytes encodedData() const;

private:
  // The dictionary that keyed entries go to now: "$top", or the record of the object being encoded.
  platform::PlistDictionary& current();
  platform::PlistUid add(platform::PlistValue object);
  // The UID of an object, archiving it on first sight.
  platform::PlistUid reference(const objc::Id& object);
  // Strings, numbers, data, URLs, arrays and dictionaries of the runtime's value objects, archived
  // as the platform archives them; nothing for other objects.
  std::optional<platform::PlistUid> valueObject(const objc::Id& object);
  platform::PlistUid classRecord(const objc::Class& cls);
  platform::PlistUid classRecord(const std::string& name, const std::vector<std::string>& hierarchy);
  platform::PlistUid string(const std::string& s);
  platform::PlistUid propertyListObject(const platform::PlistValue& value);

  platform::PlistDictionary top_;
  platform::PlistArray objects_;
  std::vector<size_t> encoding_; // indices in objects_ of the records being written, innermost last
  std::map<const objc::Object*, platform::PlistUid> objectUids_;
  std::vector<objc::Id> retained_; // keeps every archived object's address unique while archiving
  std::map<std::string, platform::PlistUid> stringUids_;
  std::map<std::string, platform::PlistUid> classUids_;
};

// Throws ArchiveError when `value` holds something no property list can (a UID, a NUL in a string).
void validatePropertyList(const platform::PlistValue& value);

} // namespace noctivar::schema
