// Sprite textures hold premultiplied coverage, while the sprite pipelines blend with straight-alpha
// factors (source * alpha): the colour is un-premultiplied here so that alpha is not applied twice.
layout(FRAGMENT_TEXTURE(0)) uniform sampler2D spriteTexture;

in vec2 vUV;
in vec4 vColor;
out vec4 fragColor;

void main() {
  vec4 t = texture(spriteTexture, vUV);
  vec3 rgb = t.a > 0.0 ? t.rgb / t.a : vec3(0.0);
  fragColor = vec4(rgb * vColor.rgb, t.a * vColor.a);
}
