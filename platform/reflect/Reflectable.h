// The reflection model of the framework's request objects: what the host may read of an object
// it has no declaration for.
//
// An object or value shows a type name, an ordered list of children (each with an optional label
// and a typed value) and a textual description. The host reads requests only through this, the
// way a language mirror reads stored properties; the framework stand-in implements it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace noctivar::platform {

class Reflectable;

// A size in points.
struct ReflectSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const ReflectSize&, const ReflectSize&) = default;
};

// An enumeration case, shown by its bare name.
struct ReflectSymbol {
  std::string name;
  friend bool operator==(const ReflectSymbol&, const ReflectSymbol&) = default;
};

// The typed value of a child. uint32_t and int64_t are distinct types on purpose: a reader that
// asks for an unsigned 32-bit number does not take a signed one.
using ReflectValue = std::variant<std::monostate, bool, int64_t, uint32_t, double, std::string, ReflectSize,
                                  ReflectSymbol, std::shared_ptr<const Reflectable>>;

struct ReflectChild {
  std::optional<std::string> label;
  ReflectValue value;
};

class Reflectable {
public:
  virtual ~Reflectable() = default;
  virtual std::string typeName() const = 0;
  // The stored properties, in declaration order.
  virtual std::vector<ReflectChild> children() const = 0;
  // The general textual description; see describe() for the default form.
  virtual std::string description() const = 0;
  // True for objects of the platform's base object class (what the framework sends), false for
  // plain values nested inside them.
  virtual bool isObject() const = 0;
};

// The default description of a record: "TypeName(label: value, label: value)", where child texts
// stand in double quotes, symbols bare, sizes as "(width: w, height: h)", nothing as "nil", and
// unlabelled children without "label: ".
std::string describe(const Reflectable& value);
// The general description of any value: a text as itself (no quotes), a reflectable by its
// description(), everything else as inside a record.
std::string describe(const ReflectValue& value);

// A plain value with a type name and children; its description is describe(*this) unless given.
class ReflectRecord final : public Reflectable {
public:
  ReflectRecord(std::string typeName, std::vector<ReflectChild> children, bool isObject = false,
                std::optional<std::string> description = std::nullopt)
      : typeName_(std::move(typeName)), children_(std::move(children)), isObject_(isObject),
        description_(std::move(description)) {}

  std::string typeName() const override { return typeName_; }
  std::vector<ReflectChild> children() const override { return children_; }
  std::string description() const override { return description_ ? *description_ : describe(*this); }
  bool isObject() const override { return isObject_; }

private:
  std::string typeName_;
  std::vector<ReflectChild> children_;
  bool isObject_;
  std::optional<std::string> description_;
};

} // namespace noctivar::platform
