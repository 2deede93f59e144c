// Opaque sprites (a painted backdrop that covers the target): the texel as it is, no blending. Kept
// this plain so that a software rasteriser can take its fast path for copies of textures.
layout(FRAGMENT_TEXTURE(0)) uniform sampler2D spriteTexture;

in vec2 vUV;
in vec4 vColor;
out vec4 fragColor;

void main() { fragColor = texture(spriteTexture, vUV); }
