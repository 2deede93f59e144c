// Painting into a Bitmap: transforms, clips, fills and strokes of paths, linear and radial gradients,
// images, text, and shadows (offset, blur, colour) under every drawing operation while one is set.
//
// Coordinates start at the bitmap's top left with y growing downwards, one unit a pixel until the
// transform changes. Colours are sRGB and are blended in sRGB, as bitmap contexts do.
#pragma once

#include "engine/gfx2d/Bitmap.h"
#include "engine/gfx2d/Color.h"
#include "engine/gfx2d/Path.h"
#include "engine/gfx2d/Rect.h"

#include <functional>
#include <vector>

typedef struct _cairo cairo_t;

namespace noctivar::gfx2d {

class TextLine;
class TextFrame;

enum class FillRule { winding, evenOdd };
enum class BlendMode { normal, copy, clear, plus, multiply, screen };
enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };

struct GradientStop {
  double location; // 0 to 1
  Color color;
};

class Painter {
public:
  explicit Painter(Bitmap& target);
  ~Painter(); // makes the painted pixels visible in the bitmap's data
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // Saves and restores everything below: transform, clip, colours, line style, alpha, blend mode, shadow.
  void save();
  void restore();

  void translate(double dx, double dy);
  void scale(double sx, double sy);
  void rotate(double radians); // positive turns +x towards +y (clockwise on screen)
  // Multiplies the transform by the affine map (x, y) -> (a x + c y + tx, b x + d y + ty).
  void concat(double a, double b, double c, double d, double tx, double ty);

  void setFillColor(Color c) { state_.fill = c; }
  void setStrokeColor(Color c) { state_.stroke = c; }
  void setLineWidth(double w);
  void setLineCap(LineCap cap);
  void setLineJoin(LineJoin join);
  void setLineDash(const std::vector<double>& lengths, double phase = 0);
  // A factor on the alpha of everything drawn afterwards, 0 to 1.
  void setAlpha(double alpha);
  void setBlendMode(BlendMode mode);
  void setAntialias(bool on);
  // A shadow under every later drawing: offset in pixels (not transformed), blur as the platform's
  // blur value (a Gaussian of half that standard deviation), colour. A colour with alpha 0 is none.
  void setShadow(Point offset, double blur, Color color);
  void clearShadow();

  // Intersects the clip with a path or rectangle (in user space).
  void clip(const Path& path, FillRule rule = FillRule::winding);
  void clipToRect(const Rect& r);

  void fillRect(const Rect& r);
  void strokeRect(const Rect& r);
  // Makes the rectangle transparent black, whatever the blend mode.
  void clearRect(const Rect& r);
  void fillEllipse(const Rect& r);
  void strokeEllipse(const Rect& r);
  void fillRoundedRect(const Rect& r, double radius);
  void strokeRoundedRect(const Rect& r, double radius);
  void fillPath(const Path& path, FillRule rule = FillRule::winding);
  void strokePath(const Path& path);

  // Gradients fill the clip. Without extension nothing is drawn before the start or after the end.
  void drawLinearGradient(const std::vector<GradientStop>& stops, Point start, Point end, bool extendStart = false,
                          bool extendEnd = false);
  void drawRadialGradient(const std::vector<GradientStop>& stops, Point startCentre, double startRadius,
                          Point endCentre, double endRadius, bool extendStart = false, bool extendEnd = false);

  // Draws `image` scaled into `dest`; `smooth` chooses bilinear over nearest-pixel sampling.
  void drawImage(const Bitmap& image, const Rect& dest, bool smooth = true);

  // One line of text with its baseline origin at `origin`.
  void drawText(const TextLine& line, Point origin, Color color);
  // A paragraph whose frame's top left is at `topLeft`.
  void drawText(const TextFrame& frame, Point topLeft, Color color);

  cairo_t* cairo() const { return cr_; }

private:
  struct State {
    Color fill{0, 0, 0, 1};
    Color stroke{0, 0, 0, 1};
    double alpha = 1;
    BlendMode blend = BlendMode::normal;
    Point shadowOffset{};
    double shadowBlur = 0;
    Color shadowColor{0, 0, 0, 0};
  };

  void setSource(cairo_t* cr, Color c) const;
  // Runs `draw` (which paints on the cairo context it is given, in user space) with the shadow first
  // when one is set. `userBounds` bounds what it paints, in user space.
  void paint(const Rect& userBounds, const std::function<void(cairo_t*)>& draw);
  Rect deviceBounds(const Rect& user) const;

  Bitmap& target_;
  cairo_t* cr_;
  State state_;
  std::vector<State> stack_;
};

} // namespace noctivar::gfx2d
