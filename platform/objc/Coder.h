// The keyed coder that objects are encoded into and decoded from (keyed archives, the XPC coder).
//
// A coder is itself an object of the runtime (its class is "NSKeyedArchiver", "NSXPCCoder", ...),
// so that encoders can ask what kind of coder they were given and a caller may switch the class of
// one coder for the length of a call. Concrete coders override what they support; every other
// operation raises NSInvalidArgumentException naming the coder's class and the operation.
#pragma once

#include "platform/objc/Object.h"
#include "platform/plist/PlistValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace noctivar::platform::objc {

class Coder : public Object {
public:
  explicit Coder(const Class& cls);

  // Encoding.
  virtual void encodeObject(const Id& object, std::string_view key);
  virtual void encodeBool(bool value, std::string_view key);
  virtual void encodeInt64(int64_t value, std::string_view key);
  virtual void encodeDouble(double value, std::string_view key);
  virtual void encodeString(const std::string& value, std::string_view key);
  virtual void encodeData(const std::vector<uint8_t>& value, std::string_view key);
  // A property-list tree (dictionaries, arrays, scalars) under one key, e.g. an encodable value.
  virtual void encodePropertyList(const PlistValue& value, std::string_view key);
  // Passes a file descriptor (a duplicate is taken); only coders of connections support it.
  virtual void encodeFileDescriptor(int fd, std::string_view key);

  // Decoding. Missing keys or values of another kind give null / nothing.
  virtual bool containsValue(std::string_view key) const;
  virtual Id decodeObject(std::string_view key);
  virtual std::optional<bool> decodeBool(std::string_view key);
  virtual std::optional<int64_t> decodeInt64(std::string_view key);
  virtual std::optional<double> decodeDouble(std::string_view key);
  virtual std::optional<std::string> decodeString(std::string_view key);
  virtual std::optional<std::vector<uint8_t>> decodeData(std::string_view key);
  virtual std::optional<PlistValue> decodePropertyList(std::string_view key);
  // A new descriptor that the caller owns, or -1.
  virtual int decodeFileDescriptor(std::string_view key);

  // Records a decoding failure instead of raising; the first error is kept.
  virtual void failWithError(std::string description);
  const std::optional<std::string>& error() const { return error_; }

protected:
  [[noreturn]] void unsupported(std::string_view operation) const;

private:
  std::optional<std::string> error_;
};

} // namespace noctivar::platform::objc
