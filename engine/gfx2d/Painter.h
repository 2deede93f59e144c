// Painting into a Bitmap: transforms, clips, fills and strokes of paths, linear and radial gradients,
// images, text, and shadows (offset, blur, colour) under every drawing operation while one is set.
//
// Coordinates start at the bitmap's top left with y growing downwards, one unit a pixel until the
// transform changes. Colours are sRGB and are blended in sRGB, as bitmap contexts do.
#pragma once

#include "engine/gfx2d/Bitmap.h"
#include "platform/values/RGBA.h"
#include "engine/gfx2d/Path.h"
#include "platform/values/Geometry.h"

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
  platform::RGBA color;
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

  void setFillColor(platform::RGBA c) { state_.fill = c; }
  void setStrokeColor(platform::RGBA c) { state_.stroke = c; }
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
  void setShadow(platform::Point offset, double blur, platform::RGBA color);
  void clearShadow();

  // Intersects the clip with a path or rectangle (in user space).
  void clip(const Path& path, FillRule rule = FillRule::winding);
  void clipToRect(const platform::Rect& r);

  void fillRect(const platform::Rect& r);
  void strokeRect(const platform::Rect& r);
  // Makes the rectangle transparent black, whatever the blend mode.
  void clearRect(const platform::Rect& r);
  void fillEllipse(const platform::Rect& r);
  void strokeEllipse(const platform::Rect& r);
  void fillRoundedRect(const platform::Rect& r, double radius);
  void strokeRoundedRect(const platform::Rect& r, double radius);
  void fillPath(const Path& path, FillRule rule = FillRule::winding);
  void strokePath(const Path& path);

  // Gradients fill the clip. Without extension nothing is drawn before the start or after the end.
  void drawLinearGradient(const std::vector<GradientStop>& stops, platform::Point start, platform::Point end, bool extendStart = false,
                          bool extendEnd = false);
  void drawRadialGradient(const std::vector<GradientStop>& stops, platform::Point startCentre, double startRadius,
                          platform::Point endCentre, double endRadius, bool extendStart = false, bool extendEnd = false);

  // Draws `image` scaled into `dest`; `smooth` chooses bilinear over nearest-pixel sampling.
  void drawImage(const Bitmap& image, const platform::Rect& dest, bool smooth = true);

  // One line of text with its baseline origin at `origin`.
  void drawText(const TextLine& line, platform::Point origin, platform::RGBA color);
  // A paragraph whose frame's top left is at `topLeft`.
  void drawText(const TextFrame& frame, platform::Point topLeft, platform::RGBA color);

  cairo_t* cairo() const { return cr_; }

private:
  struct State {
    platform::RGBA fill{0, 0, 0, 1};
    platform::RGBA stroke{0, 0, 0, 1};
    double alpha = 1;
    BlendMode blend = BlendMode::normal;
    platform::Point shadowOffset{};
    double shadowBlur = 0;
    platform::RGBA shadowColor{0, 0, 0, 0};
  };

  void setSource(cairo_t* cr, platform::RGBA c) const;
  // Runs `draw` (which paints on the cairo context it is given, in user space) with the shadow first
  // when one is set. `userBounds` bounds what it paints, in user space.
  void paint(const platform::Rect& userBounds, const std::function<void(cairo_t*)>& draw);
  platform::Rect deviceBounds(const platform::Rect& user) const;

  Bitmap& target_;
  cairo_t* cr_;
  State state_;
  std::vector<State> stack_;
};

} // namespace noctivar::gfx2d
