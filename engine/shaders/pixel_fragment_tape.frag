// The pixel presenter with the tape look only (see pixel_fragment.frag), its canvas terms read from
// the presenter's per-row texture in one fetch.
#include "pixel_looks.glsl"

noperspective in vec2 vCanvas;
flat in vec2 vScale;
out vec4 fragColor;

void main() {
  vec3 rgb = outside(vCanvas) ? color.rgb : lookTapeRows(vCanvas, gl_FragCoord.xy);
  // No clamp: the target is 8-bit unsigned normalised, which clamps what is written.
  fragColor = vec4(rgb, 1.0);
}
