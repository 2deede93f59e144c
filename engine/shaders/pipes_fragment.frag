// Lit pipes: a warm key light with GGX highlights, a cool fill, a studio-like environment for
// reflections and ambient light, a rim, and depth haze towards the backdrop. Alpha is the fade.
// Written for software rasterisers too: no pow or exp per fragment, one rational tone curve.
#include "pipes_common.glsl"

layout(std140, FRAGMENT_BYTES(0)) uniform PipesFragmentUniforms { PIPE_UNIFORM_MEMBERS } u;

layout(location = 0) in vec3 worldPosition;
layout(location = 1) flat in vec4 shapeCentre;
layout(location = 2) flat in vec3 shapeAxis;
layout(location = 3) flat in vec3 baseColor;
layout(location = 0) out vec4 fragColor;

float pow5(float x) {
  float x2 = x * x;
  return x2 * x2 * x;
}

// A soft studio around the grid: a bright overhead softbox, a neutral horizon, a dark floor,
// tinted by the palette's backdrop. Blurrier for rougher surfaces.
vec3 environment(vec3 dir, float roughness) {
  float y = dir.y;
  vec3 white = vec3(1.0, 0.98, 0.95);
  vec3 tint = u.backgroundTop.rgb * 6.0 + vec3(0.10);
  float softbox = smoothstep(0.4 - 0.75 * roughness, 0.95, y) * mix(3.0, 1.0, roughness);
  float k = mix(6.0, 2.0, roughness) * abs(y);
  float horizon = 0.7 / (1.0 + k + 0.5 * k * k); // close to exp(-k) where it matters
  vec3 sky = mix(tint, white, 0.6) * softbox + mix(tint, white, 0.3) * horizon + tint * 0.4;
  vec3 floorColor = u.backgroundBottom.rgb * 2.0 + vec3(0.02);
  return mix(floorColor, sky, smoothstep(-0.35, 0.15, y));
}

void main() {
  float metalness = clamp(u.material.x, 0.0, 1.0);
  float roughness = clamp(u.material.y, 0.05, 1.0);
  float fade = u.material.z;

  // The normal where the eye's ray meets the true cylinder or sphere: the mesh is a coarse
  // polygon inside it, so its own facets would show in the shading. Worked across the axis (the
  // sphere has none), relative to the point closest to the centre, which keeps it exact in floats.
  vec3 axis = shapeAxis;
  vec3 ray = worldPosition - u.eye.xyz;
  vec3 across = ray - dot(ray, axis) * axis;
  across *= inversesqrt(max(dot(across, across), 1e-20));
  vec3 fromCentre = u.eye.xyz - shapeCentre.xyz;
  fromCentre -= dot(fromCentre, axis) * axis;
  vec3 closest = fromCentre - dot(fromCentre, across) * across;
  float depth = sqrt(max(shapeCentre.w * shapeCentre.w - dot(closest, closest), 0.0));
  vec3 n = normalize(closest - depth * across);
  vec3 toEye = u.eye.xyz - worldPosition;
  float eyeDistance = length(toEye);
  vec3 v = toEye / eyeDistance;
  float nDotV = max(dot(n, v), 1e-3);

  vec3 albedo = baseColor;
  vec3 f0 = mix(vec3(0.04), albedo, metalness);
  vec3 diffuseColor = (1.0 - metalness) * albedo;

  // Key light: GGX distribution, Schlick-Smith visibility, Schlick Fresnel.
  vec3 l = u.light.xyz;
  float nDotL = max(dot(n, l), 0.0);
  vec3 h = normalize(l + v);
  float nDotH = max(dot(n, h), 0.0);
  float a = roughness * roughness;
  float a2 = a * a;
  float d = nDotH * nDotH * (a2 - 1.0) + 1.0;
  float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
  float visibility = 1.0 / ((nDotL * (1.0 - k) + k) * (nDotV * (1.0 - k) + k) * 4.0);
  vec3 fresnel = f0 + (1.0 - f0) * pow5(1.0 - max(dot(h, v), 0.0));
  vec3 specular = fresnel * (a2 / (PI * d * d) * visibility);
  vec3 color = ((1.0 - fresnel) * diffuseColor / PI + specular) * (vec3(1.0, 0.95, 0.88) * 3.6 * nDotL);

  // Cool fill from the other side, diffuse only.
  const vec3 fillDirection = vec3(-0.6645, 0.1812, -0.7249);
  color += diffuseColor * (vec3(0.55, 0.65, 0.85) * (0.6 / PI) * max(dot(n, fillDirection), 0.0));

  // Environment: ambient light for the diffuse part, reflections for the specular part.
  float grazing = pow5(1.0 - nDotV);
  vec3 fresnelView = f0 + (max(vec3(1.0 - roughness), f0) - f0) * grazing;
  color += diffuseColor * environment(n, 1.0) * 0.2;
  color += environment(reflect(-v, n), roughness) * fresnelView * mix(0.6, 1.0, metalness);

  // A thin rim keeps the silhouettes apart from the backdrop.
  float rim = 1.0 - nDotV;
  color += u.backgroundTop.rgb * (4.0 * rim * rim * rim);

  // Depth haze: the far side of the grid sinks a little into the backdrop.
  float eyeRadius = length(u.eye.xyz);
  float gridHalf = max((eyeRadius - 4.0) / 3.1, 1.0);
  float haze = smoothstep(eyeRadius - gridHalf, eyeRadius + gridHalf * 1.2, eyeDistance);
  color = mix(color, 0.5 * (u.backgroundTop.rgb + u.backgroundBottom.rgb), haze * 0.45);

  // A filmic curve with a soft shoulder that also encodes for display (no separate sRGB step).
  vec3 x = max(vec3(0.0), color - 0.004);
  vec3 encoded = (x * (6.2 * x + 0.5)) / (x * (6.2 * x + 1.7) + 0.06);
  fragColor = vec4(encoded + ditherNoise(gl_FragCoord.xy), fade);
}
