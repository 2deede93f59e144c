// The text's surface: the glyphs' coverage cuts each slice; the caps face along model z, the sides
// take the outward normal of the nearest glyph edge from the shape texture (red and green). A side
// slice shows where a view ray, having entered the text through a wall, first crosses a slice: the
// nearer slices and the front cap hide the rest of it, so the walls have no gaps. Chrome and gold
// reflect a studio sky, rainbow runs hues across the text over time, solid is the user's colour,
// all lit from the upper left. This shades every slice it draws, into a 4x target: the picture
// that text3d_slice_fragment and text3d_shade_fragment give at less cost.
#include "text3d_common.glsl"

layout(std140, FRAGMENT_BYTES(0)) uniform Text3DFragmentUniforms { TEXT3D_UNIFORM_MEMBERS } u;
// The shape of the text (Text3DScene::shapeImage): coverage in alpha, the edge normal in red and
// green.
layout(FRAGMENT_TEXTURE(0)) uniform sampler2D glyphs;

layout(location = 0) in vec2 uv;
layout(location = 1) in vec3 worldPosition;
layout(location = 2) flat in float face;
layout(location = 0) out vec4 fragColor;

void main() {
  vec4 shape = texture(glyphs, uv);
  if (shape.a < 0.5) discard;
  fragColor = vec4(text3dSurface(shape, uv, worldPosition, face, u.model, u.params, u.color), 1.0);
}
