// Lit pipes: a warm key light with GGX highlights, a cool fill, a studio-like environment for
// reflections and ambient light, a rim, and depth haze towards the backdrop. Alpha is the fade.
#include "pipes_common.glsl"

layout(std140, FRAGMENT_BYTES(0)) uniform PipesFragmentUniforms { PIPE_UNIFORM_MEMBERS } u;

layout(location = 0) in vec3 worldPosition;
layout(location = 1) in vec3 worldNormal;
layout(location = 2) in vec3 baseColor;
layout(location = 0) out vec4 fragColor;

// A soft studio around the grid: a bright overhead softbox, a neutral horizon, a dark floor,
// tinted by the palette's backdrop. Blurrier for rougher surfaces.
vec3 environment(vec3 dir, float roughness) {
  float y = dir.y;
  float spread = mix(0.15, 0.9, roughness);
  vec3 white = vec3(1.0, 0.98, 0.95);
  vec3 tint = u.backgroundTop.rgb * 6.0 + vec3(0.10);
  float softbox = smoothstep(0.55 - spread, 0.95, y) * mix(3.0, 1.0, roughness);
  float horizon = exp(-abs(y) * mix(6.0, 2.0, roughness)) * 0.7;
  vec3 sky = mix(tint, white, 0.6) * softbox + mix(tint, white, 0.3) * horizon + tint * 0.4;
  vec3 floorColor = u.backgroundBottom.rgb * 2.0 + vec3(0.02);
  return mix(floorColor, sky, smoothstep(-0.35, 0.15, y));
}

float distributionGGX(float nDotH, float roughness) {
  float a = roughness * roughness;
  float a2 = a * a;
  float d = nDotH * nDotH * (a2 - 1.0) + 1.0;
  return a2 / (PI * d * d);
}

float visibilitySmith(float nDotL, float nDotV, float roughness) {
  float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
  return (nDotL / (nDotL * (1.0 - k) + k)) * (nDotV / (nDotV * (1.0 - k) + k));
}

void main() {
  float metalness = clamp(u.material.x, 0.0, 1.0);
  float roughness = clamp(u.material.y, 0.05, 1.0);
  float fade = u.material.z;

  vec3 n = normalize(worldNormal);
  vec3 toEye = u.eye.xyz - worldPosition;
  float eyeDistance = length(toEye);
  vec3 v = toEye / eyeDistance;
  if (dot(n, v) < 0.0) n = -n; // open cylinder ends show their inside
  float nDotV = max(dot(n, v), 1e-3);

  vec3 albedo = baseColor;
  vec3 f0 = mix(vec3(0.04), albedo, metalness);
  vec3 color = vec3(0.0);

  // Key light.
  vec3 l = normalize(u.light.xyz);
  float nDotL = max(dot(n, l), 0.0);
  if (nDotL > 0.0) {
    vec3 h = normalize(l + v);
    float nDotH = max(dot(n, h), 0.0);
    vec3 fresnel = f0 + (1.0 - f0) * pow(1.0 - max(dot(h, v), 0.0), 5.0);
    vec3 specular = distributionGGX(nDotH, roughness) * visibilitySmith(nDotL, nDotV, roughness) * fresnel /
                    max(4.0 * nDotL * nDotV, 1e-3);
    vec3 diffuse = (1.0 - fresnel) * (1.0 - metalness) * albedo / PI;
    color += (diffuse + specular) * vec3(1.0, 0.95, 0.88) * 3.6 * nDotL;
  }

  // Cool fill from the other side, diffuse only.
  vec3 fillDirection = normalize(vec3(-0.55, 0.15, -0.6));
  color += (1.0 - metalness) * albedo / PI * vec3(0.55, 0.65, 0.85) * 0.6 * max(dot(n, fillDirection), 0.0);

  // Environment: ambient light for the diffuse part, reflections for the specular part.
  vec3 ambient = environment(n, 1.0);
  vec3 fresnelView = f0 + (max(vec3(1.0 - roughness), f0) - f0) * pow(1.0 - nDotV, 5.0);
  color += (1.0 - metalness) * albedo * ambient * 0.2;
  color += environment(reflect(-v, n), roughness) * fresnelView * mix(0.6, 1.0, metalness);

  // A thin rim keeps the silhouettes apart from the backdrop.
  color += u.backgroundTop.rgb * 4.0 * pow(1.0 - nDotV, 3.0);

  // Depth haze: the far side of the grid sinks a little into the backdrop.
  float gridHalf = max((length(u.eye.xyz) - 4.0) / 3.1, 1.0);
  float haze = smoothstep(length(u.eye.xyz) - gridHalf, length(u.eye.xyz) + gridHalf * 1.2, eyeDistance);
  vec3 backdrop = mix(u.backgroundTop.rgb, u.backgroundBottom.rgb, 0.5);
  color = mix(color, backdrop, haze * 0.45);

  // Gentle filmic shoulder so highlights roll off instead of clipping.
  color = color * (2.51 * color + 0.03) / (color * (2.43 * color + 0.59) + 0.14);

  fragColor = vec4(linearToSrgb(color) + ditherNoise(gl_FragCoord.xy), fade);
}
