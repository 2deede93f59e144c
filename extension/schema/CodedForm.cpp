#include "extension/schema/CodedForm.h"

namespace noctivar::schema {

void CodedNode::set(const std::string& key, CodedNode value) {
  auto& d = std::get<Dictionary>(v_);
  for (auto& [k, v] : d) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  d.emplace_back(key, std::move(value));
}

const CodedNode* CodedNode::find(const std::string& key) const {
  for (const auto& [k, v] : asDictionary())
    if (k == key) return &v;
  return nullptr;
}

namespace coded {

std::string describeKind(const CodedNode& node) {
  if (node.isDictionary()) return "a dictionary";
  if (node.isArray()) return "an array";
  if (node.isString()) return "a string";
  if (node.isInteger()) return "a number";
  if (node.isBoolean()) return "a bool";
  return "data";
}

void missingKey(const std::string& key) {
  throw DecodingError(DecodingError::Kind::keyNotFound, "No value associated with key \"" + key + "\".");
}

void mismatch(const std::string& expected, const CodedNode& found) {
  throw DecodingError(DecodingError::Kind::typeMismatch,
                      "Expected to decode " + expected + " but found " + describeKind(found) + " instead.");
}

const CodedNode& requireDictionary(const CodedNode& node) {
  if (!node.isDictionary()) mismatch("Dictionary<String, Any>", node);
  return node;
}

const CodedNode& required(const CodedNode& dictionary, const std::string& key) {
  const CodedNode* v = requireDictionary(dictionary).find(key);
  if (!v) missingKey(key);
  return *v;
}

const CodedNode* optional(const CodedNode& dictionary, const std::string& key) {
  return requireDictionary(dictionary).find(key);
}

bool contains(const CodedNode& dictionary, const std::string& key) { return optional(dictionary, key) != nullptr; }

std::string asString(const CodedNode& node) {
  if (!node.isString()) mismatch("String", node);
  return node.asString();
}

std::int64_t asInteger(const CodedNode& node) {
  if (!node.isInteger()) mismatch("Int", node);
  return node.asInteger();
}

bool asBool(const CodedNode& node) {
  if (!node.isBoolean()) mismatch("Bool", node);
  return node.asBoolean();
}

Bytes asData(const CodedNode& node) {
  if (!node.isData()) mismatch("Data", node);
  return node.asData();
}

const CodedNode::Array& asArray(const CodedNode& node) {
  if (!node.isArray()) mismatch("Array<Any>", node);
  return node.asArray();
}

} // namespace coded
} // namespace noctivar::schema
