// Shared by the starfield shaders: the uniform record (StarUniforms, 48 bytes) and the projection.
#define STAR_UNIFORM_MEMBERS \
  vec2 pixelSize;            \
  float aspect;              \
  float pointScale;          \
  float streak;              \
  float time;                \
  float twinkle;             \
  float nearPlane;           \
  vec4 color;

const float TWO_PI = 6.2831853;
// Must equal StarfieldScene::twinklePeriod: the scene hands over time modulo this period.
const float TWINKLE_PERIOD = 16.0;
const float FAR_PLANE = 12.0;

// The colours are linear; the target is plain BGRA8, so the result is encoded here.
vec3 linearToSrgb(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  vec3 low = c * 12.92;
  vec3 high = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
  return mix(high, low, lessThanEqual(c, vec3(0.0031308)));
}
