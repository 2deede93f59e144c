// Short builders for expected coded trees, and an exact comparison that also checks key order.
#pragma once

#include "extension/schema/CodedForm.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <utility>

namespace noctivar::schema::testing {

// Each builder wraps one value in a CodedNode, so expected trees read as nested calls such as
// D({{"k", A({I(1), B(true)})}}).
inline CodedNode S(std::string s) { return CodedNode(std::move(s)); }
inline CodedNode I(std::int64_t i) { return CodedNode(i); }
inline CodedNode B(bool b) { return CodedNode(b); }
// Copies the string's bytes one by one into Bytes, so embedded NUL or high bytes survive;
// Data("ab") holds the two bytes 'a' and 'b'.
inline CodedNode Data(std::string bytes) { return CodedNode(Bytes(bytes.begin(), bytes.end())); }
inline CodedNode A(std::initializer_list<CodedNode> items = {}) { return CodedNode(PlistArray(items)); }
inline CodedNode D(std::initializer_list<std::pair<std::string, CodedNode>> entries = {}) {
  return CodedNode(PlistDictionary(entries));
}
// { name: {} }
inline CodedNode Case(const std::string& name) { return D({{name, D()}}); }

// Equal values with dictionary keys in the same order, at every level.
inline ::testing::AssertionResult exactTree(const CodedNode& actual, const CodedNode& expected,
                                            const std::string& path = "") {
  // Equality is checked first; key order is checked separately below, one level at a time, and the
  // recursion reports the dotted path of the first difference.
  if (!(actual == expected)) return ::testing::AssertionFailure() << "values differ at '" << path << "'";
  if (const auto* a = actual.get<PlistDictionary>()) {
    // The values are equal, so expected is a dictionary too and this dereference has a target.
    const auto* e = expected.get<PlistDictionary>();
    if (a->keys() != e->keys()) return ::testing::AssertionFailure() << "key order differs at '" << path << "'";
    for (const auto& entry : *a) {
      // The key lists match, so find always hits, and each child is compared under a path such as
      // ".desktop.groups".
      auto r = exactTree(entry.value, *e->find(entry.key), path + "." + entry.key);
      if (!r) return r;
    }
  } else if (const auto* arr = actual.get<PlistArray>()) {
    // Equal arrays have equal sizes, so earr[i] stays in range for each i below.
    const auto& earr = *expected.get<PlistArray>();
    for (size_t i = 0; i < arr->size(); ++i) {
      auto r = exactTree((*arr)[i], earr[i], path + "." + std::to_string(i));
      if (!r) return r;
    }
  }
  return ::testing::AssertionSuccess();
}

} // namespace noctivar::schema::testing
