/*
 * Gives the base coder a default for every keyed operation. Each encode and decode raises through
 * unsupported, naming the coder's current class and the operation, so a concrete coder overrides
 * only what it handles. containsValue is the exception: it reports false for every key.
 */
#include "platform/objc/Coder.h"

namespace noctivar::platform::objc {

// The object's bytes are sized by the class's own layout, with no extra bytes.
Coder::Coder(const Class& cls) : Object(cls, cls.instanceSize()) {}

// The name comes from getClass(), which reads the current class pointer, so a coder whose class
// was switched for a call reports the switched name.
void Coder::unsupported(std::string_view operation) const {
  Exception::raise(kInvalidArgumentException,
                   "-[" + getClass().name() + " " + std::string(operation) + "]: not supported by this coder");
}

void Coder::encodeObject(const Id&, std::string_view) { unsupported("encodeObject:forKey:"); }
void Coder::encodeBool(bool, std::string_view) { unsupported("encodeBool:forKey:"); }
void Coder::encodeInt64(int64_t, std::string_view) { unsupported("encodeInt64:forKey:"); }
void Coder::encodeDouble(double, std::string_view) { unsupported("encodeDouble:forKey:"); }
void Coder::encodeString(const std::string&, std::string_view) { unsupported("encodeString:forKey:"); }
void Coder::encodeData(const std::vector<uint8_t>&, std::string_view) { unsupported("encodeData:forKey:"); }
void Coder::encodePropertyList(const PlistValue&, std::string_view) { unsupported("encodePropertyList:forKey:"); }
void Coder::encodeFileDescriptor(int, std::string_view) { unsupported("encodeXPCObject:forKey:"); }

// Unlike the other defaults this never raises; every key reads as absent.
bool Coder::containsValue(std::string_view) const { return false; }
// The value-returning defaults need no return statement because unsupported is [[noreturn]].
Id Coder::decodeObject(std::string_view) { unsupported("decodeObjectForKey:"); }
std::optional<bool> Coder::decodeBool(std::string_view) { unsupported("decodeBoolForKey:"); }
std::optional<int64_t> Coder::decodeInt64(std::string_view) { unsupported("decodeInt64ForKey:"); }
std::optional<double> Coder::decodeDouble(std::string_view) { unsupported("decodeDoubleForKey:"); }
std::optional<std::string> Coder::decodeString(std::string_view) { unsupported("decodeStringForKey:"); }
std::optional<std::vector<uint8_t>> Coder::decodeData(std::string_view) { unsupported("decodeDataForKey:"); }
std::optional<PlistValue> Coder::decodePropertyList(std::string_view) { unsupported("decodePropertyListForKey:"); }
int Coder::decodeFileDescriptor(std::string_view) { unsupported("decodeXPCObjectForKey:"); }

// Only the first description is stored; later calls leave error_ untouched, so error() reports the
// earliest failure.
void Coder::failWithError(std::string description) {
  if (!error_) error_ = std::move(description);
}

} // namespace noctivar::platform::objc
