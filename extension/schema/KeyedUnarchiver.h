// Reads keyed archives (KeyedArchiver's shape) back into objects of the runtime.
//
// Each archived object is made by the class that its record names, looked up in the shared class
// registry, unless setClass() put another class in place of that name. Archived property-list
// objects (dictionaries, arrays, strings, numbers, data, dates) come back as property-list values
// through decodePropertyList, or from decodeObject as the runtime's value objects (objc/Values.h;
// dates excepted), as do archived URLs.
//
// Failures (a corrupt archive, an unknown class, a class that cannot decode, an exception raised
// by a class's decoder) either raise NSInvalidUnarchiveOperationException or, with the policy
// setErrorAndReturn, are recorded as error() and the decode gives nothing. Nothing aborts.
// There is no secure-coding mode: restricting classes is the business of the connection layer.
#pragma once

#include "platform/objc/Coder.h"
#include "platform/plist/PlistValue.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace noctivar::schema {

namespace objc = platform::objc;

class KeyedUnarchiver : public objc::Coder {
public:
  enum class DecodingFailurePolicy { raiseException, setErrorAndReturn };
  static constexpr const char* invalidUnarchiveOperation = "NSInvalidUnarchiveOperationException";

  // An unarchiver on `bytes` (a binary or XML property list in the keyed-archive shape); nothing,
  // with the reason in `reason` when given, when the bytes are not one.
  static std::unique_ptr<KeyedUnarchiver> open(const platform::Bytes& bytes, std::string* reason = nullptr);
  static std::unique_ptr<KeyedUnarchiver> open(platform::PlistValue archive, std::string* reason = nullptr);

  void setDecodingFailurePolicy(DecodingFailurePolicy policy) { policy_ = policy; }
  DecodingFailurePolicy decodingFailurePolicy() const { return policy_; }
  // Makes objects whose record names `className` as instances of `cls` (null removes the mapping).
  void setClass(const objc::Class* cls, const std::string& className);

  bool containsValue(std::string_view key) const override;
  objc::Id decodeObject(std::string_view key) override;
  std::optional<bool> decodeBool(std::string_view key) override;
  std::optional<int64_t> decodeInt64(std::string_view key) override;
  std::optional<double> decodeDouble(std::string_view key) override;
  std::optional<std::string> decodeString(std::string_view key) override;
  std::optional<std::vector<uint8_t>> decodeData(std::string_view key) override;
  // The entry point for decodable values: the archived property-list objects under `key`, rebuilt.
  std::optional<platform::PlistValue> decodePropertyList(std::string_view key) override;

  // Records the failure, or raises it under the raiseException policy.
  void failWithError(std::string description) override;
  // Ends decoding; later decodes give nothing.
  void finishDecoding() { finished_ = true; }

private:
  explicit KeyedUnarchiver(platform::PlistValue archive);

  const platform::PlistValue* entry(std::string_view key) const;
  const platform::PlistValue* object(std::uint64_t uid);
  objc::Id objectAt(std::uint64_t uid, std::string_view key);
  objc::Id plainValueObject(const platform::PlistValue& value, std::uint64_t uid);
  objc::Id valueObject(const platform::PlistDictionary& record, const std::string& className, std::uint64_t uid,
                       std::string_view key);
  objc::Id classObject(const std::string& className, std::uint64_t uid, std::string_view key);
  std::optional<platform::PlistValue> propertyListAt(std::uint64_t uid, int depth);
  // The class record's name, or nothing for a record that is not one.
  std::optional<std::string> classNameOf(const platform::PlistDictionary& record);
  // Fails (records or raises) and gives nothing.
  void fail(const std::string& description);

  platform::PlistValue archive_;
  const platform::PlistDictionary* top_ = nullptr;
  const platform::PlistArray* objects_ = nullptr;
  std::vector<std::uint64_t> decoding_; // records being decoded, innermost last
  std::map<std::uint64_t, objc::Id> decoded_;
  std::set<std::uint64_t> inProgress_;
  std::set<std::uint64_t> propertyListInProgress_;
  size_t propertyListValues_ = 0; // values rebuilt by the current decodePropertyList
  size_t propertyListBytes_ = 0;  // and the bytes of their strings and data
  std::map<std::string, const objc::Class*> substitutions_;
  DecodingFailurePolicy policy_ = DecodingFailurePolicy::raiseException;
  bool finished_ = false;
};

} // namespace noctivar::schema
