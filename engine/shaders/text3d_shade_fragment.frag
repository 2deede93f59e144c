// The pixels of the 3D text from the slice numbers that text3d_slice_fragment left in the samples:
// for each sample, the point where the pixel's view ray meets that slice, shaded as
// text3d_fragment shades it there; the samples of one slice share one shading. The mean
// of the samples, black where nothing was drawn.
#include "text3d_common.glsl"

layout(std140, FRAGMENT_BYTES(0)) uniform Text3DShadeUniforms { TEXT3D_UNIFORM_MEMBERS } u;
layout(FRAGMENT_TEXTURE(0)) uniform sampler2D glyphs;
layout(FRAGMENT_TEXTURE(1)) uniform sampler2DMS slices;

layout(location = 0) in vec2 ndc;
layout(location = 0) out vec4 fragColor;

vec3 shadeSlice(int number) {
  int count = max(int(u.params.y), 1);
  int slice = number - 1;
  float f = count > 1 ? float(slice) / float(count - 1) : 0.5;
  // As text3d_vertex places the slice: model z of the slice, x and y from the view ray.
  float textAspect = length(u.model[0].xyz) / max(length(u.model[1].xyz), 1e-6);
  float depth = u.params.x / max(textAspect, 1e-6);
  float z = (f - 0.5) * 2.0 * depth / max(textAspect, 1e-6);
  // The pixel's clip x and y over clip w, each a plane through the eye: two equations in model x, y.
  mat4 m = u.modelViewProjection;
  vec4 rowX = vec4(m[0].x, m[1].x, m[2].x, m[3].x) - ndc.x * vec4(m[0].w, m[1].w, m[2].w, m[3].w);
  vec4 rowY = vec4(m[0].y, m[1].y, m[2].y, m[3].y) - ndc.y * vec4(m[0].w, m[1].w, m[2].w, m[3].w);
  float cx = rowX.z * z + rowX.w, cy = rowY.z * z + rowY.w;
  float det = rowX.x * rowY.y - rowX.y * rowY.x;
  det = abs(det) > 1e-12 ? det : 1e-12;
  vec2 local = vec2(-cx * rowY.y + cy * rowX.y, -cy * rowX.x + cx * rowY.x) / det;
  vec2 uv = vec2(local.x + 1.0, 1.0 - local.y) * 0.5;
  vec3 worldPosition = (u.model * vec4(local, z, 1.0)).xyz;
  float face = slice == count - 1 ? 1.0 : (slice == 0 ? -1.0 : 0.0);
  return text3dSurface(textureLod(glyphs, uv, 0.0), uv, worldPosition, face, u.model, u.params, u.color);
}

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  // Four samples at once: the software rasteriser runs straight code far faster than a loop
  // that reads them one by one. Each distinct slice among them is shaded once, weighted by its
  // samples; a loop, which it leaves as soon as no pixel of a group has a slice left to shade
  // (both sides of a branch would be run for all).
  // Sample i modulo the count, so that targets of 1 and 2 samples give the same mean.
  int n = max(textureSamples(slices), 1);
  vec4 numbers = vec4(texelFetch(slices, p, 0).r, texelFetch(slices, p, 1 % n).r, texelFetch(slices, p, 2 % n).r,
                      texelFetch(slices, p, 3 % n).r);
  vec3 sum = vec3(0.0);
  bvec4 done = equal(numbers, vec4(0.0));
  while (!all(done)) {
    float number = !done.x ? numbers.x : (!done.y ? numbers.y : (!done.z ? numbers.z : numbers.w));
    bvec4 same = equal(numbers, vec4(number));
    sum += dot(vec4(same), vec4(1.0)) * shadeSlice(int(number * 255.0 + 0.5));
    done = bvec4(uvec4(done) | uvec4(same));
  }
  fragColor = vec4(sum * 0.25, 1.0);
}
