// Shared by the 3D text shaders: the uniform record (160 bytes) and the shading of the surface.
#define TEXT3D_UNIFORM_MEMBERS \
  mat4 modelViewProjection;    \
  mat4 model;                  \
  vec4 params; /* text aspect x depth, slices, surface, time */ \
  vec4 color;

const vec3 EYE = vec3(0.0, 0.0, 4.2);
const vec3 LIGHT = vec3(-0.36, 0.6, 0.71); // normalised
const float TWO_PI = 6.2831853;
// Must divide Text3DScene::shaderTimePeriod: the scene hands over time modulo that period.
const float RAINBOW_PERIOD = 10.0;

vec3 sky(vec3 r) {
  float y = r.y;
  vec3 up = mix(vec3(0.42, 0.46, 0.55), vec3(0.97, 0.98, 1.0), smoothstep(0.02, 0.55, y));
  vec3 down = mix(vec3(0.16, 0.14, 0.13), vec3(0.03, 0.03, 0.04), smoothstep(-0.02, -0.5, y));
  vec3 c = y > 0.0 ? up : down;
  return c + vec3(0.55) * exp(-abs(y) * 28.0); // the bright horizon line
}

// The colour of the text's surface at `worldPosition`, a point of the slice `face` (+1 the front cap,
// -1 the back cap, 0 a side slice) at texture coordinates `uv`, where the shape texture holds `shape`.
vec3 text3dSurface(vec4 shape, vec2 uv, vec3 worldPosition, float face, mat4 model, vec4 params, vec4 color) {
  vec3 n;
  if (face != 0.0) {
    n = vec3(0.0, 0.0, face);
  } else {
    vec2 g = shape.rg * 2.0 - 1.0;
    n = dot(g, g) > 0.01 ? vec3(normalize(g), 0.0) : vec3(0.0, 0.0, 1.0);
  }
  // Texture pixels are square in model space, so the rotation alone carries the normal.
  mat3 rotation = mat3(normalize(model[0].xyz), normalize(model[1].xyz), normalize(model[2].xyz));
  vec3 normal = normalize(rotation * n);
  vec3 view = normalize(EYE - worldPosition);
  if (dot(normal, view) < 0.0) normal = -normal;

  float diffuse = max(dot(normal, LIGHT), 0.0);
  float spec = pow(max(dot(normal, normalize(LIGHT + view)), 0.0), 40.0);
  // Chrome's classic band: the sky reflected, shifted by the height on the text, so a flat face runs
  // from bright sky at the top through the horizon to the dark ground at the bottom.
  vec3 r = reflect(-view, normal);
  vec3 env = sky(vec3(r.x, r.y * 0.6 + (0.5 - uv.y) * 1.6 + 0.05, r.z));

  int surface = int(params.z + 0.5);
  vec3 c;
  if (surface == 1) {
    c = env * vec3(1.0, 0.77, 0.34) + spec * vec3(1.0, 0.92, 0.65);
  } else if (surface == 2) {
    vec3 hue = 0.5 + 0.5 * cos(TWO_PI * (uv.x * 0.8 + params.w / RAINBOW_PERIOD + vec3(0.0, 0.333, 0.667)));
    c = hue * (0.3 + 0.7 * diffuse) + vec3(0.5 * spec);
  } else if (surface == 3) {
    c = color.rgb * (0.3 + 0.7 * diffuse) + vec3(0.45 * spec);
  } else {
    c = env * 0.92 + vec3(spec);
  }
  if (face == 0.0) c *= 0.8; // the sides sit a little darker than the faces
  return clamp(c, 0.0, 1.0);
}
