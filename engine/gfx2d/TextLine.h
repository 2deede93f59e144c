// One line of text set in one font: its typographic width, its ink (glyph-path) and optical bounds,
// drawn by Painter::drawText at a baseline origin. Line breaks in the text do not start new lines.
//
// Bounds are relative to the baseline origin, y growing downwards: ink above the baseline has a
// negative y.
#pragma once

#include "engine/gfx2d/FontRegistry.h"
#include "platform/values/Geometry.h"

#include <memory>
#include <string>
#include <string_view>

typedef struct _PangoLayout PangoLayout;

namespace noctivar::gfx2d {

class TextLine {
public:
  TextLine(std::string_view text, const Font& font);

  const std::string& text() const { return text_; }
  const Font& font() const { return font_; }
  // The sum of the advances, trailing spaces included.
  double width() const { return width_; }
  double ascent() const { return ascent_; }
  double descent() const { return descent_; }
  // The tight box of the glyph outlines; empty (zero size at the origin) for text without ink.
  platform::Rect inkBounds() const { return ink_; }
  // The typographic box: from the origin, the width wide, from the ascent above the baseline to the
  // descent below it.
  platform::Rect opticalBounds() const { return {0, -ascent_, width_, ascent_ + descent_}; }

  PangoLayout* layout() const { return layout_.get(); }

private:
  std::string text_;
  Font font_;
  std::shared_ptr<PangoLayout> layout_;
  double width_ = 0;
  double ascent_ = 0;
  double descent_ = 0;
  platform::Rect ink_{};
};

} // namespace noctivar::gfx2d
