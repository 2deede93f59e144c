/*
 * Builds the setting kinds and turns a stored value into one its spec accepts. Sliders are clamped
 * and snapped to their step, and a choice must name a known option. Text is trimmed and cut to a
 * count of graphemes, colours are clamped to 0 to 1, and a toggle must hold a boolean. A value of
 * the wrong case, or one that cannot be used, becomes the spec's default.
 */
#include "engine/SettingSpec.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace noctivar::engine {

using platform::RGBA;

SettingSpec::Kind SettingSpec::Kind::slider(double min, double max, double step, std::optional<std::string> unit) {
  Kind k;
  k.kind = Case::slider;
  k.min = min;
  k.max = max;
  k.step = step;
  k.unit = std::move(unit);
  return k;
}

SettingSpec::Kind SettingSpec::Kind::choice(std::vector<ChoiceOption> options) {
  Kind k;
  k.kind = Case::choice;
  k.options = std::move(options);
  return k;
}

SettingSpec::Kind SettingSpec::Kind::text(int maxLength) {
  Kind k;
  k.kind = Case::text;
  k.maxLength = maxLength;
  return k;
}

// A default Kind is already a toggle.
SettingSpec::Kind SettingSpec::Kind::toggle() { return Kind{}; }

SettingSpec::Kind SettingSpec::Kind::color() {
  Kind k;
  k.kind = Case::color;
  return k;
}

namespace {

double clamp(double v, double lo, double hi) {
  if (v <= lo) return lo;
  if (v > hi) return hi;
  return v;
}

// Example with min 0.25, max 3, step 0.05 and v 1.23: (1.23 - 0.25) / 0.05 = 19.6 rounds to 20,
// giving 1.25. It differs from 1.23 by far more than the tolerance, so 1.25 is returned.
std::optional<double> resolveSlider(const SettingSpec::Kind& k, double v) {
  if (!std::isfinite(v)) return std::nullopt;
  double c = clamp(v, k.min, k.max);
  // A zero, negative or NaN step skips snapping, so the value is only clamped.
  if (!(k.step > 0)) return c;
  double s = std::round((c - k.min) / k.step) * k.step + k.min; // std::round: halves away from zero
  // Snapping can round past max when max is off the step grid. With min 0, max 1 and step 0.4, a
  // value of 1 snaps to 1.2 and is clamped back to 1.
  s = clamp(s, k.min, k.max);
  // When the snap moves the value only by float noise, the clamped value is kept as given rather
  // than rebuilt as min plus a multiple of step.
  return std::fabs(s - c) > k.step * 0.000001 ? s : c;
}

// Tabs are not space separators in Unicode, so they are added by hand; line feeds were already
// turned into spaces.
bool isTrimmedSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// Line feeds become spaces, space separators and tabs are trimmed at both ends, and the result is cut
// to maxLength user-perceived characters. Nothing when the trimmed text is empty.
std::optional<std::string> resolveText(const std::string& stored, int maxLength) {
  std::string t = stored;
  std::replace(t.begin(), t.end(), '\n', ' ');
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(t);
  int32_t start = 0;
  int32_t end = u.length();
  while (start < end && isTrimmedSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
  while (end > start) {
    int32_t prev = u.moveIndex32(end, -1);
    if (!isTrimmedSpace(u.char32At(prev))) break;
    end = prev;
  }
  if (start >= end) return std::nullopt;
  icu::UnicodeString trimmed = u.tempSubStringBetween(start, end);

  UErrorCode status = U_ZERO_ERROR;
  // A root-locale character iterator counts user-perceived characters, so a letter with combining
  // marks counts as one.
  std::unique_ptr<icu::BreakIterator> graphemes(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  int32_t cut = trimmed.length();
  // If ICU cannot make the iterator, the trimmed text is kept whole.
  if (U_SUCCESS(status) && graphemes) {
    graphemes->setText(trimmed);
    int count = 0;
    int32_t pos = graphemes->first();
    cut = 0;
    // A negative maxLength counts as 0. The loop stops early when the text has fewer graphemes
    // than the limit.
    while (count < std::max(maxLength, 0)) {
      int32_t nextPos = graphemes->next();
      if (nextPos == icu::BreakIterator::DONE) break;
      pos = nextPos;
      ++count;
    }
    // A limit of 0 keeps nothing and yields an empty but present string, not the default.
    cut = count == 0 ? 0 : pos;
  }
  std::string out;
  trimmed.tempSubStringBetween(0, cut).toUTF8String(out);
  return out;
}

} // namespace

SettingValue SettingSpec::resolve(const std::optional<SettingValue>& stored) const {
  if (!stored) return defaultValue;
  switch (kind.kind) {
  case Kind::Case::slider: {
    auto v = stored->asNumber();
    if (!v) return defaultValue;
    auto r = resolveSlider(kind, *v);
    return r ? SettingValue::number(*r) : defaultValue;
  }
  case Kind::Case::choice: {
    auto id = stored->asChoice();
    if (!id) return defaultValue;
    bool known = std::any_of(kind.options.begin(), kind.options.end(),
                             [&](const ChoiceOption& o) { return o.id == *id; });
    return known ? *stored : defaultValue;
  }
  case Kind::Case::text: {
    auto t = stored->asText();
    if (!t) return defaultValue;
    auto r = resolveText(*t, kind.maxLength);
    return r ? SettingValue::text(*r) : defaultValue;
  }
  case Kind::Case::toggle:
    // A stored false is kept too, because only the case is checked, not the value.
    return stored->asBool() ? *stored : defaultValue;
  case Kind::Case::color: {
    auto c = stored->asColor();
    if (!c) return defaultValue;
    // +infinity gives 1 and -infinity gives 0.
    auto unitClamp = [](double x) { return !(x > 0) ? 0.0 : (x > 1 ? 1.0 : x); }; // NaN gives 0
    return SettingValue::color(RGBA{unitClamp(c->r), unitClamp(c->g), unitClamp(c->b), unitClamp(c->a)});
  }
  }
  return defaultValue;
}

// Built on first call; the static local makes that initialisation thread-safe.
const SettingSpec& playbackSpeedSpec() {
  static const SettingSpec spec{"playbackSpeed", "Playback speed", SettingSpec::Kind::slider(0.25, 3, 0.05, "×"),
                                SettingValue::number(1), "Speeds up or slows down the whole animation"};
  return spec;
}

} // namespace noctivar::engine
