/*
 * Builds a keyed archive: one flat $objects array whose indices serve as UIDs, plus a $top
 * dictionary that names the root. Encoding an object reserves its record and pushes its index on
 * encoding_. The encode* calls made by its encodeWithCoder: then land in that record through
 * current(), and the index is popped afterwards. Strings, class records and already archived
 * objects are shared through maps from text, class name or address to UID. archive() assembles the
 * four top keys, and encodedData turns that value into binary property-list bytes.
 */
#include "extension/schema/KeyedArchiver.h"

#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Values.h"
#include "platform/plist/PlistCodec.h"

namespace noctivar::schema {

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistUid;
using platform::PlistValue;

namespace {

const objc::Class& archiverClass() {
  const objc::Class* cls = objc::ClassRegistry::shared().lookUp("NSKeyedArchiver");
  // Fails with ArchiveError rather than building a coder with no class.
  if (!cls) throw ArchiveError("the class NSKeyedArchiver is not registered");
  return *cls;
}

} // namespace

void validatePropertyList(const PlistValue& value) {
  switch (value.type()) {
  case PlistValue::Type::uid: throw ArchiveError("A property list cannot hold an object reference.");
  case PlistValue::Type::string:
    if (value.get<std::string>()->find('\0') != std::string::npos)
      throw ArchiveError("A property list cannot hold a string with a NUL character.");
    return;
  case PlistValue::Type::array:
    for (const auto& v : *value.get<PlistArray>()) validatePropertyList(v);
    return;
  case PlistValue::Type::dictionary:
    for (const auto& e : *value.get<PlistDictionary>()) {
      if (e.key.find('\0') != std::string::npos)
        throw ArchiveError("A property list cannot hold a key with a NUL character.");
      validatePropertyList(e.value);
    }
    return;
  // Numbers, booleans, data and dates need no check.
  default: return;
  }
}

KeyedArchiver::KeyedArchiver() : KeyedArchiver(archiverClass()) {}

// Slot 0 must hold "$null" before any add, because reference() maps a null Id to UID 0.
KeyedArchiver::KeyedArchiver(const objc::Class& cls) : objc::Coder(cls) { objects_.push_back(PlistValue("$null")); }

platform::Bytes KeyedArchiver::archivedData(const objc::Id& root) {
  // A fresh archiver per call, so UIDs and the sharing maps start empty for each root.
  KeyedArchiver archiver;
  archiver.encodeObject(root, rootKey);
  return archiver.encodedData();
}

PlistDictionary& KeyedArchiver::current() {
  // Outside any object, entries go to $top; encodeObject(root, "root") at this level yields $top =
  // { "root": UID }.
  if (encoding_.empty()) return top_;
  // The index is looked up again on every call, because add() may grow objects_ and move its
  // elements; the record reserved in reference() is a dictionary, so the get is non-null.
  return *objects_[encoding_.back()].get<PlistDictionary>();
}

PlistUid KeyedArchiver::add(PlistValue object) {
  objects_.push_back(std::move(object));
  // The UID is the new element's index; the first add after the constructor gives 1.
  return PlistUid{objects_.size() - 1};
}

PlistUid KeyedArchiver::string(const std::string& s) {
  auto it = stringUids_.find(s);
  // Two keys with the same text share one string record.
  if (it != stringUids_.end()) return it->second;
  PlistUid uid = add(PlistValue(s));
  stringUids_.emplace(s, uid);
  return uid;
}

PlistUid KeyedArchiver::classRecord(const std::string& name, const std::vector<std::string>& hierarchy) {
  // Keyed by name alone, so the hierarchy passed with a later call of the same name is ignored.
  auto it = classUids_.find(name);
  if (it != classUids_.end()) return it->second;
  PlistArray classes;
  for (const auto& n : hierarchy) classes.push_back(PlistValue(n));
  PlistDictionary record;
  record.set("$classname", name);
  record.set("$classes", std::move(classes));
  PlistUid uid = add(std::move(record));
  classUids_.emplace(name, uid);
  return uid;
}

PlistUid KeyedArchiver::classRecord(const objc::Class& cls) {
  std::vector<std::string> hierarchy;
  // Walks the superclass chain outwards; a class Foo directly under NSObject gives ["Foo",
  // "NSObject"].
  for (const objc::Class* c = &cls; c; c = c->superclass()) hierarchy.push_back(c->name());
  return classRecord(cls.name(), hierarchy);
}

PlistUid KeyedArchiver::propertyListObject(const PlistValue& value) {
  switch (value.type()) {
  case PlistValue::Type::string: return string(*value.get<std::string>());
  case PlistValue::Type::integer:
  case PlistValue::Type::real:
  case PlistValue::Type::boolean:
  // Unlike strings, each number and data value gets a slot of its own.
  case PlistValue::Type::data: return add(value);
  case PlistValue::Type::date: {
    PlistDictionary record;
    record.set("$class", classRecord("NSDate", {"NSDate", "NSObject"}));
    record.set("NS.time", value.get<platform::PlistDate>()->secondsSince2001);
    return add(std::move(record));
  }
  case PlistValue::Type::array: {
    PlistArray refs;
    // Children are archived before the container's record is added, so a container's UID is higher
    // than those of its children.
    for (const auto& v : *value.get<PlistArray>()) refs.push_back(propertyListObject(v));
    PlistDictionary record;
    record.set("$class", classRecord("NSArray", {"NSArray", "NSObject"}));
    record.set("NS.objects", std::move(refs));
    return add(std::move(record));
  }
  case PlistValue::Type::dictionary: {
    PlistArray keys, objects;
    for (const auto& e : *value.get<PlistDictionary>()) {
      // Keys become string UIDs in two parallel arrays, kept in the dictionary's own order.
      keys.push_back(string(e.key));
      objects.push_back(propertyListObject(e.value));
    }
    PlistDictionary record;
    record.set("$class", classRecord("NSDictionary", {"NSDictionary", "NSObject"}));
    record.set("NS.keys", std::move(keys));
    record.set("NS.objects", std::move(objects));
    return add(std::move(record));
  }
  case PlistValue::Type::uid: break;
  }
  // A UID value falls through to here.
  throw ArchiveError("A property list cannot hold an object reference.");
}

void KeyedArchiver::encodeObject(const objc::Id& object, std::string_view key) {
  PlistUid uid = reference(object);
  current().set(std::string(key), uid);
}

PlistUid KeyedArchiver::reference(const objc::Id& object) {
  if (!object) return PlistUid{0};
  // Found by address, so encoding the same object again reuses its UID, and a reference back to an
  // object still being encoded also gets it.
  if (auto it = objectUids_.find(object.get()); it != objectUids_.end()) return it->second;
  // Value objects are not entered into objectUids_, so each occurrence is archived again, apart
  // from the string sharing.
  if (auto uid = valueObject(object)) return *uid;

  // Reserve the record first, so that the object's own entries and nested objects come after it
  // and a reference back to it finds its UID.
  const objc::Class& cls = object->getClass();
  PlistUid uid = add(PlistDictionary{});
  objectUids_.emplace(object.get(), uid);
  // Holds each object so that its address, the key of objectUids_, is not reused while archiving.
  retained_.push_back(object);
  PlistDictionary record;
  record.set("$class", classRecord(cls));
  *objects_[uid.value].get<PlistDictionary>() = std::move(record);
  encoding_.push_back(uid.value);
  try {
    objc::send<void(objc::Coder&)>(*object, "encodeWithCoder:", static_cast<objc::Coder&>(*this));
  } catch (...) {
    // Keeps encoding_ matched to the records being written; the reserved record and its
    // objectUids_ entry stay in place.
    encoding_.pop_back();
    throw;
  }
  encoding_.pop_back();
  return uid;
}

std::optional<PlistUid> KeyedArchiver::valueObject(const objc::Id& object) {
  const objc::Object* o = object.get();
  if (const std::string* s = objc::stringValue(o)) {
    // Throws for a string with a NUL before anything is added.
    validatePropertyList(PlistValue(*s));
    return string(*s);
  }
  if (const PlistValue* n = objc::numberValue(o)) return add(*n);
  if (const platform::Bytes* d = objc::dataValue(o)) return add(PlistValue(*d));
  if (const std::string* u = objc::urlValue(o)) {
    validatePropertyList(PlistValue(*u));
    PlistDictionary record;
    record.set("$class", classRecord("NSURL", {"NSURL", "NSObject"}));
    // The base is UID 0, the "$null" slot.
    record.set("NS.base", PlistUid{0});
    record.set("NS.relative", string(*u));
    return add(std::move(record));
  }
  if (const auto* items = objc::arrayValue(o)) {
    PlistArray refs;
    // Items go through reference(), so an array can hold objects of any class as well as value
    // objects.
    for (const auto& item : *items) refs.push_back(reference(item));
    PlistDictionary record;
    record.set("$class", classRecord("NSArray", {"NSArray", "NSObject"}));
    record.set("NS.objects", std::move(refs));
    return add(std::move(record));
  }
  if (const auto* entries = objc::dictionaryValue(o)) {
    PlistArray keys, values;
    for (const auto& [k, v] : *entries) {
      // Only the keys are checked here; the values are archived as objects through reference().
      validatePropertyList(PlistValue(k));
      keys.push_back(string(k));
      values.push_back(reference(v));
    }
    PlistDictionary record;
    record.set("$class", classRecord("NSDictionary", {"NSDictionary", "NSObject"}));
    record.set("NS.keys", std::move(keys));
    record.set("NS.objects", std::move(values));
    return add(std::move(record));
  }
  return std::nullopt;
}

// Bools, integers and doubles are stored inline in the current dictionary, not in $objects.
void KeyedArchiver::encodeBool(bool value, std::string_view key) { current().set(std::string(key), value); }
void KeyedArchiver::encodeInt64(int64_t value, std::string_view key) { current().set(std::string(key), value); }
void KeyedArchiver::encodeDouble(double value, std::string_view key) { current().set(std::string(key), value); }

void KeyedArchiver::encodeString(const std::string& value, std::string_view key) {
  validatePropertyList(PlistValue(value));
  current().set(std::string(key), string(value));
}

void KeyedArchiver::encodeData(const std::vector<uint8_t>& value, std::string_view key) {
  // Data gets a new slot each time, even when the bytes repeat.
  current().set(std::string(key), add(PlistValue(platform::Bytes(value))));
}

void KeyedArchiver::encodePropertyList(const PlistValue& value, std::string_view key) {
  // Checking the whole tree first means a bad value throws before propertyListObject adds any
  // slot.
  validatePropertyList(value);
  PlistUid uid = propertyListObject(value);
  current().set(std::string(key), uid);
}

PlistValue KeyedArchiver::archive() const {
  PlistDictionary archive;
  archive.set("$version", version);
  archive.set("$archiver", "NSKeyedArchiver");
  archive.set("$top", top_);
  archive.set("$objects", objects_);
  return archive;
}

platform::Bytes KeyedArchiver::encodedData() const {
  try {
    return platform::toBinaryPlist(archive());
  } catch (const platform::PlistError& e) {
    // Codec failures reach callers as ArchiveError, the one error type this archiver throws.
    throw ArchiveError(e.what());
  }
}

} // namespace noctivar::schema
