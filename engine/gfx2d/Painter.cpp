/*
 * Draws into a Bitmap through a cairo context on its surface, keeping its own State (fill and
 * stroke colours, alpha factor, blend mode, shadow) beside cairo's graphics state; save and
 * restore push and pop both together. Every drawing operation except clearRect works out
 * user-space bounds and hands a drawing function to paint. When a shadow is set, paint runs that
 * function first into an A8 mask copying the current transform and line style, blurs the mask and
 * paints the shadow colour through it at the device offset, then runs it again on the bitmap. Text
 * drawing holds FontRegistry's lock because it uses Pango layouts, and the destructor calls the
 * bitmap's finishPainting.
 */
#include "engine/gfx2d/Painter.h"

#include "engine/gfx2d/FontRegistry.h"
#include "engine/gfx2d/ShadowBlur.h"
#include "engine/gfx2d/TextFrame.h"
#include "engine/gfx2d/TextLine.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace noctivar::gfx2d {

using platform::Point;
using platform::Rect;
using platform::RGBA;

namespace {

// A value outside the listed modes falls back to ordinary source-over.
cairo_operator_t op(BlendMode m) {
  switch (m) {
  case BlendMode::normal: return CAIRO_OPERATOR_OVER;
  case BlendMode::copy: return CAIRO_OPERATOR_SOURCE;
  case BlendMode::clear: return CAIRO_OPERATOR_CLEAR;
  case BlendMode::plus: return CAIRO_OPERATOR_ADD;
  case BlendMode::multiply: return CAIRO_OPERATOR_MULTIPLY;
  case BlendMode::screen: return CAIRO_OPERATOR_SCREEN;
  }
  return CAIRO_OPERATOR_OVER;
}

// NaN and infinities become 0 and other values are clamped, so 1.7 becomes 1 and -0.2 becomes 0.
double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// A rectangle large enough to stand for "everywhere" in user space, for half-plane clips.
constexpr double kFar = 1e6;

} // namespace

Painter::Painter(Bitmap& target) : target_(target) {
  cairo_surface_t* surface = target.surface();
  if (surface) {
    cr_ = cairo_create(surface);
  } else {
    // An empty bitmap: a 1 × 1 scratch surface keeps every call valid and paints nothing visible.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cr_ = cairo_create(scratch);
    // The context holds its own reference to the scratch surface, so releasing this one does not
    // free it.
    cairo_surface_destroy(scratch);
  }
  // Defaults: nonzero winding fill and a 1 pixel line.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
  cairo_set_line_width(cr_, 1);
}

Painter::~Painter() {
  // The context is destroyed before finishPainting so every operation has reached the surface.
  cairo_destroy(cr_);
  target_.finishPainting();
}

void Painter::save() {
  cairo_save(cr_);
  // State is pushed in step with cairo_save so one restore undoes both.
  stack_.push_back(state_);
}

void Painter::restore() {
  // An unmatched restore touches neither stack, keeping the two in step.
  if (stack_.empty()) return;
  cairo_restore(cr_);
  state_ = stack_.back();
  stack_.pop_back();
}

void Painter::translate(double dx, double dy) { cairo_translate(cr_, dx, dy); }
void Painter::scale(double sx, double sy) {
  // A zero or non-finite factor would make the transform singular or invalid, so such calls are
  // ignored.
  if (sx != 0 && sy != 0 && std::isfinite(sx) && std::isfinite(sy)) cairo_scale(cr_, sx, sy);
}
void Painter::rotate(double radians) {
  if (std::isfinite(radians)) cairo_rotate(cr_, radians);
}
void Painter::concat(double a, double b, double c, double d, double tx, double ty) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, a, b, c, d, tx, ty);
  // cairo_matrix_invert overwrites m, so it is rebuilt below before use.
  if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return; // singular: ignored
  cairo_matrix_init(&m, a, b, c, d, tx, ty);
  cairo_transform(cr_, &m);
}

// Negative or non-finite widths become 1.
void Painter::setLineWidth(double w) { cairo_set_line_width(cr_, std::isfinite(w) && w >= 0 ? w : 1); }
void Painter::setLineCap(LineCap cap) {
  cairo_set_line_cap(cr_, cap == LineCap::round    ? CAIRO_LINE_CAP_ROUND
                          : cap == LineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                   : CAIRO_LINE_CAP_BUTT);
}
void Painter::setLineJoin(LineJoin join) {
  cairo_set_line_join(cr_, join == LineJoin::round   ? CAIRO_LINE_JOIN_ROUND
                           : join == LineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                     : CAIRO_LINE_JOIN_MITER);
}
void Painter::setLineDash(const std::vector<double>& lengths, double phase) {
  cairo_set_dash(cr_, lengths.data(), static_cast<int>(lengths.size()), phase);
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) cairo_set_dash(cr_, nullptr, 0, 0);
}
// Kept only in state_; it reaches cairo through setSource, the gradient stops and drawImage's
// paint alpha.
void Painter::setAlpha(double alpha) { state_.alpha = unit(alpha); }
void Painter::setBlendMode(BlendMode mode) {
  state_.blend = mode;
  cairo_set_operator(cr_, op(mode));
}
void Painter::setAntialias(bool on) { cairo_set_antialias(cr_, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE); }

void Painter::setShadow(Point offset, double blur, RGBA color) {
  // Non-finite offsets become 0, and a non-positive or non-finite blur becomes 0.
  state_.shadowOffset = {std::isfinite(offset.x) ? offset.x : 0, std::isfinite(offset.y) ? offset.y : 0};
  state_.shadowBlur = std::isfinite(blur) && blur > 0 ? blur : 0;
  state_.shadowColor = color;
}
// paint draws a shadow only when the shadow colour's alpha is above 0, so a clear colour turns it
// off and leaves offset and blur as they were.
void Painter::clearShadow() { state_.shadowColor = RGBA::clear(); }

void Painter::clip(const Path& path, FillRule rule) {
  // apply replaces any path already on the context.
  path.apply(cr_);
  cairo_set_fill_rule(cr_, rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr_);
}

void Painter::clipToRect(const Rect& r) {
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
  cairo_clip(cr_);
}

void Painter::setSource(cairo_t* cr, RGBA c) const {
  // Colour alpha times the painter's alpha: alpha 0.5 under setAlpha(0.4) paints at 0.2.
  cairo_set_source_rgba(cr, unit(c.r), unit(c.g), unit(c.b), unit(c.a) * state_.alpha);
}

Rect Painter::deviceBounds(const Rect& u) const {
  // All four corners are transformed because under rotation any of them can be extreme: the square
  // 0,0,10,10 turned by 45° spans x from -7.07 to 7.07 and y from 0 to 14.14.
  double xs[4] = {u.minX(), u.maxX(), u.maxX(), u.minX()};
  double ys[4] = {u.minY(), u.minY(), u.maxY(), u.maxY()};
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    cairo_user_to_device(cr_, &xs[i], &ys[i]);
    l = std::min(l, xs[i]);
    r = std::max(r, xs[i]);
    t = std::min(t, ys[i]);
    b = std::max(b, ys[i]);
  }
  // A non-finite corner gives an empty rectangle, which makes paint skip the shadow.
  if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b)) return {};
  return {l, t, r - l, b - t};
}

void Painter::paint(const Rect& userBounds, const std::function<void(cairo_t*)>& draw) {
  const State& s = state_;
  if (s.shadowColor.a > 0 && state_.alpha > 0 && !target_.isEmpty()) {
    // ShadowBlur turns the blur value into a Gaussian sigma and the pixel distance the blur can
    // spread.
    double sigma = ShadowBlur::sigmaForBlur(s.shadowBlur);
    int reach = ShadowBlur::reach(sigma);
    // Only the part of the shape whose shadow can land on the bitmap matters.
    Rect visible = Rect{0, 0, double(target_.width()), double(target_.height())}
                       .offsetBy(-s.shadowOffset.x, -s.shadowOffset.y)
                       .insetBy(-reach, -reach);
    // The shape's device bounds, grown a pixel for antialiasing and limited to where its shadow
    // can reach the bitmap: the bitmap moved back by the shadow offset and grown by the reach.
    Rect area = deviceBounds(userBounds).insetBy(-1, -1).intersection(visible);
    if (!area.isEmpty()) {
      // The mask starts reach pixels before the floored area so the blur has room: area x from
      // 10.5 to 20.2 with reach 3 gives ox = 7 and w = 21 + 3 - 7 = 17.
      int ox = static_cast<int>(std::floor(area.x)) - reach, oy = static_cast<int>(std::floor(area.y)) - reach;
      int w = static_cast<int>(std::ceil(area.maxX())) + reach - ox;
      int h = static_cast<int>(std::ceil(area.maxY())) + reach - oy;
      cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
      if (cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS) {
        cairo_t* mcr = cairo_create(mask);
        cairo_matrix_t ctm;
        cairo_get_matrix(cr_, &ctm);
        // Translating by minus the mask origin before applying the current transform puts each
        // user point at its device pixel inside the mask.
        cairo_translate(mcr, -ox, -oy);
        cairo_transform(mcr, &ctm);
        // Line style is copied so a stroke's mask has the same outline as the real stroke; fill
        // rule and source are set by draw itself.
        cairo_set_line_width(mcr, cairo_get_line_width(cr_));
        cairo_set_line_cap(mcr, cairo_get_line_cap(cr_));
        cairo_set_line_join(mcr, cairo_get_line_join(cr_));
        cairo_set_miter_limit(mcr, cairo_get_miter_limit(cr_));
        cairo_set_antialias(mcr, cairo_get_antialias(cr_));
        int dashes = cairo_get_dash_count(cr_);
        if (dashes > 0) {
          std::vector<double> d(static_cast<size_t>(dashes));
          double phase = 0;
          cairo_get_dash(cr_, d.data(), &phase);
          cairo_set_dash(mcr, d.data(), dashes, phase);
        }
        // The mask's coverage carries the source alpha that draw sets, so a half-transparent fill
        // casts a half-strength shadow.
        draw(mcr);
        cairo_destroy(mcr);
        // Flushed before its pixels are touched directly and marked dirty afterwards so cairo
        // reads the blurred data.
        cairo_surface_flush(mask);
        ShadowBlur::blur(cairo_image_surface_get_data(mask), w, h, cairo_image_surface_get_stride(mask), sigma);
        cairo_surface_mark_dirty(mask);

        cairo_save(cr_);
        // Identity matrix because the mask and the offset are in device pixels; this is why the
        // shadow offset ignores the transform.
        cairo_identity_matrix(cr_);
        setSource(cr_, s.shadowColor);
        cairo_mask_surface(cr_, mask, ox + s.shadowOffset.x, oy + s.shadowOffset.y);
        cairo_restore(cr_);
      }
      cairo_surface_destroy(mask);
    }
  }
  // Drawn after the shadow so the shape lies on top of it.
  draw(cr_);
}

void Painter::fillPath(const Path& path, FillRule rule) {
  cairo_fill_rule_t fr = rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
  path.apply(cr_);
  cairo_set_fill_rule(cr_, fr);
  double x1, y1, x2, y2;
  // Extents are taken on cr_ with the path and rule in place, then the path is cleared so cr_ is
  // not left holding it.
  cairo_fill_extents(cr_, &x1, &y1, &x2, &y2);
  cairo_new_path(cr_);
  // The colour is copied now; the lambda reapplies the path because paint may call it on both the
  // mask and cr_.
  RGBA c = state_.fill;
  paint({x1, y1, x2 - x1, y2 - y1}, [&](cairo_t* cr) {
    path.apply(cr);
    cairo_set_fill_rule(cr, fr);
    setSource(cr, c);
    cairo_fill(cr);
  });
}

void Painter::strokePath(const Path& path) {
  path.apply(cr_);
  double x1, y1, x2, y2;
  // Stroke extents include the current line width, cap and join, so the shadow mask is large
  // enough for the stroke.
  cairo_stroke_extents(cr_, &x1, &y1, &x2, &y2);
  cairo_new_path(cr_);
  RGBA c = state_.stroke;
  paint({x1, y1, x2 - x1, y2 - y1}, [&](cairo_t* cr) {
    path.apply(cr);
    setSource(cr, c);
    cairo_stroke(cr);
  });
}

void Painter::fillRect(const Rect& r) {
  Path p;
  p.addRect(r);
  fillPath(p);
}

void Painter::strokeRect(const Rect& r) {
  Path p;
  p.addRect(r);
  strokePath(p);
}

void Painter::clearRect(const Rect& r) {
  // Outside paint, so no shadow is cast, and between save and restore so the CLEAR operator does
  // not outlast the call.
  cairo_save(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void Painter::fillEllipse(const Rect& r) {
  Path p;
  p.addEllipse(r);
  fillPath(p);
}

void Painter::strokeEllipse(const Rect& r) {
  Path p;
  p.addEllipse(r);
  strokePath(p);
}

void Painter::fillRoundedRect(const Rect& r, double radius) {
  Path p;
  p.addRoundedRect(r, radius);
  fillPath(p);
}

void Painter::strokeRoundedRect(const Rect& r, double radius) {
  Path p;
  p.addRoundedRect(r, radius);
  strokePath(p);
}

namespace {

void addStops(cairo_pattern_t* pattern, const std::vector<GradientStop>& stops, double alpha) {
  // Patterns set with cairo_set_source bypass setSource, so the painter's alpha is multiplied into
  // each stop here.
  for (const GradientStop& s : stops)
    cairo_pattern_add_color_stop_rgba(pattern, unit(s.location), unit(s.color.r), unit(s.color.g), unit(s.color.b),
                                      unit(s.color.a) * alpha);
}

} // namespace

void Painter::drawLinearGradient(const std::vector<GradientStop>& stops, Point start, Point end, bool extendStart,
                                 bool extendEnd) {
  if (stops.empty()) return;
  double x1, y1, x2, y2;
  // A gradient fills the whole clip, so the clip extents are its bounds and its shadow covers
  // them.
  cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
  double alpha = state_.alpha;
  paint({x1, y1, x2 - x1, y2 - y1}, [&](cairo_t* cr) {
    cairo_pattern_t* pattern = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
    addStops(pattern, stops, alpha);
    // Padding is on when either end extends; the half-plane clip below removes it on the side that
    // should not.
    cairo_pattern_set_extend(pattern, extendStart || extendEnd ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_save(cr);
    double dx = end.x - start.x, dy = end.y - start.y, len = std::hypot(dx, dy);
    if (extendStart != extendEnd && len > 0) {
      // Keep only the side that extends: a half-plane bounded at the end that does not.
      double ux = dx / len, uy = dy / len;
      Point edge = extendStart ? end : start;
      double dir = extendStart ? -1 : 1; // towards the kept side
      // a and b lie kFar either way along the perpendicular through the edge, and the quad runs
      // kFar from them in direction dir. With start (0,0), end (10,0) and only extendEnd, edge is
      // start, dir is +1, and the clip keeps x ≥ 0.
      Point a{edge.x - uy * kFar, edge.y + ux * kFar}, b{edge.x + uy * kFar, edge.y - ux * kFar};
      cairo_new_path(cr);
      cairo_move_to(cr, a.x, a.y);
      cairo_line_to(cr, b.x, b.y);
      cairo_line_to(cr, b.x + dir * ux * kFar, b.y + dir * uy * kFar);
      cairo_line_to(cr, a.x + dir * ux * kFar, a.y + dir * uy * kFar);
      cairo_close_path(cr);
      cairo_clip(cr);
    }
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
  });
}

void Painter::drawRadialGradient(const std::vector<GradientStop>& stops, Point c0, double r0, Point c1, double r1,
                                 bool extendStart, bool extendEnd) {
  if (stops.empty()) return;
  // Negative or non-finite radii become 0.
  r0 = std::max(0.0, std::isfinite(r0) ? r0 : 0.0);
  r1 = std::max(0.0, std::isfinite(r1) ? r1 : 0.0);
  double x1, y1, x2, y2;
  cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
  double alpha = state_.alpha;
  paint({x1, y1, x2 - x1, y2 - y1}, [&](cairo_t* cr) {
    cairo_pattern_t* pattern = cairo_pattern_create_radial(c0.x, c0.y, r0, c1.x, c1.y, r1);
    addStops(pattern, stops, alpha);
    cairo_pattern_set_extend(pattern, extendStart || extendEnd ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_save(cr);
    // Extending only the start: padding is kept inside the end circle and cut off outside it.
    if (extendStart && !extendEnd) {
      cairo_new_path(cr);
      cairo_arc(cr, c1.x, c1.y, r1, 0, 2 * M_PI);
      cairo_clip(cr);
    } else if (extendEnd && !extendStart && r0 > 0) {
      cairo_new_path(cr);
      cairo_rectangle(cr, -kFar, -kFar, 2 * kFar, 2 * kFar);
      cairo_new_sub_path(cr);
      cairo_arc(cr, c0.x, c0.y, r0, 0, 2 * M_PI);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_clip(cr);
    }
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
  });
}

void Painter::drawImage(const Bitmap& image, const Rect& dest, bool smooth) {
  if (image.isEmpty() || dest.isEmpty()) return;
  // Pending painting into the image is finished first so its surface holds the current pixels.
  const_cast<Bitmap&>(image).finishPainting();
  double alpha = state_.alpha;
  paint(dest, [&](cairo_t* cr) {
    cairo_save(cr);
    cairo_translate(cr, dest.x, dest.y);
    // Maps image pixels onto dest: a 100 pixel wide image into a 50 wide dest scales x by 0.5.
    cairo_scale(cr, dest.width / image.width(), dest.height / image.height());
    cairo_set_source_surface(cr, image.surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), smooth ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    // PAD keeps bilinear sampling from fading to transparent at the edges, and the clip to the
    // image rectangle stops the padding from spreading beyond dest.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, image.width(), image.height());
    cairo_clip(cr);
    // The source is a surface rather than a colour, so the painter's alpha is applied here.
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
  });
}

void Painter::drawText(const TextLine& line, Point origin, RGBA color) {
  PangoLayout* layout = line.layout();
  if (!layout) return;
  Rect ink = line.inkBounds();
  if (ink.isEmpty()) return;
  // Held across the whole paint, the shadow pass included, because both passes render the Pango
  // layout.
  std::lock_guard guard(FontRegistry::shared().lock());
  PangoLayoutLine* l = pango_layout_get_line_readonly(layout, 0);
  if (!l) return;
  // Ink bounds are relative to the baseline origin, so they are moved there and grown a pixel for
  // antialiasing.
  paint(ink.offsetBy(origin.x, origin.y).insetBy(-1, -1), [&](cairo_t* cr) {
    setSource(cr, color);
    cairo_new_path(cr);
    // pango_cairo_show_layout_line draws with its baseline at the current point.
    cairo_move_to(cr, origin.x, origin.y);
    pango_cairo_show_layout_line(cr, l);
    cairo_new_path(cr);
  });
}

void Painter::drawText(const TextFrame& frame, Point topLeft, RGBA color) {
  PangoLayout* layout = frame.layout();
  if (!layout || frame.lines().empty()) return;
  std::lock_guard guard(FontRegistry::shared().lock());
  // The height is the last line's bottom; the bounds are then grown by that height on every side
  // as a margin for ink beyond the line boxes, so a last line ending at 40 widens the rectangle by
  // 40 each way.
  Rect bounds{topLeft.x, topLeft.y, frame.width(), frame.lines().back().bounds.maxY()};
  paint(bounds.insetBy(-bounds.height, -bounds.height), [&](cairo_t* cr) {
    setSource(cr, color);
    for (const TextFrame::Line& line : frame.lines()) {
      PangoLayoutLine* l = pango_layout_get_line_readonly(layout, line.index);
      if (!l) continue;
      cairo_new_path(cr);
      // Each line sits at its own x offset and baseline within the frame.
      cairo_move_to(cr, topLeft.x + line.bounds.x, topLeft.y + line.baseline);
      pango_cairo_show_layout_line(cr, l);
    }
    cairo_new_path(cr);
  });
}

} // namespace noctivar::gfx2d
