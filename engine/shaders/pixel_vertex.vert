// One triangle over the whole target; hands the fragments their canvas point (affine, so exact).
#include "pixel_common.glsl"

noperspective out vec2 vCanvas;
flat out vec2 vScale;
flat out vec4 vLookA;
flat out vec4 vLookB;
flat out vec4 vLookC;
noperspective out vec2 vCentre;

void main() {
  int i = gl_VertexID;
  vec2 clip = vec2(i == 1 ? 3.0 : -1.0, i == 2 ? 3.0 : -1.0);
  gl_Position = vec4(clip, 0.0, 1.0);
  // Row 0 of the target is at clip y = +1.
  vCanvas = canvasPoint(vec2((clip.x + 1.0) * 0.5, (1.0 - clip.y) * 0.5) * viewport);
  vScale = canvasScale();
  lookConstants(vScale, vLookA, vLookB, vLookC);
  // gl_FragCoord.xy / viewport - 0.5 (y up), interpolated instead of divided per fragment.
  vCentre = clip * 0.5;
}
