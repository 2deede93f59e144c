// The canvas on the whole target in the look that mode.y selects (see pixel_common.glsl). The
// presenter prefers the single-look variants (pixel_fragment_<look>), which cost a software
// rasteriser only their own look.
#include "pixel_looks.glsl"

noperspective in vec2 vCanvas;
flat in vec2 vScale;
out vec4 fragColor;

void main() {
  if (outside(vCanvas)) {
    fragColor = vec4(color.rgb, 1.0);
    return;
  }
  vec2 p = gl_FragCoord.xy;
  int look = int(mode.y + 0.5);
  vec3 rgb;
  if (look == 1) rgb = lookCrt(vCanvas, p, vScale);
  else if (look == 2) rgb = lookLcd(vCanvas, p, vScale);
  else if (look == 3) rgb = lookTape(vCanvas, p, vScale);
  else if (look == 4) rgb = lookSmooth(vCanvas, p, vScale);
  else rgb = lookPixelated(vCanvas, p, vScale);
  fragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
