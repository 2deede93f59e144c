/*
 * Reads a keyed archive back into runtime objects and property-list values. open checks the
 * top-level shape and returns either an unarchiver or null with a reason. After that, decode*
 * calls look their keys up through entry(), in $top or in the record of the object whose class is
 * decoding. objectAt resolves a UID, caches the result, refuses cycles and excess depth, and sends
 * the record to plain values, value-class records or a registered class that decodes itself.
 * propertyListAt rebuilds plain property-list trees under its own cycle check and size budget, and
 * every failure goes through fail(), which raises or records depending on policy_.
 */
#include "extension/schema/KeyedUnarchiver.h"

#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Values.h"
#include "platform/plist/PlistCodec.h"

namespace noctivar::schema {

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistUid;
using platform::PlistValue;

namespace {

// Deeper nesting / more values than any real archive; guards against hostile ones (shared
// references can make a small archive stand for an enormous tree).
constexpr int maxDepth = 512;
// Counts every value visited in one rebuild, so a shared value visited twice counts twice.
constexpr size_t maxPropertyListValues = 1 << 20;
// Bytes of strings and data in one rebuilt property list, each shared reference counted as the copy
// the rebuild makes of it; as much as a whole property list may hold.
constexpr size_t maxPropertyListBytes = 32u << 20;

// Bytes a rebuilt leaf holds.
size_t leafBytes(const PlistValue& value) {
  // Only strings and data have a size here; numbers, booleans and dates count as zero bytes.
  if (const auto* s = value.get<std::string>()) return s->size();
  if (const auto* d = value.get<platform::Bytes>()) return d->size();
  return 0;
}

const objc::Class& unarchiverClass() {
  const objc::Class* cls = objc::ClassRegistry::shared().lookUp("NSKeyedUnarchiver");
  // Raises a runtime exception, where the archiver throws ArchiveError for the same missing class.
  if (!cls) objc::Exception::raise(objc::kInternalInconsistencyException, "the class NSKeyedUnarchiver is not registered");
  return *cls;
}

bool oneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Records with these class names are rebuilt as value objects without a class lookup; any other
// name needs a registered class or a substitution.
bool isValueClassName(const std::string& name) {
  return oneOf(name, {"NSDictionary", "NSMutableDictionary", "NSArray", "NSMutableArray", "NSString",
                      "NSMutableString", "NSData", "NSMutableData", "NSURL"});
}

} // namespace

std::unique_ptr<KeyedUnarchiver> KeyedUnarchiver::open(const platform::Bytes& bytes, std::string* reason) {
  try {
    // A parse error becomes a null result plus the codec's message as the reason.
    return open(platform::parsePlist(std::span<const std::uint8_t>(bytes)), reason);
  } catch (const platform::PlistError& e) {
    if (reason) *reason = e.what();
    return nullptr;
  }
}

// Only the presence and types of the four top keys are checked; $version may be any integer, and
// the contents of $objects are checked later, as they are read.
std::unique_ptr<KeyedUnarchiver> KeyedUnarchiver::open(PlistValue archive, std::string* reason) {
  auto refuse = [&](const char* why) -> std::unique_ptr<KeyedUnarchiver> {
    if (reason) *reason = why;
    return nullptr;
  };
  const auto* dict = archive.get<PlistDictionary>();
  if (!dict) return refuse("the archive is not a dictionary");
  const auto* archiver = dict->get<std::string>("$archiver");
  if (!archiver || *archiver != "NSKeyedArchiver") return refuse("the archive has no \"$archiver\" NSKeyedArchiver");
  if (!dict->get<std::int64_t>("$version")) return refuse("the archive has no \"$version\"");
  if (!dict->get<PlistDictionary>("$top")) return refuse("the archive has no \"$top\" dictionary");
  if (!dict->get<PlistArray>("$objects")) return refuse("the archive has no \"$objects\" array");
  // new is used because the constructor is private to this class.
  return std::unique_ptr<KeyedUnarchiver>(new KeyedUnarchiver(std::move(archive)));
}

KeyedUnarchiver::KeyedUnarchiver(PlistValue archive) : objc::Coder(unarchiverClass()), archive_(std::move(archive)) {
  const auto& dict = *archive_.get<PlistDictionary>();
  // The pointers are taken after archive_ has been moved into place, so they point into the
  // unarchiver's own copy and stay valid as long as it lives.
  top_ = dict.get<PlistDictionary>("$top");
  objects_ = dict.get<PlistArray>("$objects");
}

void KeyedUnarchiver::setClass(const objc::Class* cls, const std::string& className) {
  // A null class removes the substitution for that name rather than storing null.
  if (cls)
    substitutions_[className] = cls;
  else
    substitutions_.erase(className);
}

void KeyedUnarchiver::failWithError(std::string description) {
  // Under raiseException the failure leaves as a runtime exception; under any other policy the
  // description goes to the base coder.
  if (policy_ == DecodingFailurePolicy::raiseException) objc::Exception::raise(invalidUnarchiveOperation, description);
  objc::Coder::failWithError(std::move(description));
}

void KeyedUnarchiver::fail(const std::string& description) { failWithError(description); }

const PlistValue* KeyedUnarchiver::entry(std::string_view key) const {
  // Once finished, every key reads as absent.
  if (finished_) return nullptr;
  if (decoding_.empty()) return top_->find(key);
  // decoding_ only ever holds UIDs that classObject received after objectAt found a dictionary
  // record there, so the get is non-null.
  return (*objects_)[decoding_.back()].get<PlistDictionary>()->find(key);
}

const PlistValue* KeyedUnarchiver::object(std::uint64_t uid) {
  // An out-of-range UID becomes a failure and a null result instead of an index past the end.
  if (uid >= objects_->size()) {
    fail("The archive refers to object " + std::to_string(uid) + ", which it does not hold.");
    return nullptr;
  }
  return &(*objects_)[uid];
}

std::optional<std::string> KeyedUnarchiver::classNameOf(const PlistDictionary& record) {
  const auto* classUid = record.get<PlistUid>("$class");
  // A record without $class returns nothing without failing; the caller then reports the object as
  // classless.
  if (!classUid) return std::nullopt;
  const PlistValue* classRecord = object(classUid->value);
  if (!classRecord) return std::nullopt;
  const auto* d = classRecord->get<PlistDictionary>();
  const auto* name = d ? d->get<std::string>("$classname") : nullptr;
  if (!name) {
    fail("The archive holds a class record without a \"$classname\".");
    return std::nullopt;
  }
  return *name;
}

bool KeyedUnarchiver::containsValue(std::string_view key) const { return entry(key) != nullptr; }

objc::Id KeyedUnarchiver::decodeObject(std::string_view key) {
  const PlistValue* v = entry(key);
  // An absent key is null with no failure, and a non-UID value is a failure.
  if (!v) return nullptr;
  const auto* uid = v->get<PlistUid>();
  if (!uid) {
    fail("The value for key (" + std::string(key) + ") is not an object reference.");
    return nullptr;
  }
  return objectAt(uid->value, key);
}

objc::Id KeyedUnarchiver::objectAt(std::uint64_t uid, std::string_view key) {
  if (uid == 0) return nullptr; // "$null"
  // Cached results make shared references decode to the same Id.
  if (auto it = decoded_.find(uid); it != decoded_.end()) return it->second;
  const PlistValue* record = object(uid);
  if (!record) return nullptr;

  const auto* dict = record->get<PlistDictionary>();
  if (!dict) {
    objc::Id value = plainValueObject(*record, uid);
    // Failed values are not cached, so a second reference fails again.
    if (value) decoded_.emplace(uid, value);
    return value;
  }
  auto className = classNameOf(*dict);
  if (!className) {
    // error() is checked so that a failure already reported by classNameOf is not overwritten.
    if (!error()) fail("The archive holds an object without a class at " + std::to_string(uid) + ".");
    return nullptr;
  }
  // An object referred to again while it is still decoding is refused, and so is a chain of more
  // than 512 nested objects.
  if (inProgress_.count(uid) || inProgress_.size() >= static_cast<size_t>(maxDepth)) {
    fail("The archive's object " + std::to_string(uid) + " refers back to itself, or nests too deeply.");
    return nullptr;
  }
  inProgress_.insert(uid);
  // The destructor removes the UID on every exit, including an exception thrown out of the decode.
  struct Done {
    std::set<std::uint64_t>& set;
    std::uint64_t uid;
    ~Done() { set.erase(uid); }
  } done{inProgress_, uid};

  objc::Id result = isValueClassName(*className) ? valueObject(*dict, *className, uid, key)
                                                 : classObject(*className, uid, key);
  // Only successful results are cached.
  if (result) decoded_.emplace(uid, result);
  return result;
}

objc::Id KeyedUnarchiver::plainValueObject(const PlistValue& value, std::uint64_t uid) {
  switch (value.type()) {
  case PlistValue::Type::string: return objc::makeString(*value.get<std::string>());
  case PlistValue::Type::integer:
  case PlistValue::Type::real:
  case PlistValue::Type::boolean: return objc::makeNumber(value);
  case PlistValue::Type::data: return objc::makeData(*value.get<platform::Bytes>());
  default: break;
  }
  // Dates and UIDs stored as bare values have no runtime object and fail here.
  fail("The archive holds a value that is no object at " + std::to_string(uid) + ".");
  return nullptr;
}

objc::Id KeyedUnarchiver::valueObject(const PlistDictionary& record, const std::string& className, std::uint64_t uid,
                                      std::string_view key) {
  auto refs = [&](const char* name) -> const PlistArray* {
    const auto* a = record.get<PlistArray>(name);
    if (!a) fail("The " + className + " at " + std::to_string(uid) + " has no \"" + name + "\" array.");
    return a;
  };
  auto child = [&](const PlistValue& ref) -> objc::Id {
    const auto* u = ref.get<PlistUid>();
    // Collections cannot hold "$null", so UID 0 fails here instead of becoming a null element.
    if (!u || u->value == 0) {
      fail("The " + className + " at " + std::to_string(uid) + " holds something that is not an object.");
      return nullptr;
    }
    return objectAt(u->value, key);
  };
  if (oneOf(className, {"NSArray", "NSMutableArray"})) {
    const PlistArray* items = refs("NS.objects");
    if (!items) return nullptr;
    std::vector<objc::Id> out;
    for (const auto& ref : *items) {
      objc::Id item = child(ref);
      // The first element that fails aborts the whole array.
      if (!item) return nullptr;
      out.push_back(std::move(item));
    }
    return objc::makeArray(std::move(out));
  }
  if (oneOf(className, {"NSDictionary", "NSMutableDictionary"})) {
    const PlistArray* keys = refs("NS.keys");
    // The values array is looked up only when the keys array exists, so a record lacking both
    // reports only the keys.
    const PlistArray* values = keys ? refs("NS.objects") : nullptr;
    if (!values) return nullptr;
    if (keys->size() != values->size()) {
      fail("The " + className + " at " + std::to_string(uid) + " has not as many keys as objects.");
      return nullptr;
    }
    std::map<std::string, objc::Id> out;
    for (size_t i = 0; i < keys->size(); ++i) {
      objc::Id k = child((*keys)[i]);
      if (!k) return nullptr;
      const std::string* text = objc::stringValue(k.get());
      if (!text) {
        fail("The " + className + " at " + std::to_string(uid) + " has a key that is not a string.");
        return nullptr;
      }
      objc::Id v = child((*values)[i]);
      if (!v) return nullptr;
      // When two keys decode to the same text, the later value replaces the earlier one.
      out[*text] = std::move(v);
    }
    return objc::makeDictionary(std::move(out));
  }
  if (className == "NSURL") {
    const auto* relative = record.get<PlistUid>("NS.relative");
    // Only NS.relative is read, and it must decode to a string object; NS.base is ignored.
    objc::Id text = relative ? objectAt(relative->value, key) : nullptr;
    if (const std::string* s = objc::stringValue(text.get())) return objc::makeURL(*s);
    fail("The NSURL at " + std::to_string(uid) + " has no \"NS.relative\" string.");
    return nullptr;
  }
  // Strings and data written as records rather than plain values.
  auto value = propertyListAt(uid, 0);
  if (!value) return nullptr;
  return plainValueObject(*value, uid);
}

objc::Id KeyedUnarchiver::classObject(const std::string& className, std::uint64_t uid, std::string_view key) {
  const objc::Class* cls = nullptr;
  // A substitution set with setClass wins over the shared registry.
  if (auto it = substitutions_.find(className); it != substitutions_.end())
    cls = it->second;
  else
    cls = objc::ClassRegistry::shared().lookUp(className);
  if (!cls) {
    fail("cannot decode object of class (" + className + ") for key (" + std::string(key) +
         "); the class may be defined in source code or a library that is not linked");
    return nullptr;
  }
  // Pushed so that the class's own decode* calls read from this record through entry().
  decoding_.push_back(uid);
  objc::Id result;
  std::optional<std::string> raised;
  try {
    result = cls->decode(*this);
  } catch (const objc::Exception& e) {
    // Under raiseException the exception passes on, with decoding_ popped first.
    if (policy_ == DecodingFailurePolicy::raiseException) {
      decoding_.pop_back();
      throw;
    }
    // Under any other policy the exception becomes a failure text, "name: reason" or the name
    // alone.
    raised = e.reason() ? e.name() + ": " + *e.reason() : e.name();
  } catch (const std::exception& e) {
    if (policy_ == DecodingFailurePolicy::raiseException) {
      decoding_.pop_back();
      throw;
    }
    raised = e.what();
  }
  decoding_.pop_back();
  if (raised) {
    fail(*raised);
    return nullptr;
  }
  return result;
}

std::optional<PlistValue> KeyedUnarchiver::propertyListAt(std::uint64_t uid, int depth) {
  // Depths 0 through 512 are accepted.
  if (depth > maxDepth) {
    fail("The archive nests its property-list objects too deeply.");
    return std::nullopt;
  }
  // Each top-level rebuild starts with its own value and byte budget.
  if (depth == 0) propertyListValues_ = propertyListBytes_ = 0;
  if (++propertyListValues_ > maxPropertyListValues) {
    fail("The archive's property list is too large.");
    return std::nullopt;
  }
  auto charge = [&](const PlistValue& leaf) {
    propertyListBytes_ += leafBytes(leaf);
    // Shared strings and data are charged each time they are copied, up to 32 MiB in all.
    if (propertyListBytes_ <= maxPropertyListBytes) return true;
    fail("The archive's property list holds too many bytes.");
    return false;
  };
  // Containers are marked only while their children are rebuilt, so a value reached twice along
  // different paths is allowed, but a container reached inside itself fails.
  if (propertyListInProgress_.count(uid)) {
    fail("The archive's object " + std::to_string(uid) + " contains itself.");
    return std::nullopt;
  }
  if (uid == 0) {
    fail("A property list cannot hold a null object.");
    return std::nullopt;
  }
  const PlistValue* record = object(uid);
  if (!record) return std::nullopt;
  const auto* dict = record->get<PlistDictionary>();
  if (!dict) {
    // A UID stored directly as a slot of $objects is refused rather than followed.
    if (record->is<PlistUid>()) {
      fail("The archive holds a bare object reference at " + std::to_string(uid) + ".");
      return std::nullopt;
    }
    if (!charge(*record)) return std::nullopt;
    return *record;
  }
  auto className = classNameOf(*dict);
  if (!className) {
    if (!error()) fail("The archive holds an object without a class at " + std::to_string(uid) + ".");
    return std::nullopt;
  }
  auto refs = [&](const char* key) -> const PlistArray* {
    const auto* a = dict->get<PlistArray>(key);
    if (!a) fail("The " + *className + " at " + std::to_string(uid) + " has no \"" + key + "\" array.");
    return a;
  };
  auto child = [&](const PlistValue& ref) -> std::optional<PlistValue> {
    const auto* u = ref.get<PlistUid>();
    // Unlike in valueObject, UID 0 is not refused here; it fails in the recursive call instead.
    if (!u) {
      fail("The " + *className + " at " + std::to_string(uid) + " holds a value that is not an object reference.");
      return std::nullopt;
    }
    return propertyListAt(u->value, depth + 1);
  };
  // Marks this container while its children are rebuilt.
  struct InProgress {
    std::set<std::uint64_t>& set;
    std::uint64_t uid;
    ~InProgress() { set.erase(uid); }
  } inProgress{propertyListInProgress_, uid};
  propertyListInProgress_.insert(uid);

  if (oneOf(*className, {"NSDictionary", "NSMutableDictionary"})) {
    const PlistArray* keys = refs("NS.keys");
    const PlistArray* values = keys ? refs("NS.objects") : nullptr;
    if (!values) return std::nullopt;
    if (keys->size() != values->size()) {
      // The text gives both counts, for example "has 3 keys and 2 objects".
      fail("The NSDictionary at " + std::to_string(uid) + " has " + std::to_string(keys->size()) + " keys and " +
           std::to_string(values->size()) + " objects.");
      return std::nullopt;
    }
    PlistDictionary out;
    for (size_t i = 0; i < keys->size(); ++i) {
      auto k = child((*keys)[i]);
      if (!k) return std::nullopt;
      if (!k->is<std::string>()) {
        fail("The NSDictionary at " + std::to_string(uid) + " has a key that is not a string.");
        return std::nullopt;
      }
      auto v = child((*values)[i]);
      if (!v) return std::nullopt;
      out.set(*k->get<std::string>(), std::move(*v));
    }
    return PlistValue(std::move(out));
  }
  if (oneOf(*className, {"NSArray", "NSMutableArray"})) {
    const PlistArray* items = refs("NS.objects");
    if (!items) return std::nullopt;
    PlistArray out;
    for (const auto& ref : *items) {
      auto v = child(ref);
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
    }
    return PlistValue(std::move(out));
  }
  if (oneOf(*className, {"NSString", "NSMutableString"})) {
    if (const auto* s = dict->get<std::string>("NS.string")) {
      // String and data records are charged like leaves so that they count against the byte
      // budget.
      if (!charge(*dict->find("NS.string"))) return std::nullopt;
      return PlistValue(*s);
    }
  } else if (oneOf(*className, {"NSData", "NSMutableData"})) {
    if (const auto* d = dict->get<platform::Bytes>("NS.data")) {
      if (!charge(*dict->find("NS.data"))) return std::nullopt;
      return PlistValue(*d);
    }
  } else if (*className == "NSDate") {
    // Only a real NS.time is accepted; a record whose time is stored as an integer falls through
    // to the failure below.
    if (const auto* t = dict->get<double>("NS.time")) return PlistValue(platform::PlistDate{*t});
  }
  fail("The object of class (" + *className + ") at " + std::to_string(uid) + " is not a property-list object.");
  return std::nullopt;
}

std::optional<PlistValue> KeyedUnarchiver::decodePropertyList(std::string_view key) {
  const PlistValue* v = entry(key);
  if (!v) return std::nullopt;
  if (const auto* uid = v->get<PlistUid>()) return propertyListAt(uid->value, 0);
  // An inline scalar is returned as stored, with no budget and no checks.
  return *v; // a scalar stored inline
}

std::optional<bool> KeyedUnarchiver::decodeBool(std::string_view key) {
  const PlistValue* v = entry(key);
  // An absent key and a value of another type both give nullopt without a failure.
  if (const auto* b = v ? v->get<bool>() : nullptr) return *b;
  return std::nullopt;
}

std::optional<int64_t> KeyedUnarchiver::decodeInt64(std::string_view key) {
  const PlistValue* v = entry(key);
  if (const auto* i = v ? v->get<std::int64_t>() : nullptr) return *i;
  return std::nullopt;
}

std::optional<double> KeyedUnarchiver::decodeDouble(std::string_view key) {
  const PlistValue* v = entry(key);
  if (!v) return std::nullopt;
  if (const auto* d = v->get<double>()) return *d;
  // An integer entry is widened, so 3 reads as 3.0.
  if (const auto* i = v->get<std::int64_t>()) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<std::string> KeyedUnarchiver::decodeString(std::string_view key) {
  // Going through decodePropertyList accepts an inline string, a UID of a plain string and an
  // NSString record alike.
  auto v = decodePropertyList(key);
  if (const auto* s = v ? v->get<std::string>() : nullptr) return *s;
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> KeyedUnarchiver::decodeData(std::string_view key) {
  // As with strings, inline data, a UID of plain data and an NSData record are all accepted.
  auto v = decodePropertyList(key);
  if (const auto* d = v ? v->get<platform::Bytes>() : nullptr) return *d;
  return std::nullopt;
}

} // namespace noctivar::schema
