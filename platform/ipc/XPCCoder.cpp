/*
 * Turns objects into property-list trees and back, with file descriptors kept in an FdList that
 * travels beside the tree. On encoding, encodeRoot hands each object to encodeValue: value objects
 * get fixed tagged forms, and any other object runs its own "encodeWithCoder:" into a nested
 * encoder that shares the same FdList, whose entries are merged under "$class". Decoding mirrors
 * this. decodeRoot drives decodeValue, which checks the nesting depth, that the class is known and
 * that it is allowed. It then builds value objects directly, or hands an object's non-"$" entries
 * to a nested decoder for the class's own decode. FdList::take makes each descriptor index usable
 * once per message.
 */
#include "platform/ipc/XPCCoder.h"

#include "platform/objc/Values.h"

#include <fcntl.h>
#include <unistd.h>

namespace noctivar::platform::ipc {

using objc::Exception;
using objc::Id;

// Every adopted descriptor is closed, handed out or not: a decoded object gets its own duplicate
// from decodeFileDescriptor, so the list's copies are never shared.
FdList::~FdList() {
  for (int fd : fds_) ::close(fd);
}

// Closes this list's descriptors before taking the other's, and empties the other so that its
// destructor closes nothing a second time.
FdList& FdList::operator=(FdList&& other) noexcept {
  if (this != &other) {
    for (int fd : fds_) ::close(fd);
    fds_ = std::move(other.fds_);
    taken_ = std::move(other.taken_);
    other.fds_.clear();
    other.taken_.clear();
  }
  return *this;
}

// The index is the descriptor's position, and it is what {"$fd": index} carries: the third
// descriptor adopted gets 2. taken_ grows alongside so the two vectors stay the same length.
std::size_t FdList::adopt(int fd) {
  fds_.push_back(fd);
  taken_.push_back(false);
  return fds_.size() - 1;
}

// Const but marks the mutable taken_, because decoders hold the list as const. A second take of
// the same index gives false, which decodeFileDescriptor turns into a malformed message.
bool FdList::take(std::size_t index) const {
  if (index >= taken_.size() || taken_[index]) return false;
  taken_[index] = true;
  return true;
}

// Names the registry lacks are skipped, so the set may hold fewer than these seven classes.
ClassSet valueClasses(const objc::ClassRegistry& registry) {
  ClassSet set;
  for (const char* name : {"NSString", "NSNumber", "NSData", "NSArray", "NSDictionary", "NSURL", "NSError"})
    if (auto cls = registry.lookUp(name)) set.insert(cls);
  return set;
}

namespace {

// A missing coder class is an internal inconsistency, not bad input: both coders' constructors
// need their class to exist.
const objc::Class& classNamed(const objc::ClassRegistry& registry, const char* name) {
  const objc::Class* cls = registry.lookUp(name);
  if (!cls) Exception::raise(objc::kInternalInconsistencyException, std::string("class ") + name + " is missing");
  return *cls;
}

[[noreturn]] void malformed(const std::string& why) { Exception::raise(kInvalidUnarchiveOperationException, why); }

// For example, tagged("NSString", "a") gives {"$class": "NSString", "$value": "a"}.
PlistDictionary tagged(const char* className, PlistValue value) {
  return PlistDictionary{{"$class", className}, {"$value", std::move(value)}};
}

} // namespace

// MARK: encoding

XPCEncoder::XPCEncoder(std::shared_ptr<FdList> fds, const objc::ClassRegistry& registry)
    : Coder(classNamed(registry, "NSXPCEncoder")), fds_(std::move(fds)), registry_(registry) {}

// "$" keys are refused because the decoder reads "$class", "$value", "$null" and "$fd" itself and
// strips every "$" key before a class's decoder sees its entries.
void XPCEncoder::put(std::string_view key, PlistValue value) {
  if (key.starts_with("$")) Exception::raise(objc::kInvalidArgumentException, "keys starting with $ are reserved");
  entries_.set(std::string(key), std::move(value));
}

PlistValue XPCEncoder::encodeRoot(const Id& object) { return encodeValue(object); }

// Nil is checked first. NSError does not use "$value": its domain, code and userInfo sit beside
// "$class" at the top level, which is where decodeValue looks for them.
PlistValue XPCEncoder::encodeValue(const Id& object) {
  if (!object) return PlistDictionary{{"$null", true}};
  if (auto s = objc::stringValue(object.get())) return tagged("NSString", *s);
  if (auto n = objc::numberValue(object.get())) return tagged("NSNumber", *n);
  if (auto d = objc::dataValue(object.get())) return tagged("NSData", *d);
  if (auto u = objc::urlValue(object.get())) return tagged("NSURL", *u);
  if (auto a = objc::arrayValue(object.get())) {
    PlistArray items;
    for (const auto& item : *a) items.push_back(encodeValue(item));
    return tagged("NSArray", std::move(items));
  }
  if (auto m = objc::dictionaryValue(object.get())) {
    PlistDictionary items;
    for (const auto& [key, item] : *m) items.set(key, encodeValue(item));
    return tagged("NSDictionary", std::move(items));
  }
  if (auto e = objc::errorValue(object.get()))
    return PlistDictionary{{"$class", "NSError"}, {"domain", e->domain}, {"code", e->code}, {"userInfo", e->userInfo}};

  // A coded object: its own encoder writes into a nested coder that shares the descriptors.
  XPCEncoder nested(fds_, registry_);
  objc::send<void(objc::Coder&)>(*object, "encodeWithCoder:", static_cast<objc::Coder&>(nested));
  // A failure the object's encoder recorded on the nested coder is carried over to this encoder,
  // so encodeRoot's caller finds it in error().
  if (nested.error()) failWithError(*nested.error());
  // "$class" cannot be overwritten by the merged entries, since put refused every "$" key in the
  // nested encoder.
  PlistDictionary coded{{"$class", object->getClass().name()}};
  for (const auto& entry : nested.entries_) coded.set(entry.key, entry.value);
  return coded;
}

void XPCEncoder::encodeObject(const Id& object, std::string_view key) { put(key, encodeValue(object)); }
void XPCEncoder::encodeBool(bool value, std::string_view key) { put(key, value); }
void XPCEncoder::encodeInt64(int64_t value, std::string_view key) { put(key, value); }
void XPCEncoder::encodeDouble(double value, std::string_view key) { put(key, value); }
void XPCEncoder::encodeString(const std::string& value, std::string_view key) { put(key, value); }
void XPCEncoder::encodeData(const std::vector<uint8_t>& value, std::string_view key) { put(key, Bytes(value)); }
void XPCEncoder::encodePropertyList(const PlistValue& value, std::string_view key) { put(key, value); }

void XPCEncoder::encodeFileDescriptor(int fd, std::string_view key) {
  // Duplicated at 3 or above with close-on-exec: the caller keeps its own fd, and the list owns
  // only the copy.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) Exception::raise(objc::kInvalidArgumentException, "cannot duplicate file descriptor " + std::to_string(fd));
  std::size_t index = fds_->adopt(copy);
  put(key, PlistDictionary{{"$fd", static_cast<int64_t>(index)}});
}

// MARK: decoding

XPCDecoder::XPCDecoder(PlistDictionary entries, std::shared_ptr<const FdList> fds, ClassSet allowed,
                       const objc::ClassRegistry& registry)
    : Coder(classNamed(registry, "NSXPCDecoder")), entries_(std::move(entries)), fds_(std::move(fds)),
      allowed_(std::move(allowed)), registry_(registry) {}

Id XPCDecoder::decodeRoot(const PlistValue& coded, std::shared_ptr<const FdList> fds, const ClassSet& allowed,
                          const objc::ClassRegistry& registry) {
  // The outer decoder holds no entries. It only carries the descriptors, the allowed classes and
  // the registry into decodeValue.
  XPCDecoder outer({}, std::move(fds), allowed, registry);
  Id object = outer.decodeValue(coded);
  if (outer.error()) malformed(*outer.error());
  return object;
}

Id XPCDecoder::decodeValue(const PlistValue& coded) {
  // Checked before the increment, and Level undoes the increment on every exit, raises included. A
  // tree 64 levels deep decodes; the 65th level finds depth_ at 64 and is refused.
  if (depth_ >= kMaxDepth) malformed("objects nested deeper than " + std::to_string(kMaxDepth));
  struct Level {
    int& depth;
    explicit Level(int& d) : depth(++d) {}
    ~Level() { --depth; }
  } level(depth_);
  const PlistDictionary* dict = coded.get<PlistDictionary>();
  if (!dict) malformed("a coded object is not a dictionary");
  // Only a "$null" of true means nil. Nil is returned before the class check, so it passes even
  // when allowed_ is empty.
  if (dict->get<bool>("$null")) return nullptr;
  const std::string* name = dict->get<std::string>("$class");
  if (!name) malformed("a coded object names no class");
  const objc::Class* cls = registry_.lookUp(*name);
  if (!cls) malformed("cannot decode object of class (" + *name + "): the class is unknown");
  bool allowed = false;
  // A class passes when it is a subclass of any allowed class. An empty allowed_ refuses every
  // class.
  for (const objc::Class* a : allowed_) allowed = allowed || cls->isSubclassOf(*a);
  if (!allowed) {
    std::string names;
    for (const objc::Class* a : allowed_) names += (names.empty() ? "" : ", ") + a->name();
    malformed("value of class '" + *name + "' is not allowed; allowed classes are {" + names + "}");
  }

  const PlistValue* value = dict->find("$value");
  // Raises with the class name when the piece is missing or of the wrong type; otherwise passes
  // the pointer through.
  auto need = [&](auto* p) {
    if (!p) malformed("malformed " + *name);
    return p;
  };
  if (*name == "NSString") return objc::makeString(*need(value ? value->get<std::string>() : nullptr), registry_);
  if (*name == "NSURL") return objc::makeURL(*need(value ? value->get<std::string>() : nullptr), registry_);
  if (*name == "NSData") return objc::makeData(*need(value ? value->get<Bytes>() : nullptr), registry_);
  if (*name == "NSNumber") {
    need(value);
    // A number may arrive as an integer, a real or a boolean; anything else is malformed.
    if (!value->is<int64_t>() && !value->is<double>() && !value->is<bool>()) malformed("malformed NSNumber");
    return objc::makeNumber(*value, registry_);
  }
  if (*name == "NSArray") {
    std::vector<Id> items;
    for (const auto& item : *need(value ? value->get<PlistArray>() : nullptr)) items.push_back(decodeValue(item));
    return objc::makeArray(std::move(items), registry_);
  }
  if (*name == "NSDictionary") {
    std::map<std::string, Id> items;
    for (const auto& entry : *need(value ? value->get<PlistDictionary>() : nullptr))
      items[entry.key] = decodeValue(entry.value);
    return objc::makeDictionary(std::move(items), registry_);
  }
  if (*name == "NSError") {
    objc::ErrorValue e;
    e.domain = *need(dict->get<std::string>("domain"));
    e.code = *need(dict->get<int64_t>("code"));
    if (auto info = dict->get<PlistDictionary>("userInfo")) e.userInfo = *info;
    return objc::makeError(std::move(e), registry_);
  }

  // The "$" entries are stripped so the class's decoder sees only what its encoder wrote.
  PlistDictionary entries;
  for (const auto& entry : *dict)
    if (!entry.key.starts_with("$")) entries.set(entry.key, entry.value);
  XPCDecoder nested(std::move(entries), fds_, allowed_, registry_);
  // The nested decoder starts at this depth, so objects inside coded objects count toward the same
  // limit.
  nested.depth_ = depth_;
  Id object = cls->decode(nested);
  if (nested.error()) malformed("decoding " + *name + " failed: " + *nested.error());
  if (!object) malformed("decoding " + *name + " gave nothing");
  return object;
}

bool XPCDecoder::containsValue(std::string_view key) const { return entries_.contains(key); }

Id XPCDecoder::decodeObject(std::string_view key) {
  const PlistValue* v = entries_.find(key);
  return v ? decodeValue(*v) : nullptr;
}
std::optional<bool> XPCDecoder::decodeBool(std::string_view key) {
  auto v = entries_.get<bool>(key);
  return v ? std::optional<bool>(*v) : std::nullopt;
}
std::optional<int64_t> XPCDecoder::decodeInt64(std::string_view key) {
  auto v = entries_.get<int64_t>(key);
  return v ? std::optional<int64_t>(*v) : std::nullopt;
}
std::optional<double> XPCDecoder::decodeDouble(std::string_view key) {
  if (auto v = entries_.get<double>(key)) return *v;
  // An integer entry is widened, so a double that was written as a whole number still decodes.
  if (auto v = entries_.get<int64_t>(key)) return static_cast<double>(*v);
  return std::nullopt;
}
std::optional<std::string> XPCDecoder::decodeString(std::string_view key) {
  auto v = entries_.get<std::string>(key);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}
std::optional<std::vector<uint8_t>> XPCDecoder::decodeData(std::string_view key) {
  auto v = entries_.get<Bytes>(key);
  return v ? std::optional<std::vector<uint8_t>>(*v) : std::nullopt;
}
std::optional<PlistValue> XPCDecoder::decodePropertyList(std::string_view key) {
  const PlistValue* v = entries_.find(key);
  return v ? std::optional<PlistValue>(*v) : std::nullopt;
}

// Gives -1 when the key is absent, is not a descriptor reference, or its index is outside the
// list. Otherwise it returns a fresh close-on-exec duplicate that the caller owns, or -1 when
// duplication fails.
int XPCDecoder::decodeFileDescriptor(std::string_view key) {
  auto ref = entries_.get<PlistDictionary>(key);
  auto index = ref ? ref->get<int64_t>("$fd") : nullptr;
  if (!index || !fds_ || *index < 0 || static_cast<std::size_t>(*index) >= fds_->size()) return -1;
  const auto i = static_cast<std::size_t>(*index);
  // Naming an index twice raises instead of returning a second duplicate.
  if (!fds_->take(i)) malformed("file descriptor " + std::to_string(i) + " is named more than once");
  return ::fcntl(fds_->fds()[i], F_DUPFD_CLOEXEC, 3);
}

} // namespace noctivar::platform::ipc
