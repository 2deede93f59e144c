// The coded form of the view models: a property-list value whose dictionaries keep their keys in
// writing order and whose integers, booleans, strings and byte strings stay apart. Helpers that read
// it back strictly, failing with the decoder's missing-key and type-mismatch errors.
#pragma once

#include "engine/DecodingError.h"
#include "platform/plist/PlistValue.h"

#include <cstdint>
#include <string>

namespace noctivar::schema {

using CodedNode = platform::PlistValue;
using platform::Bytes;
using platform::PlistArray;
using platform::PlistDictionary;

namespace coded {

using engine::DecodingError;

// "a dictionary", "a string", ... as the error texts name coded kinds.
std::string describeKind(const CodedNode& node);

[[noreturn]] void missingKey(const std::string& key);
[[noreturn]] void mismatch(const std::string& expected, const CodedNode& found);

const PlistDictionary& requireDictionary(const CodedNode& node);
const CodedNode& required(const CodedNode& dictionary, const std::string& key);
const CodedNode* optional(const CodedNode& dictionary, const std::string& key);
bool contains(const CodedNode& dictionary, const std::string& key);

std::string asString(const CodedNode& node);
std::int64_t asInteger(const CodedNode& node);
bool asBool(const CodedNode& node);
Bytes asData(const CodedNode& node);
const PlistArray& asArray(const CodedNode& node);

} // namespace coded
} // namespace noctivar::schema
