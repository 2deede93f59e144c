// The coded form of the view models: a tree of dictionaries (keys in writing order), arrays,
// strings, integers, booleans and byte strings. Helpers that write it and read it back strictly,
// failing with the decoder's missing-key and type-mismatch errors.
#pragma once

#include "engine/DecodingError.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace noctivar::schema {

using Bytes = std::vector<std::uint8_t>;

class CodedNode {
public:
  using Array = std::vector<CodedNode>;
  using Dictionary = std::vector<std::pair<std::string, CodedNode>>;

  CodedNode() : v_(Dictionary{}) {}
  static CodedNode dictionary() { return CodedNode(Dictionary{}); }
  static CodedNode array(Array items = {}) { return CodedNode(std::move(items)); }
  static CodedNode string(std::string s) { return CodedNode(std::move(s)); }
  static CodedNode integer(std::int64_t i) { return CodedNode(i); }
  static CodedNode boolean(bool b) { return CodedNode(b); }
  static CodedNode data(Bytes b) { return CodedNode(std::move(b)); }

  bool isDictionary() const { return std::holds_alternative<Dictionary>(v_); }
  bool isArray() const { return std::holds_alternative<Array>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isInteger() const { return std::holds_alternative<std::int64_t>(v_); }
  bool isBoolean() const { return std::holds_alternative<bool>(v_); }
  bool isData() const { return std::holds_alternative<Bytes>(v_); }

  const Dictionary& asDictionary() const { return std::get<Dictionary>(v_); }
  const Array& asArray() const { return std::get<Array>(v_); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  std::int64_t asInteger() const { return std::get<std::int64_t>(v_); }
  bool asBoolean() const { return std::get<bool>(v_); }
  const Bytes& asData() const { return std::get<Bytes>(v_); }

  // Dictionaries: sets a key (replacing an existing entry in place) / the entry or null.
  void set(const std::string& key, CodedNode value);
  const CodedNode* find(const std::string& key) const;
  // Arrays: appends.
  void append(CodedNode value) { std::get<Array>(v_).push_back(std::move(value)); }

  friend bool operator==(const CodedNode&, const CodedNode&) = default;

private:
  template <class T> explicit CodedNode(T v) : v_(std::move(v)) {}
  std::variant<Dictionary, Array, std::string, std::int64_t, bool, Bytes> v_;
};

namespace coded {

using engine::DecodingError;

// "a dictionary", "a string", ... as the error texts name coded kinds.
std::string describeKind(const CodedNode& node);

[[noreturn]] void missingKey(const std::string& key);
[[noreturn]] void mismatch(const std::string& expected, const CodedNode& found);

const CodedNode& requireDictionary(const CodedNode& node);
const CodedNode& required(const CodedNode& dictionary, const std::string& key);
const CodedNode* optional(const CodedNode& dictionary, const std::string& key);
bool contains(const CodedNode& dictionary, const std::string& key);

std::string asString(const CodedNode& node);
std::int64_t asInteger(const CodedNode& node);
bool asBool(const CodedNode& node);
Bytes asData(const CodedNode& node);
const CodedNode::Array& asArray(const CodedNode& node);

} // namespace coded
} // namespace noctivar::schema
