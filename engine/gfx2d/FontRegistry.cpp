/*
 * Resolves the font names that scenes ask for to installed families and files, and gives text
 * layout a Pango context that sees only those files. The constructor runs once, through shared().
 * It loads each registered file into a fresh fontconfig configuration, asking the system
 * configuration when a file is missing, then adds the fallback faces. It hands that configuration
 * to a Pango cairo font map and sets up unhinted 72 dpi rendering on the context. resolvedFile and
 * covers load a 12 pixel font through that context while holding lock_, and faceFor is built on
 * covers.
 */
#include "engine/gfx2d/FontRegistry.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>
#include <filesystem>

namespace noctivar::gfx2d {

namespace {

// Install directories of the expected files; each face's file path is one of these plus a file
// name.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";
const std::string kRoboto = "/usr/share/fonts/truetype/roboto/unhinted/";
const std::string kLiberation = "/usr/share/fonts/truetype/liberation2/";
const std::string kVL = "/usr/share/fonts/truetype/vlgothic/";

// Faces that only serve characters the named faces lack.
const std::vector<std::string> kFallbackFiles = {kDejaVu + "DejaVuSans.ttf", kDejaVu + "DejaVuSans-Bold.ttf"};

// Finds a family in the system's own configuration when the expected file is not where Debian puts it.
std::string systemFile(const FontFace& f) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(f.family.c_str()));
  // fontconfig has its own weight scale, so the CSS-like 400 or 700 is converted before matching.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(f.weight));
  // Config and default substitution fill the pattern's unset fields as an ordinary lookup would,
  // so FcFontMatch can rank candidates; nullptr means the current system configuration.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string file;
  FcChar8* family = nullptr;
  FcChar8* path = nullptr;
  // FcFontMatch returns its nearest font even for an unknown family, so a match of another family
  // is rejected and the result stays empty.
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
      f.family == reinterpret_cast<const char*>(family) && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
    file = reinterpret_cast<const char*>(path);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return file;
}

// An empty path, from a failed system lookup, adds nothing.
void addFile(FcConfig* config, const std::string& file) {
  if (!file.empty()) FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()));
}

} // namespace

// Built on the first call and never changed, so references into it stay valid for the life of the
// process. Several names may share one family and file, as the three Menlo spellings do.
const std::vector<FontFace>& FontRegistry::faces() {
  static const std::vector<FontFace> all = {
      {"Menlo-Bold", "DejaVu Sans Mono", 700, kDejaVu + "DejaVuSansMono-Bold.ttf"},
      {"Menlo-Regular", "DejaVu Sans Mono", 400, kDejaVu + "DejaVuSansMono.ttf"},
      {"Menlo", "DejaVu Sans Mono", 400, kDejaVu + "DejaVuSansMono.ttf"},
      {"HelveticaNeue", "Roboto", 400, kRoboto + "RobotoTTF/Roboto-Regular.ttf"},
      {"HelveticaNeue-Light", "Roboto", 300, kRoboto + "RobotoTTF/Roboto-Light.ttf"},
      {"HelveticaNeue-Medium", "Roboto", 500, kRoboto + "RobotoTTF/Roboto-Medium.ttf"},
      {"HelveticaNeue-Bold", "Roboto", 700, kRoboto + "RobotoTTF/Roboto-Bold.ttf"},
      {"HelveticaNeue-CondensedBlack", "Roboto Condensed", 700, kRoboto + "RobotoCondensed-Bold.ttf"},
      {"Helvetica", "Liberation Sans", 400, kLiberation + "LiberationSans-Regular.ttf"},
      {"Helvetica-Bold", "Liberation Sans", 700, kLiberation + "LiberationSans-Bold.ttf"},
      {"HiraginoSans-W5", "VL Gothic", 400, kVL + "VL-Gothic-Regular.ttf"},
  };
  return all;
}

// Exact name first, then the "Helvetica" entry, and the first entry only if that were absent; the
// returned reference points into faces().
const FontFace& FontRegistry::face(std::string_view name) {
  for (const FontFace& f : faces())
    if (f.name == name) return f;
  for (const FontFace& f : faces())
    if (f.name == "Helvetica") return f;
  return faces().front();
}

// A function-local static: the first call runs the constructor's font loading.
FontRegistry& FontRegistry::shared() {
  static FontRegistry registry;
  return registry;
}

FontRegistry::FontRegistry() {
  // FcInit loads the system configuration, which systemFile consults while the private one is
  // still being filled.
  FcInit();
  FcConfig* config = FcConfigCreate();
  // Each face contributes its expected file when present, else the file the system configuration
  // lists for exactly its family, else nothing.
  for (const FontFace& f : faces()) {
    if (std::filesystem::exists(f.file))
      addFile(config, f.file);
    else
      addFile(config, systemFile(f));
  }
  for (const std::string& file : kFallbackFiles)
    if (std::filesystem::exists(file)) addFile(config, file);

  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (map && PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
  FcConfigDestroy(config); // the font map holds its own reference
  // Without a font map context_ stays null, and resolvedFile and covers then answer empty and
  // false.
  if (!map) return;
  context_ = pango_font_map_create_context(map);
  g_object_unref(map); // the context keeps the map alive

  // No hinting of outlines or metrics keeps glyph shapes and advances proportional to size; grey
  // antialiasing avoids colour fringes.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
  // At 72 dpi a point is a pixel, so the absolute sizes set by describe are pixel sizes.
  pango_cairo_context_set_resolution(context_, 72);
  pango_context_set_round_glyph_positions(context_, FALSE);
}

// Takes no lock and uses no context, since it only builds a new description.
PangoFontDescription* FontRegistry::describe(std::string_view name, double size) const {
  const FontFace& f = face(name);
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, f.family.c_str());
  // The CSS-like weights are also Pango's weight values (400 normal, 700 bold), so a plain cast
  // suffices.
  pango_font_description_set_weight(d, static_cast<PangoWeight>(f.weight));
  pango_font_description_set_style(d, PANGO_STYLE_NORMAL);
  pango_font_description_set_stretch(d, PANGO_STRETCH_NORMAL);
  // A non-finite, zero or negative size becomes 0.001 pixels; Pango sizes are in units of
  // 1/PANGO_SCALE, so 12 pixels becomes 12 × 1024 = 12288.
  double px = std::isfinite(size) && size > 0 ? size : 0.001;
  pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
  return d;
}

std::string FontRegistry::resolvedFile(std::string_view name) {
  // lock_ is recursive, so a caller already holding lock() may call this.
  std::lock_guard guard(lock_);
  if (!context_) return {};
  PangoFontDescription* d = describe(name, 12);
  PangoFont* font = pango_context_load_font(context_, d);
  pango_font_description_free(d);
  std::string file;
  if (font && PANGO_IS_FC_FONT(font)) {
    // The pattern belongs to the font, so the path is copied into a std::string before the font is
    // released.
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    FcChar8* path = nullptr;
    if (pattern && FcPatternGetString(pattern, FC_FILE, 0, &path) == FcResultMatch)
      file = reinterpret_cast<const char*>(path);
  }
  if (font) g_object_unref(font);
  return file;
}

} // namespace noctivar::gfx2d

namespace noctivar::gfx2d {

bool FontRegistry::covers(std::string_view name, char32_t codePoint) {
  std::lock_guard guard(lock_);
  if (!context_) return false;
  PangoFontDescription* d = describe(name, 12);
  PangoFont* font = pango_context_load_font(context_, d);
  pango_font_description_free(d);
  if (!font) return false;
  // The loaded font must also be the face's own family: a substitute would not be what the name means.
  bool ok = pango_font_has_char(font, gunichar(codePoint));
  // Fonts not backed by fontconfig are judged by the glyph check alone.
  if (ok && PANGO_IS_FC_FONT(font)) {
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    FcChar8* family = nullptr;
    ok = pattern && FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch &&
         face(name).family == reinterpret_cast<const char*>(family);
  }
  g_object_unref(font);
  return ok;
}

// May load one font for `name` and one per registered face, each under the lock taken in covers;
// when no face covers the code point the requested name is kept.
std::string FontRegistry::faceFor(std::string_view name, char32_t codePoint) {
  if (covers(name, codePoint)) return std::string(name);
  for (const FontFace& f : faces())
    if (covers(f.name, codePoint)) return f.name;
  return std::string(name);
}

} // namespace noctivar::gfx2d
