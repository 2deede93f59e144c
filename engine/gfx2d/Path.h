// A 2D path in user space: sub-paths of lines, quadratic and cubic curves and arcs. The painter's
// transform applies when the path is filled, stroked or used as a clip.
#pragma once

#include "platform/values/Geometry.h"

#include <vector>

typedef struct _cairo cairo_t;

namespace noctivar::gfx2d {

class Path {
public:
  void moveTo(platform::Point p);
  void lineTo(platform::Point p);
  void quadTo(platform::Point control, platform::Point end);
  void curveTo(platform::Point control1, platform::Point control2, platform::Point end);
  // A circular arc around `centre` from angle a0 to a1 (radians; 0 along +x, growing towards +y,
  // i.e. clockwise on screen). `clockwise` false sweeps the other way. Joins the current point by a
  // line when there is one.
  void arc(platform::Point centre, double radius, double a0, double a1, bool clockwise = true);
  void close();

  void addRect(const platform::Rect& r);
  // A rectangle with quarter-circle corners; the radius is limited to half the shorter side.
  void addRoundedRect(const platform::Rect& r, double radius);
  void addEllipse(const platform::Rect& r);

  bool isEmpty() const { return ops_.empty(); }
  // Replays the path into `cr` as its current path (after cairo_new_path).
  void apply(cairo_t* cr) const;

private:
  enum class Op { move, line, cubic, arc, arcNegative, close, ellipse };
  struct Element {
    Op op;
    double v[6];
  };
  std::vector<Element> ops_;
  platform::Point current_{};
  bool hasCurrent_ = false;
};

} // namespace noctivar::gfx2d
