// The fonts of text painting: every font name that the scenes use, mapped to an installed Debian font
// of the nearest look, loaded into a private font configuration so that a name always means the same
// file whatever the machine's own font settings say. Hinting is off and glyph positions are not
// rounded, so metrics scale linearly with the size.
//
// Text layout goes through one Pango context shared by the process; Pango is not thread-safe, so every
// use holds lock().
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;

namespace noctivar::gfx2d {

struct FontFace {
  std::string name;   // the name scenes ask for: "Menlo-Bold"
  std::string family; // the installed family: "DejaVu Sans Mono"
  int weight;         // CSS-like weight: 300 light, 400 regular, 500 medium, 700 bold
  std::string file;   // the file expected to provide it
};

class FontRegistry {
public:
  static FontRegistry& shared();

  // Every registered name, in a fixed order.
  static const std::vector<FontFace>& faces();
  // The face for a name; names not registered get the face of "Helvetica".
  static const FontFace& face(std::string_view name);

  // The file that the layout engine actually loads for `name` (empty when it loads none).
  std::string resolvedFile(std::string_view name);

  // Whether the file loaded for `name` has a glyph for the code point.
  bool covers(std::string_view name, char32_t codePoint);
  // `name` when its file covers the code point, else the first registered face that does (in
  // faces() order), else `name`: per-character fallback for atlases that must show every character.
  std::string faceFor(std::string_view name, char32_t codePoint);

  // A new description of `name` at `size` pixels; the caller frees it (pango_font_description_free).
  PangoFontDescription* describe(std::string_view name, double size) const;

  std::recursive_mutex& lock() { return lock_; }
  PangoContext* context() { return context_; }

private:
  FontRegistry();
  std::recursive_mutex lock_;
  PangoContext* context_ = nullptr;
};

// A font: a registered name at a size in pixels (the em size, as a point size at 72 dpi).
struct Font {
  std::string name;
  double size = 12;
};

} // namespace noctivar::gfx2d
