/*
 * Reads the host's request objects through their reflection mirrors. innerValue takes an
 * argument's first child, and childrenOf walks a nested mirror. Fields come either from labelled
 * children or from text scraped out of the value's description. Destinations pass through
 * sanitized before they are returned, so callers never see a size or scale outside its range.
 */
#include "extension/host/RequestParsing.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace noctivar::extension {

using platform::ReflectChild;
using platform::Reflectable;
using platform::ReflectValue;

namespace {

// The value of the first child of the argument's mirror; nullopt when the argument is absent, not
// a base-class object, or has no children.
std::optional<ReflectValue> innerValue(const Reflectable* argument) {
  if (!argument || !argument->isObject()) return std::nullopt;
  auto children = argument->children();
  if (children.empty()) return std::nullopt;
  return children.front().value;
}

// The mirror of a value: the children of a nested reflectable, none for plain values.
std::vector<ReflectChild> childrenOf(const ReflectValue& value) {
  if (auto* nested = std::get_if<std::shared_ptr<const Reflectable>>(&value); nested && *nested)
    return (*nested)->children();
  return {};
}

bool hasLabel(const ReflectChild& child, const char* label) { return child.label && *child.label == label; }

} // namespace

Destination Destination::sanitized() const {
  Destination result = *this;
  // If either side is not finite or lies outside 1...32768, both sides fall back to 2560 x 1440
  // together: 0 x 1080 becomes 2560 x 1440.
  auto sideOK = [](double v) { return std::isfinite(v) && v >= 1 && v <= 32768; };
  if (!sideOK(size.width) || !sideOK(size.height)) result.size = platform::Size{2560, 1440};
  // A scale that is NaN, below 1 or above 4 becomes 2.
  if (!std::isfinite(scaleFactor) || scaleFactor < 1 || scaleFactor > 4) result.scaleFactor = 2;
  return result;
}

std::optional<std::string> wallpaperID(const Reflectable* identifier) {
  if (!identifier || !identifier->isObject()) return std::nullopt;
  auto inner = innerValue(identifier);
  std::string description = inner ? platform::describe(*inner) : std::string();
  // Static, so the pattern compiles once; only upper-case hex matches, so a lower-case UUID gives
  // none.
  static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  std::smatch match;
  if (!std::regex_search(description, match, uuid)) return std::nullopt;
  return match.str();
}

std::optional<std::string> scrape(const std::string& description, const std::string& key) {
  auto at = description.find(key + ": ");
  if (at == std::string::npos) return std::nullopt;
  // The value starts just past the key, its colon and the space: "activityState" in
  // "(activityState: suspended, x: 1)" gives "suspended".
  auto rest = description.substr(at + key.size() + 2);
  // A comma anywhere later wins over an earlier ")": key a in "(a: x), (b: y)" gives "x)".
  if (auto comma = rest.find(','); comma != std::string::npos) return rest.substr(0, comma);
  if (auto paren = rest.find(')'); paren != std::string::npos) return rest.substr(0, paren);
  return std::nullopt;
}

RequestContext extractRequestContext(const Reflectable* request) {
  RequestContext context;
  auto inner = innerValue(request);
  if (!inner) return context;
  for (const auto& child : childrenOf(*inner))
    if (auto* flag = std::get_if<bool>(&child.value); flag && hasLabel(child, "isPreview")) context.isPreview = *flag;
  auto description = platform::describe(*inner);
  context.presentationMode = scrape(description, "presentationMode").value_or("default");
  context.activityState = scrape(description, "activityState").value_or("?");
  context.systemAppearance = scrape(description, "systemAppearance").value_or("?");
  return context;
}

std::optional<Destination> extractDestination(const Reflectable* request) {
  auto inner = innerValue(request);
  if (!inner) return std::nullopt;
  auto children = childrenOf(*inner);
  auto found = std::find_if(children.begin(), children.end(), [](const auto& c) { return hasLabel(c, "destination"); });
  if (found == children.end()) return std::nullopt;
  Destination destination;
  // Unlabelled or wrongly typed children leave their field at its default; a repeated label keeps
  // its last well-typed value.
  for (const auto& child : childrenOf(found->value)) {
    if (hasLabel(child, "size")) {
      if (auto* size = std::get_if<platform::ReflectSize>(&child.value))
        destination.size = platform::Size{size->width, size->height};
    } else if (hasLabel(child, "scaleFactor")) {
      if (auto* scale = std::get_if<double>(&child.value)) destination.scaleFactor = *scale;
    } else if (hasLabel(child, "directDisplayID")) {
      if (auto* display = std::get_if<uint32_t>(&child.value)) destination.displayID = *display;
    }
  }
  return destination.sanitized();
}

} // namespace noctivar::extension
