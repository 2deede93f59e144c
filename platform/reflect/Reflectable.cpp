/*
 * Renders reflected values as text: number() gives each double a form that reads as a floating
 * number, Describer turns every ReflectValue alternative into its nested text, and the two
 * describe() functions build on Describer.
 */
#include "platform/reflect/Reflectable.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/text/Numbers.h"

namespace noctivar::platform {

namespace {
std::string number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Whole numbers as "2560.0"; others in the shortest form that reads back the same.
  if (v == std::floor(v) && std::fabs(v) < 1e16) return std::to_string(static_cast<long long>(v)) + ".0";
  std::string text;
  // Tries precisions 1 to 17 and stops at the first text that parses back to exactly v; if none
  // does, the 17-digit text is kept.
  for (int precision = 1; precision <= 17; ++precision) {
    text = formatGeneral(v, precision);
    if (parseDecimal(text) == v) break;
  }
  // A text with no point, exponent or letter gets ".0" so it still reads as a floating value.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

struct Describer {
  std::string operator()(std::monostate) const { return "nil"; }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(int64_t v) const { return std::to_string(v); }
  std::string operator()(uint32_t v) const { return std::to_string(v); }
  std::string operator()(double v) const { return number(v); }
  std::string operator()(const std::string& v) const { return "\"" + v + "\""; }
  std::string operator()(const ReflectSize& v) const {
    return "(width: " + number(v.width) + ", height: " + number(v.height) + ")";
  }
  std::string operator()(const ReflectSymbol& v) const { return v.name; }
  std::string operator()(const std::shared_ptr<const Reflectable>& v) const { return v ? v->description() : "nil"; }
};
} // namespace

std::string describe(const ReflectValue& value) {
  // Only at the top level is a text left bare; inside a record Describer wraps it in double
  // quotes.
  if (auto* text = std::get_if<std::string>(&value)) return *text;
  return std::visit(Describer{}, value);
}

std::string describe(const Reflectable& value) {
  std::string text = value.typeName() + "(";
  bool first = true;
  for (const auto& child : value.children()) {
    if (!first) text += ", ";
    first = false;
    if (child.label) text += *child.label + ": ";
    text += std::visit(Describer{}, child.value);
  }
  return text + ")";
}

} // namespace noctivar::platform
