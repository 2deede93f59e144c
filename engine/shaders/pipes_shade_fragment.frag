// The pipes' pixels from the shape numbers that pipes_id_fragment left in the samples: each shape
// among a pixel's samples is lit once, where the pixel's view ray meets that shape's true surface, as
// pipes_fragment lights it; the mean of the samples, premultiplied by the fade, goes over the
// backdrop (one, one minus source alpha). Transparent where nothing was drawn.
#include "pipes_common.glsl"
#include "pipes_lighting.glsl"

layout(std140, FRAGMENT_BYTES(0)) uniform PipesShadeUniforms { PIPE_UNIFORM_MEMBERS } u;
layout(FRAGMENT_TEXTURE(0)) uniform sampler2DMS shapeNumbers;

// PipeShape: (centre, radius); the unit axis (zero for a sphere); the linear colour in 10 bits a
// channel. A block of constants: a software rasteriser reads it per pixel faster than a storage buffer.
struct PipeShape {
  vec4 centre;
  vec3 axis;
  uint color;
};
layout(std140, FRAGMENT_BYTES(1)) uniform PipeShapes { PipeShape shapes[2048]; };

layout(location = 0) out vec4 fragColor;

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  // Up to four samples (the scene asks for 4x): missing ones read as nothing drawn.
  int count = min(textureSamples(shapeNumbers), 4);
  ivec4 numbers = ivec4(0);
  for (int i = 0; i < 4; ++i) {
    ivec4 b = i < count ? ivec4(texelFetch(shapeNumbers, p, i) * 255.0 + 0.5) : ivec4(0);
    numbers[i] = b.r | (b.g << 8) | (b.b << 16);
  }

  // The pixel centre's view ray: the two planes through the eye where clip x and y over clip w
  // equal the pixel's, crossed; pointing the way clip w grows.
  vec2 size = vec2(textureSize(shapeNumbers));
  vec2 ndc = vec2(2.0 * gl_FragCoord.x / size.x - 1.0, 1.0 - 2.0 * gl_FragCoord.y / size.y);
  mat4 m = u.viewProjection;
  vec3 rowX = vec3(m[0].x, m[1].x, m[2].x), rowY = vec3(m[0].y, m[1].y, m[2].y);
  vec3 rowW = vec3(m[0].w, m[1].w, m[2].w);
  vec3 ray = normalize(cross(rowX - ndc.x * rowW, rowY - ndc.y * rowW));
  ray = dot(ray, rowW) < 0.0 ? -ray : ray;
  float dither = ditherNoise(gl_FragCoord.xy);

  // Each shape among the samples is lit once and weighs as many samples as it holds. The test comes
  // last: a software rasteriser runs a loop's body for all pixels of a block (a test in front only
  // masks them) and turns again only while some pixel needs it, so the first shape costs one
  // lighting per pixel and only blocks with a second shape pay for another.
  vec3 sum = vec3(0.0);
  float covered = 0.0;
  do {
    int shape = numbers.x != 0 ? numbers.x : numbers.y != 0 ? numbers.y : numbers.z != 0 ? numbers.z : numbers.w;
    bvec4 same = equal(numbers, ivec4(shape));
    float weight = shape != 0 ? dot(vec4(same), vec4(1.0)) : 0.0;
    numbers *= ivec4(not(same));
    PipeShape s = shapes[max(shape, 1) - 1];
    vec3 albedo = vec3(uvec3(s.color, s.color >> 10, s.color >> 20) & 1023u) / 1023.0;
    float along;
    vec3 n = pipeNormal(u.eye.xyz, ray, s.centre, s.axis, along);
    vec3 lit = pipeColor(n, -ray, along, albedo, u.eye.xyz, u.light.xyz, u.material, u.backgroundTop.rgb,
                         u.backgroundBottom.rgb);
    sum += weight * clamp(lit + dither, 0.0, 1.0);
    covered += weight;
  } while (any(notEqual(numbers, ivec4(0))));
  fragColor = vec4(sum, covered) * (u.material.z / float(count));
}
