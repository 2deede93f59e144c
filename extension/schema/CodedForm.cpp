/*
 * Strict readers of the coded form. Each accessor checks the node's kind with get<T>() and throws
 * a DecodingError on a wrong kind or an absent key. The error text names the expected type and,
 * through describeKind, the kind actually found. required, optional and contains all pass through
 * requireDictionary first, so asking a non-dictionary for a key is a type mismatch, not a missing
 * key. Strings, integers, bools and bytes come back as copies, while dictionaries and arrays come
 * back as references into the node.
 */
#include "extension/schema/CodedForm.h"

namespace noctivar::schema::coded {

using platform::PlistValue;

std::string describeKind(const CodedNode& node) {
  switch (node.type()) {
  case PlistValue::Type::dictionary: return "a dictionary";
  case PlistValue::Type::array: return "an array";
  case PlistValue::Type::string: return "a string";
  // Integers and reals share one description, so a mismatch text does not tell them apart.
  case PlistValue::Type::integer:
  case PlistValue::Type::real: return "a number";
  case PlistValue::Type::boolean: return "a bool";
  case PlistValue::Type::data: return "data";
  case PlistValue::Type::date: return "a date";
  case PlistValue::Type::uid: return "an object reference";
  }
  // Reached only for a type value outside the enumerators handled above.
  return "a value";
}

void missingKey(const std::string& key) {
  throw DecodingError(DecodingError::Kind::keyNotFound, "No value associated with key \"" + key + "\".");
}

void mismatch(const std::string& expected, const CodedNode& found) {
  throw DecodingError(DecodingError::Kind::typeMismatch,
                      "Expected to decode " + expected + " but found " + describeKind(found) + " instead.");
}

const PlistDictionary& requireDictionary(const CodedNode& node) {
  const auto* d = node.get<PlistDictionary>();
  // mismatch never returns, so the dereference below runs only when d is non-null.
  if (!d) mismatch("Dictionary<String, Any>", node);
  return *d;
}

const CodedNode& required(const CodedNode& dictionary, const std::string& key) {
  const CodedNode* v = requireDictionary(dictionary).find(key);
  if (!v) missingKey(key);
  return *v;
}

const CodedNode* optional(const CodedNode& dictionary, const std::string& key) {
  return requireDictionary(dictionary).find(key);
}

// Still throws a type mismatch when `dictionary` is not a dictionary, rather than answering false.
bool contains(const CodedNode& dictionary, const std::string& key) { return optional(dictionary, key) != nullptr; }

std::string asString(const CodedNode& node) {
  const auto* s = node.get<std::string>();
  if (!s) mismatch("String", node);
  return *s;
}

std::int64_t asInteger(const CodedNode& node) {
  // Only an integer passes; a real is a mismatch here even though describeKind calls both "a
  // number".
  const auto* i = node.get<std::int64_t>();
  if (!i) mismatch("Int", node);
  return *i;
}

bool asBool(const CodedNode& node) {
  const auto* b = node.get<bool>();
  if (!b) mismatch("Bool", node);
  return *b;
}

Bytes asData(const CodedNode& node) {
  const auto* d = node.get<Bytes>();
  if (!d) mismatch("Data", node);
  return *d;
}

const PlistArray& asArray(const CodedNode& node) {
  const auto* a = node.get<PlistArray>();
  if (!a) mismatch("Array<Any>", node);
  return *a;
}

} // namespace noctivar::schema::coded
