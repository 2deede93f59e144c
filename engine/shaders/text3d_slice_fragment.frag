// The slices into a single-sample target, unshaded: each pixel whose centre the glyphs' coverage
// keeps records which slice is nearest there (red = slice number / 255, 0 where nothing was
// drawn). text3d_shade_fragment then shades each pixel once, where shading every slice would
// shade each pixel of the text about as many times as there are slices (a software rasteriser
// runs the shader on fragments that the depth test later drops).
#include "text3d_common.glsl"

// The shape of the text (Text3DScene::shapeImage): coverage in alpha.
layout(FRAGMENT_TEXTURE(0)) uniform sampler2D glyphs;

layout(location = 0) in vec2 uv;
layout(location = 3) flat in float sliceNumber;
layout(location = 0) out vec4 fragColor;

void main() {
  if (texture(glyphs, uv).a < 0.5) discard;
  fragColor = vec4(sliceNumber / 255.0, 0.0, 0.0, 1.0);
}
