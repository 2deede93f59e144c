// The backdrop texel for texel (a nearest sampler at the same size). Kept this plain so that a
// software rasteriser can take its fast path for copies of textures.
layout(FRAGMENT_TEXTURE(0)) uniform sampler2D backdrop;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 fragColor;

void main() { fragColor = texture(backdrop, uv); }
