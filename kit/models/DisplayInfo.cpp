/*
 * Gives a display record its readable texts and its JSON form. shortUUID cuts the UUID to eight
 * user-perceived characters using ICU's character break rules, and friendlyName falls back to it
 * when a display has no name. displayDescription prefers the reported resolution over the frame.
 * to_json and from_json mirror each other: an optional is left out when absent and read back as
 * absent when missing or null, a rectangle travels as [[x, y], [width, height]] and a size as
 * [width, height].
 */
#include "kit/models/DisplayInfo.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "kit/models/ModelCoding.h"
#include "platform/text/Numbers.h"

namespace noctivar::kit {

using platform::Rect;
using platform::Size;
namespace {

// The first `count` user-perceived characters of UTF-8 text, never cutting a sequence apart.
std::string prefixCharacters(const std::string& text, int count) {
  // ICU's break iterator and indices count UTF-16 units, so the text is converted first; `end`
  // defaults to the whole length.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  // The unique_ptr owns the iterator ICU allocates. The root locale keeps the cut independent of
  // the user's locale, and creation can fail, which the check below handles.
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  int32_t end = u.length();
  if (U_SUCCESS(status) && it) {
    it->setText(u);
    int32_t pos = it->first();
    // Each next() steps past one grapheme. For "ab" with count 8, pos goes 0, 1, 2 and then DONE,
    // so `end` keeps the full length and short text comes back whole.
    for (int i = 0; i < count && pos != icu::BreakIterator::DONE; ++i) pos = it->next();
    if (pos != icu::BreakIterator::DONE) end = pos;
  } else {
    // Without ICU's rules, at least cut on code points.
    end = u.moveIndex32(0, std::min(count, u.countChar32()));
  }
  std::string out;
  // `end` always falls on a character or code-point boundary, so the UTF-8 written back never
  // holds a split sequence.
  u.tempSubString(0, end).toUTF8String(out);
  return out;
}

// A width or height as a whole number (fraction dropped). Values beyond 64-bit integers are written
// in full; what is not a number at all reads "?".
std::string wholeNumber(double v) {
  if (!std::isfinite(v)) return "?";
  double t = std::trunc(v);
  // trunc(-0.5) gives -0.0, which compares equal to 0, so a small negative value reads "0" and
  // never a signed zero.
  if (t == 0) return "0";
  // For example, 1920.7 truncates to 1920 and is written "1920".
  return platform::formatFixed(t, 0);
}

// decodeRect reads this nested layout back index by index.
nlohmann::json encodeRect(const Rect& r) { return nlohmann::json::array({{r.x, r.y}, {r.width, r.height}}); }
Rect decodeRect(const nlohmann::json& j) {
  // at() throws when an array is shorter than expected, and get<double> requires numbers.
  return Rect{j.at(0).at(0).get<double>(), j.at(0).at(1).get<double>(), j.at(1).at(0).get<double>(),
              j.at(1).at(1).get<double>()};
}
nlohmann::json encodeSize(const platform::Size& s) { return nlohmann::json::array({s.width, s.height}); }
platform::Size decodeSize(const nlohmann::json& j) { return platform::Size{j.at(0).get<double>(), j.at(1).get<double>()}; }

} // namespace

// The "..." is appended even when the UUID has eight characters or fewer.
std::string DisplayInfo::shortUUID() const { return prefixCharacters(uuid, 8) + "..."; }

std::string DisplayInfo::displayDescription() const {
  // A resolution wins over the frame, and refresh rate and scale are only shown in this branch.
  if (resolution) {
    std::string out = wholeNumber(resolution->width) + "x" + wholeNumber(resolution->height);
    if (refreshRate) out += " @ " + std::to_string(*refreshRate) + "Hz";
    // A scale of 1, or no scale, adds nothing; a scale of 2 adds " @ 2x".
    if (scale && *scale >= 2) out += " @ " + std::to_string(*scale) + "x";
    return out;
  }
  // A frame of 1440.0 by 900.0 gives "1440x900", with no rate or scale.
  if (frame) return wholeNumber(frame->width) + "x" + wholeNumber(frame->height);
  return "Unknown resolution";
}

std::string DisplayInfo::friendlyName() const {
  // A name wins. " (Main)" needs both flags, so a remembered main display shows only its name.
  if (displayName) return *displayName + (isMain && isConnected ? " (Main)" : "");
  // A connected display without a name never shows a config version.
  if (isConnected) return (isMain ? "Main Display " : "Display ") + shortUUID();
  std::string out = "Display " + shortUUID();
  // With configVersion 3 this gives "Display " plus the short UUID plus " (last seen: Config 3)".
  if (configVersion) out += " (last seen: Config " + std::to_string(*configVersion) + ")";
  return out;
}

void to_json(nlohmann::json& j, const DisplayInfo& v) {
  // Assigning a fresh object drops whatever `j` held. uuid, isMain and isConnected are always
  // written.
  j = nlohmann::json{{"uuid", v.uuid}};
  coding::putOptional(j, "displayID", v.displayID);
  if (v.frame) j["frame"] = encodeRect(*v.frame);
  j["isMain"] = v.isMain;
  j["isConnected"] = v.isConnected;
  if (v.resolution) j["resolution"] = encodeSize(*v.resolution);
  coding::putOptional(j, "refreshRate", v.refreshRate);
  coding::putOptional(j, "scale", v.scale);
  coding::putOptional(j, "configVersion", v.configVersion);
  coding::putOptional(j, "displayName", v.displayName);
}

void from_json(const nlohmann::json& j, DisplayInfo& v) {
  // uuid, isMain and isConnected are required: at() throws when one is missing.
  v.uuid = j.at("uuid").get<std::string>();
  v.displayID = coding::getOptional<std::uint32_t>(j, "displayID");
  // The reset keeps a reused DisplayInfo from keeping an old frame when the key is missing or
  // null.
  v.frame.reset();
  if (auto it = j.find("frame"); it != j.end() && !it->is_null()) v.frame = decodeRect(*it);
  v.isMain = j.at("isMain").get<bool>();
  v.isConnected = j.at("isConnected").get<bool>();
  v.resolution.reset();
  if (auto it = j.find("resolution"); it != j.end() && !it->is_null()) v.resolution = decodeSize(*it);
  v.refreshRate = coding::getOptional<std::int64_t>(j, "refreshRate");
  v.scale = coding::getOptional<std::int64_t>(j, "scale");
  v.configVersion = coding::getOptional<std::int64_t>(j, "configVersion");
  v.displayName = coding::getOptional<std::string>(j, "displayName");
}

} // namespace noctivar::kit
