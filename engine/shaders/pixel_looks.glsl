// The screen looks of the pixel presenter; each takes the canvas point t of the fragment at p and the
// output pixels per canvas pixel (worked out once per draw by the vertex stage). Sampling uses texel
// fetches where it can: on a software rasteriser every filtered tap costs.
#include "pixel_common.glsl"

layout(FRAGMENT_TEXTURE(0)) uniform sampler2D canvas;
// Each canvas pixel's 2x2 neighbourhood (right and down, clamped at the edges) averaged: the
// CRT look's glow, made on the CPU once per canvas change.
layout(FRAGMENT_TEXTURE(1)) uniform sampler2D glowCanvas;

float hash(vec2 p) {
  p = fract(p * vec2(443.897, 441.423));
  p += dot(p, p.yx + 19.19);
  return fract((p.x + p.y) * p.x);
}

// t lies in (-1, canvasSize): the integer conversion truncates towards zero.
vec3 texel(vec2 t) { return texelFetch(canvas, ivec2(t), 0).rgb; }

bool outside(vec2 t) { return t.x < 0.0 || t.y < 0.0 || t.x >= canvasSize.x || t.y >= canvasSize.y; }

vec3 lookPixelated(vec2 t, vec2 p, vec2 scale) { return texel(t); }

vec3 lookSmooth(vec2 t, vec2 p, vec2 scale) { return texture(canvas, t / canvasSize).rgb; }

// CRT: scan lines where a canvas row spans enough output rows, a soft glow of the neighbourhood
// (the 2x2 average made on the CPU), and a gentle vignette.
vec3 lookCrt(vec2 t, vec2 p, vec2 scale) {
  float strength = clamp(mode.z, 0.0, 1.0);
  vec3 rgb = texel(t);
  vec3 glow = texelFetch(glowCanvas, ivec2(t), 0).rgb;
  rgb += glow * 0.45 * strength;
  float lines = smoothstep(1.5, 3.0, scale.y);
  float y = fract(t.y) - 0.5;
  float scan = 1.0 - 4.0 * y * y; // brightest mid-row, like sin(pi * fract)
  rgb *= mix(1.0, mix(1.0 - 0.55 * strength, 1.0 + 0.12 * strength, scan), lines);
  vec2 q = p / viewport - 0.5;
  return rgb * (1.0 - strength * 0.35 * dot(q, q));
}

// LCD: each canvas pixel a cell with a faint gap, dark cells casting a soft shadow down and right.
vec3 lookLcd(vec2 t, vec2 p, vec2 scale) {
  float strength = clamp(mode.z, 0.0, 1.0);
  vec3 rgb = texel(t);
  vec3 behind = texel(t - vec2(0.3));
  const vec3 luma = vec3(0.299, 0.587, 0.114);
  rgb *= 1.0 - 0.22 * strength * clamp(dot(rgb - behind, luma), 0.0, 1.0);
  // A gap of about one output pixel along the right and bottom of each cell, once cells are large.
  vec2 f = fract(t);
  float edge = 1.0 - clamp(1.0 / scale.x, 0.08, 0.5);
  float inGap = (f.x > edge || f.y > edge) ? smoothstep(2.5, 5.0, min(scale.x, scale.y)) : 0.0;
  rgb = mix(rgb, rgb * (1.0 + 0.08 * strength) + 0.02 * strength, inGap);
  vec2 q = p / viewport - 0.5;
  return rgb * (1.0 - 0.25 * strength * dot(q, q));
}

// Worn tape: rows wobble sideways, a tracking band rolls down, colours bleed, grain flickers.
vec3 lookTape(vec2 t, vec2 p, vec2 scale) {
  float strength = clamp(mode.z, 0.0, 1.0);
  float time = mode.w;
  float line = floor(p.y / max(viewport.y / 270.0, 1.0));
  float frame = floor(time * 30.0);
  float jitter = hash(vec2(line, frame)) - 0.5;
  float bandY = fract(time * 0.06);
  float inBand = smoothstep(0.05, 0.0, abs(p.y / viewport.y - bandY));
  float shift = (jitter * (0.6 + inBand * 14.0) + sin(p.y * 0.02 + time * 2.0) * 0.35) * strength;
  vec2 ts = clamp(t + vec2(shift, 0.0), vec2(0.0), canvasSize - 0.001);
  float bleed = 1.2 * strength;
  vec3 rgb = texture(canvas, ts / canvasSize).rgb;
  rgb.r = texel(clamp(ts + vec2(bleed, 0.0), vec2(0.0), canvasSize - 0.001)).r;
  rgb.b = texel(clamp(ts - vec2(bleed, 0.0), vec2(0.0), canvasSize - 0.001)).b;
  float grain = hash(p + vec2(frame * 7.0, frame * 13.0)) - 0.5;
  return (rgb + grain * (0.12 + inBand * 0.5) * strength) * (1.0 - 0.04 * strength * fract(frame * 0.618));
}
