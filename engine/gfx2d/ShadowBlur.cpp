/*
 * Blurs an 8-bit coverage mask in place by running three box blurs, each over every row and then
 * every column. boxSizes picks the three box widths from sigma so that their succession
 * approximates a Gaussian. boxPass does one sliding-window average into a scratch line, which is
 * then copied back. reach gives the margin in pixels that the blur can spread beyond a shape.
 */
#include "engine/gfx2d/ShadowBlur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace noctivar::gfx2d {

namespace {

// The widths of three box blurs whose succession approximates a Gaussian of `sigma`.
void boxSizes(double sigma, int out[3]) {
  // Example: sigma 2 gives ideal √17 ≈ 4.12, so lower is 3, upper is 5 and m is round(-24 / -16) =
  // 2, giving widths {3, 3, 5}.
  double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
  int lower = static_cast<int>(std::floor(ideal));
  // Box widths must be odd so that each window has a centre sample.
  if (lower % 2 == 0) --lower;
  int upper = lower + 2;
  double m = std::round((12 * sigma * sigma - 3.0 * lower * lower - 4.0 * 3 * lower - 3 * 3) / (-4.0 * lower - 4));
  for (int i = 0; i < 3; ++i) out[i] = i < m ? lower : upper;
}

// One box pass over `n` samples spaced `step` apart in src, into the contiguous dst; values outside
// count as 0.
void boxPass(const uint8_t* src, int step, uint8_t* dst, int n, int radius) {
  const int width = 2 * radius + 1;
  int sum = 0;
  // Seeds the window for sample 0: the samples up to `radius` to its right, with everything to its
  // left counted as 0.
  for (int i = 0; i <= std::min(radius, n - 1); ++i) sum += src[i * step];
  for (int i = 0; i < n; ++i) {
    // Adding half the width rounds the average to the nearest value instead of truncating it.
    dst[i] = static_cast<uint8_t>((sum + width / 2) / width);
    int add = i + radius + 1, remove = i - radius;
    if (add < n) sum += src[add * step];
    if (remove >= 0) sum -= src[remove * step];
  }
}

} // namespace

// Example: sigma 2 reaches ceil(6) + 1 = 7 pixels. Below 0.3 it is 0, matching the threshold at
// which blur does nothing.
int ShadowBlur::reach(double sigma) { return sigma < 0.3 ? 0 : static_cast<int>(std::ceil(3 * sigma)) + 1; }

void ShadowBlur::blur(uint8_t* mask, int width, int height, int stride, double sigma) {
  // The negated comparison also rejects a NaN sigma.
  if (!mask || width < 1 || height < 1 || !(sigma >= 0.3) || !std::isfinite(sigma)) return;
  int sizes[3];
  boxSizes(sigma, sizes);
  // boxPass cannot write over the samples it is still reading, so each row or column goes through
  // this scratch line. Sizing it to the longer side lets one buffer serve both directions.
  std::vector<uint8_t> line(static_cast<size_t>(std::max(width, height)));
  for (int pass = 0; pass < 3; ++pass) {
    int radius = (sizes[pass] - 1) / 2;
    // A width-1 box leaves the mask unchanged, so that pass is skipped.
    if (radius < 1) continue;
    for (int y = 0; y < height; ++y) {
      uint8_t* row = mask + static_cast<size_t>(y) * stride;
      boxPass(row, 1, line.data(), width, radius);
      std::copy(line.begin(), line.begin() + width, row);
    }
    for (int x = 0; x < width; ++x) {
      boxPass(mask + x, stride, line.data(), height, radius);
      for (int y = 0; y < height; ++y) mask[static_cast<size_t>(y) * stride + x] = line[static_cast<size_t>(y)];
    }
  }
}

} // namespace noctivar::gfx2d
