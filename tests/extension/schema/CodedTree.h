// Short builders for expected coded trees.
#pragma once

#include "extension/schema/CodedForm.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace noctivar::schema::testing {

inline CodedNode S(std::string s) { return CodedNode::string(std::move(s)); }
inline CodedNode I(std::int64_t i) { return CodedNode::integer(i); }
inline CodedNode B(bool b) { return CodedNode::boolean(b); }
inline CodedNode Data(std::string bytes) { return CodedNode::data(Bytes(bytes.begin(), bytes.end())); }
inline CodedNode A(std::initializer_list<CodedNode> items = {}) { return CodedNode::array(items); }
inline CodedNode D(std::initializer_list<std::pair<std::string, CodedNode>> entries = {}) {
  CodedNode d = CodedNode::dictionary();
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}
// { name: {} }
inline CodedNode Case(const std::string& name) { return D({{name, D()}}); }

} // namespace noctivar::schema::testing
