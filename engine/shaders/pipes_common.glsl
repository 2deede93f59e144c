// Shared by the pipes shaders: the uniform record (PipeUniforms, 144 bytes) and colour helpers.
#define PIPE_UNIFORM_MEMBERS \
  mat4 viewProjection;       \
  vec4 eye;                  \
  vec4 light;                \
  vec4 material;             \
  vec4 backgroundTop;        \
  vec4 backgroundBottom;

const float PI = 3.14159265;

// Lighting runs in linear light; the target is plain BGRA8, so the result is encoded here.
vec3 linearToSrgb(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  vec3 low = c * 12.92;
  vec3 high = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
  return mix(high, low, lessThanEqual(c, vec3(0.0031308)));
}

// Half a step of 8-bit noise that breaks up banding in the dark gradients; fixed per pixel.
float ditherNoise(vec2 pixel) {
  float n = fract(52.9829189 * fract(dot(pixel, vec2(0.06711056, 0.00583715))));
  return (n - 0.5) / 255.0;
}
