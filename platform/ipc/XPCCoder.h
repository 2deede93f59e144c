// The coder of connections: objects become property-list trees, file descriptors travel beside
// them. An object is a dictionary whose "$class" entry names its class and whose other entries are
// what its "encodeWithCoder:" wrote; nil is {"$null": true}; value objects (strings, numbers, data,
// arrays, dictionaries, URLs, errors) have fixed forms. A descriptor is {"$fd": index} into the
// message's descriptor list.
//
// Decoding makes objects through their class's decoder, only of the allowed classes (and their
// subclasses); any other class, an unknown class or a malformed tree raises
// NSInvalidUnarchiveOperationException.
#pragma once

#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Coder.h"
#include "platform/plist/PlistValue.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace noctivar::platform::ipc {

// File descriptors owned by a message; closed when the list goes. Each is handed to at most one
// decoded object: a message that names one descriptor twice is malformed, so that one descriptor
// cannot be duplicated and mapped again for every object of a small message.
class FdList {
public:
  FdList() = default;
  ~FdList();
  FdList(const FdList&) = delete;
  FdList& operator=(const FdList&) = delete;
  FdList(FdList&& other) noexcept : fds_(std::move(other.fds_)), taken_(std::move(other.taken_)) {
    other.fds_.clear();
    other.taken_.clear();
  }
  FdList& operator=(FdList&& other) noexcept;

  // Takes ownership of fd; gives its index.
  std::size_t adopt(int fd);
  const std::vector<int>& fds() const { return fds_; }
  std::size_t size() const { return fds_.size(); }
  // Marks the descriptor at `index` as handed out; false when it already was (or is out of range).
  bool take(std::size_t index) const;

private:
  std::vector<int> fds_;
  mutable std::vector<bool> taken_; // decoding happens on one thread per message
};

using ClassSet = std::set<const objc::Class*>;

class XPCEncoder : public objc::Coder {
public:
  explicit XPCEncoder(std::shared_ptr<FdList> fds, const objc::ClassRegistry& registry = objc::ClassRegistry::shared());

  // The coded form of an object (nil included). Raises when an object cannot be encoded; a failure
  // that an encoder recorded with failWithError is in error() afterwards.
  PlistValue encodeRoot(const objc::Id& object);
  const PlistDictionary& entries() const { return entries_; }

  void encodeObject(const objc::Id& object, std::string_view key) override;
  void encodeBool(bool value, std::string_view key) override;
  void encodeInt64(int64_t value, std::string_view key) override;
  void encodeDouble(double value, std::string_view key) override;
  void encodeString(const std::string& value, std::string_view key) override;
  void encodeData(const std::vector<uint8_t>& value, std::string_view key) override;
  void encodePropertyList(const PlistValue& value, std::string_view key) override;
  void encodeFileDescriptor(int fd, std::string_view key) override;

private:
  PlistValue encodeValue(const objc::Id& object);
  void put(std::string_view key, PlistValue value);

  std::shared_ptr<FdList> fds_;
  const objc::ClassRegistry& registry_;
  PlistDictionary entries_;
};

class XPCDecoder : public objc::Coder {
public:
  XPCDecoder(PlistDictionary entries, std::shared_ptr<const FdList> fds, ClassSet allowed,
             const objc::ClassRegistry& registry = objc::ClassRegistry::shared());

  // Decodes a coded form made by XPCEncoder::encodeRoot; null for nil.
  static objc::Id decodeRoot(const PlistValue& coded, std::shared_ptr<const FdList> fds, const ClassSet& allowed,
                             const objc::ClassRegistry& registry = objc::ClassRegistry::shared());

  bool containsValue(std::string_view key) const override;
  objc::Id decodeObject(std::string_view key) override;
  std::optional<bool> decodeBool(std::string_view key) override;
  std::optional<int64_t> decodeInt64(std::string_view key) override;
  std::optional<double> decodeDouble(std::string_view key) override;
  std::optional<std::string> decodeString(std::string_view key) override;
  std::optional<std::vector<uint8_t>> decodeData(std::string_view key) override;
  std::optional<PlistValue> decodePropertyList(std::string_view key) override;
  int decodeFileDescriptor(std::string_view key) override;

private:
  objc::Id decodeValue(const PlistValue& coded);

  // Nesting deeper than this is refused, so that a hostile message cannot exhaust the stack.
  static constexpr int kMaxDepth = 64;
  int depth_ = 0;
  PlistDictionary entries_;
  std::shared_ptr<const FdList> fds_;
  ClassSet allowed_;
  const objc::ClassRegistry& registry_;
};

// The value classes of the registry (what may travel where nothing else was registered).
ClassSet valueClasses(const objc::ClassRegistry& registry = objc::ClassRegistry::shared());

inline constexpr const char* kInvalidUnarchiveOperationException = "NSInvalidUnarchiveOperationException";

} // namespace noctivar::platform::ipc
