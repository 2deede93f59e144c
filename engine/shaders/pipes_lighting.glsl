// Shared by the pipes' forward and per-pixel shading: where a view ray meets a pipe's true surface,
// and the light there. Needs pipes_common.glsl first.

// A studio around the grid: a bright overhead softbox, a neutral horizon, a dark floor, tinted by
// the palette's backdrop. Blurrier for rougher surfaces.
vec3 pipeEnvironment(vec3 dir, float roughness, vec3 backgroundTop, vec3 backgroundBottom) {
  float y = dir.y;
  vec3 white = vec3(1.0, 0.98, 0.95);
  vec3 tint = backgroundTop * 6.0 + vec3(0.10);
  float softbox = smoothstep(0.4 - 0.75 * roughness, 0.95, y) * mix(3.0, 1.0, roughness);
  float k = mix(6.0, 2.0, roughness) * abs(y);
  float horizon = 0.7 / (1.0 + k + 0.5 * k * k); // close to exp(-k) where it matters
  vec3 sky = mix(tint, white, 0.6) * softbox + mix(tint, white, 0.3) * horizon + tint * 0.4;
  vec3 floorColor = backgroundBottom * 2.0 + vec3(0.02);
  return mix(floorColor, sky, smoothstep(-0.35, 0.15, y));
}

float pipePow5(float x) {
  float x2 = x * x;
  return x2 * x2 * x;
}

// The normal where the ray from `eye` along `ray` meets the true cylinder (unit `axis`) or sphere
// (zero axis) of `shape` (centre, radius), and in `along` how far the ray runs to that point per
// unit of `ray` across the axis (a grazing ray that misses takes the closest point). Worked across
// the axis, relative to the point closest to the centre, which keeps it exact in floats.
vec3 pipeNormal(vec3 eye, vec3 ray, vec4 shape, vec3 axis, out float along) {
  vec3 across = ray - dot(ray, axis) * axis;
  float acrossLength = sqrt(max(dot(across, across), 1e-20));
  across /= acrossLength;
  vec3 fromCentre = eye - shape.xyz;
  fromCentre -= dot(fromCentre, axis) * axis;
  float middle = dot(fromCentre, across);
  vec3 closest = fromCentre - middle * across;
  float depth = sqrt(max(shape.w * shape.w - dot(closest, closest), 0.0));
  along = (-middle - depth) / acrossLength;
  return normalize(closest - depth * across);
}

// Lit pipes: a warm key light with GGX highlights, a cool fill, the studio for reflections and
// ambient light, a rim, and depth haze towards the backdrop; then a tone curve that also encodes
// for display. `v` points to the eye, `eyeDistance` is the eye's distance from the point.
vec3 pipeColor(vec3 n, vec3 v, float eyeDistance, vec3 albedo, vec3 eye, vec3 l, vec4 material,
               vec3 backgroundTop, vec3 backgroundBottom) {
  float metalness = clamp(material.x, 0.0, 1.0);
  float roughness = clamp(material.y, 0.05, 1.0);
  float nDotV = max(dot(n, v), 1e-3);

  vec3 f0 = mix(vec3(0.04), albedo, metalness);
  vec3 diffuseColor = (1.0 - metalness) * albedo;

  // Key light: GGX distribution, Schlick-Smith visibility, Schlick Fresnel.
  float nDotL = max(dot(n, l), 0.0);
  vec3 h = normalize(l + v);
  float nDotH = max(dot(n, h), 0.0);
  float a = roughness * roughness;
  float a2 = a * a;
  float d = nDotH * nDotH * (a2 - 1.0) + 1.0;
  float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
  float visibility = 1.0 / ((nDotL * (1.0 - k) + k) * (nDotV * (1.0 - k) + k) * 4.0);
  vec3 fresnel = f0 + (1.0 - f0) * pipePow5(1.0 - max(dot(h, v), 0.0));
  vec3 specular = fresnel * (a2 / (PI * d * d) * visibility);
  vec3 color = ((1.0 - fresnel) * diffuseColor / PI + specular) * (vec3(1.0, 0.95, 0.88) * 3.6 * nDotL);

  // Cool fill from the other side, diffuse only.
  const vec3 fillDirection = vec3(-0.6645, 0.1812, -0.7249);
  color += diffuseColor * (vec3(0.55, 0.65, 0.85) * (0.6 / PI) * max(dot(n, fillDirection), 0.0));

  // Environment: ambient light for the diffuse part, reflections for the specular part.
  float grazing = pipePow5(1.0 - nDotV);
  vec3 fresnelView = f0 + (max(vec3(1.0 - roughness), f0) - f0) * grazing;
  color += diffuseColor * pipeEnvironment(n, 1.0, backgroundTop, backgroundBottom) * 0.2;
  color += pipeEnvironment(reflect(-v, n), roughness, backgroundTop, backgroundBottom) * fresnelView *
           mix(0.6, 1.0, metalness);

  // A thin rim keeps the silhouettes apart from the backdrop.
  float rim = 1.0 - nDotV;
  color += backgroundTop * (4.0 * rim * rim * rim);

  // Depth haze: the far side of the grid sinks a little into the backdrop.
  float eyeRadius = length(eye);
  float gridHalf = max((eyeRadius - 4.0) / 3.1, 1.0);
  float haze = smoothstep(eyeRadius - gridHalf, eyeRadius + gridHalf * 1.2, eyeDistance);
  color = mix(color, 0.5 * (backgroundTop + backgroundBottom), haze * 0.45);

  // A filmic curve with a soft shoulder that also encodes for display (no separate sRGB step).
  vec3 x = max(vec3(0.0), color - 0.004);
  return (x * (6.2 * x + 0.5)) / (x * (6.2 * x + 1.7) + 0.06);
}
