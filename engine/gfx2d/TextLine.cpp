#include "engine/gfx2d/TextLine.h"

#include "engine/gfx2d/TextFrame.h"

#include <pango/pangocairo.h>

#include <algorithm>

namespace noctivar::gfx2d {

using platform::Point;
using platform::Rect;

namespace {

// Callers hold the registry lock. Returns an empty pointer when the registry has no Pango context,
// and both constructors then keep zero or empty measurements.
std::shared_ptr<PangoLayout> makeLayout(FontRegistry& registry, std::string_view text, const Font& font) {
  PangoContext* context = registry.context();
  if (!context) return {};
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* d = registry.describe(font.name, font.size);
  pango_layout_set_font_description(layout, d);
  // The layout keeps its own copy of the description, so this one can be freed at once.
  pango_font_description_free(d);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  // Releasing the layout takes the shared registry lock, just as creating it does.
  return std::shared_ptr<PangoLayout>(layout, [](PangoLayout* l) {
    std::lock_guard guard(FontRegistry::shared().lock());
    g_object_unref(l);
  });
}

// Example: 12288 Pango units give 12288 / 1024 = 12.0.
double units(int v) { return static_cast<double>(v) / PANGO_SCALE; }

} // namespace

TextLine::TextLine(std::string_view text, const Font& font) : text_(text), font_(font) {
  FontRegistry& registry = FontRegistry::shared();
  std::lock_guard guard(registry.lock());
  layout_ = makeLayout(registry, text, font);
  if (!layout_) return;
  pango_layout_set_single_paragraph_mode(layout_.get(), TRUE);
  PangoLayoutLine* line = pango_layout_get_line_readonly(layout_.get(), 0);
  if (!line) return;
  PangoRectangle ink, logical;
  pango_layout_line_get_extents(line, &ink, &logical);
  width_ = units(logical.width);
  // The logical box is relative to the baseline, so its y is negative above it. Example: y =
  // -12288 and height = 15360 give an ascent of 12 and a descent of 3.
  ascent_ = units(-logical.y);
  descent_ = units(logical.y + logical.height);
  // Text with no ink keeps ink_ at zero size at the origin.
  if (ink.width > 0 && ink.height > 0) ink_ = {units(ink.x), units(ink.y), units(ink.width), units(ink.height)};
}

TextFrame::TextFrame(std::string_view text, const Font& font, double width, double height)
    : width_(std::max(width, 0.0)), height_(std::max(height, 0.0)) {
  FontRegistry& registry = FontRegistry::shared();
  std::lock_guard guard(registry.lock());
  layout_ = makeLayout(registry, text, font);
  // A zero, negative or NaN width leaves lines_ empty.
  if (!layout_ || !(width_ > 0)) return;
  PangoLayout* layout = layout_.get();
  pango_layout_set_width(layout, static_cast<int>(width_ * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
  // With the direction taken from the text, left alignment flips for right-to-left paragraphs.
  pango_layout_set_auto_dir(layout, TRUE);

  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  int index = 0;
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    Rect box{units(logical.x), units(logical.y), units(logical.width), units(logical.height)};
    // The 1e-6 tolerance keeps a line whose bottom lands exactly on the height. The first line
    // that overflows ends the loop, so every line after it is dropped too.
    if (box.maxY() > height_ + 1e-6) break;
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    std::string s;
    // start_index and length are byte offsets into the text passed to Pango. They are checked
    // against `text` before slicing.
    if (line && line->start_index >= 0 && line->start_index + line->length <= static_cast<int>(text.size()))
      s = std::string(text.substr(static_cast<size_t>(line->start_index), static_cast<size_t>(line->length)));
    lines_.push_back({index, units(pango_layout_iter_get_baseline(iter)), box, std::move(s)});
    ++index;
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
}

} // namespace noctivar::gfx2d
