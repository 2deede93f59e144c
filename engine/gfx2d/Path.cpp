/*
 * Records a path as a list of operations with their numbers and replays them onto a cairo context
 * in apply. Builders track the current point so that a quadratic can be turned into a cubic and so
 * that drawing without a start begins a subpath; ellipses are kept as an operation of their own
 * and expanded only in apply.
 */
#include "engine/gfx2d/Path.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace noctivar::gfx2d {

using platform::Point;
using platform::Rect;

void Path::moveTo(Point p) {
  ops_.push_back({Op::move, {p.x, p.y}});
  current_ = p;
  hasCurrent_ = true;
}

void Path::lineTo(Point p) {
  // Without a current point the line starts a new subpath at p instead.
  if (!hasCurrent_) return moveTo(p);
  ops_.push_back({Op::line, {p.x, p.y}});
  current_ = p;
}

void Path::quadTo(Point c, Point e) {
  // Without a current point the control point serves as the start.
  if (!hasCurrent_) moveTo(c);
  // Degree elevation: the cubic with the same curve.
  Point c1{current_.x + 2.0 / 3.0 * (c.x - current_.x), current_.y + 2.0 / 3.0 * (c.y - current_.y)};
  Point c2{e.x + 2.0 / 3.0 * (c.x - e.x), e.y + 2.0 / 3.0 * (c.y - e.y)};
  // With current (0,0), control (3,3) and end (6,0), the cubic controls come out as (2,2) and
  // (4,2).
  ops_.push_back({Op::cubic, {c1.x, c1.y, c2.x, c2.y, e.x, e.y}});
  current_ = e;
}

void Path::curveTo(Point c1, Point c2, Point e) {
  if (!hasCurrent_) moveTo(c1);
  ops_.push_back({Op::cubic, {c1.x, c1.y, c2.x, c2.y, e.x, e.y}});
  current_ = e;
}

void Path::arc(Point c, double r, double a0, double a1, bool clockwise) {
  ops_.push_back({clockwise ? Op::arc : Op::arcNegative, {c.x, c.y, r, a0, a1}});
  // The current point becomes the arc's end on the circle.
  current_ = {c.x + r * std::cos(a1), c.y + r * std::sin(a1)};
  hasCurrent_ = true;
}

void Path::close() {
  if (!hasCurrent_) return;
  ops_.push_back({Op::close, {}});
}

void Path::addRect(const Rect& r) {
  moveTo({r.minX(), r.minY()});
  lineTo({r.maxX(), r.minY()});
  lineTo({r.maxX(), r.maxY()});
  lineTo({r.minX(), r.maxY()});
  close();
}

void Path::addRoundedRect(const Rect& r, double radius) {
  double rad = std::clamp(radius, 0.0, std::min(std::fabs(r.width), std::fabs(r.height)) / 2);
  // A radius that is zero, negative or NaN gives a plain rectangle; others are capped at half the
  // smaller side, so radius 5 on a 10 × 4 rectangle becomes 2.
  if (!(rad > 0)) return addRect(r);
  const double pi = M_PI;
  hasCurrent_ = false;
  moveTo({r.minX() + rad, r.minY()});
  // Each arc is a quarter turn of increasing angle, going round from the top right corner, and
  // cairo joins each to the previous point with a straight edge.
  arc({r.maxX() - rad, r.minY() + rad}, rad, -pi / 2, 0);
  arc({r.maxX() - rad, r.maxY() - rad}, rad, 0, pi / 2);
  arc({r.minX() + rad, r.maxY() - rad}, rad, pi / 2, pi);
  arc({r.minX() + rad, r.minY() + rad}, rad, pi, 3 * pi / 2);
  close();
}

void Path::addEllipse(const Rect& r) {
  ops_.push_back({Op::ellipse, {r.x, r.y, r.width, r.height}});
  current_ = {r.maxX(), r.midY()};
  hasCurrent_ = true;
}

void Path::apply(cairo_t* cr) const {
  // The context's existing path is discarded first.
  cairo_new_path(cr);
  for (const Element& e : ops_) {
    const double* v = e.v;
    switch (e.op) {
    case Op::move: cairo_move_to(cr, v[0], v[1]); break;
    case Op::line: cairo_line_to(cr, v[0], v[1]); break;
    case Op::cubic: cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]); break;
    case Op::arc: cairo_arc(cr, v[0], v[1], v[2], v[3], v[4]); break;
    case Op::arcNegative: cairo_arc_negative(cr, v[0], v[1], v[2], v[3], v[4]); break;
    case Op::close: cairo_close_path(cr); break;
    case Op::ellipse: {
      // A zero width or height adds nothing.
      if (!(v[2] != 0) || !(v[3] != 0)) break;
      cairo_new_sub_path(cr);
      cairo_save(cr);
      // The scale applies only while the unit circle is added: cairo transforms points as they are
      // added and keeps the path across save and restore, so later operations are unscaled.
      cairo_translate(cr, v[0] + v[2] / 2, v[1] + v[3] / 2);
      cairo_scale(cr, v[2] / 2, v[3] / 2);
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      cairo_restore(cr);
      cairo_close_path(cr);
      break;
    }
    }
  }
}

} // namespace noctivar::gfx2d
