// A paragraph laid out in a frame: words wrap at the frame's width (a word longer than a line breaks
// between characters), lines run from the top with natural alignment, and lines that do not fit
// wholly in the frame's height are dropped with all that follow.
#pragma once

#include "engine/gfx2d/FontRegistry.h"
#include "platform/values/Geometry.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _PangoLayout PangoLayout;

namespace noctivar::gfx2d {

class TextFrame {
public:
  struct Line {
    int index;          // line number in the paragraph layout
    double baseline;    // baseline y, from the frame's top
    platform::Rect bounds;        // typographic box of the line, relative to the frame's top left
    std::string text;   // the characters the line holds
  };

  TextFrame(std::string_view text, const Font& font, double width, double height);

  // The lines that fit, in order.
  const std::vector<Line>& lines() const { return lines_; }
  double width() const { return width_; }
  double height() const { return height_; }
  PangoLayout* layout() const { return layout_.get(); }

private:
  std::shared_ptr<PangoLayout> layout_;
  std::vector<Line> lines_;
  double width_;
  double height_;
};

} // namespace noctivar::gfx2d
