// The pixels of the 3D text from the slice numbers that text3d_slice_fragment left in a
// single-sample target: each pixel is the point where its view ray meets its slice, shaded as
// text3d_fragment shades it there, black where nothing was drawn. Where that slice's quad ends
// within the pixel (the edge of the ink's box, seen at a steep angle), the pixel gets what four
// samples give: the samples outside the quad take the nearest slice behind it that keeps the
// pixel's centre and covers them, or black.
#include "text3d_common.glsl"

layout(std140, FRAGMENT_BYTES(0)) uniform Text3DShadeUniforms { TEXT3D_UNIFORM_MEMBERS } u;
// The quads' box in texture coordinates (u0, v0, u1, v1), as text3d_vertex draws them.
layout(std140, FRAGMENT_BYTES(1)) uniform Text3DShadeInkBox { vec4 inkBox; };
layout(FRAGMENT_TEXTURE(0)) uniform sampler2D glyphs;
layout(FRAGMENT_TEXTURE(1)) uniform sampler2D slices;

layout(location = 0) in vec2 ndc;
layout(location = 0) out vec4 fragColor;

// The standard four-sample pattern from the pixel's centre, in pixels, y up.
const vec4 sampleX = vec4(-0.125, 0.375, -0.375, 0.125);
const vec4 sampleY = vec4(0.375, 0.125, -0.125, -0.375);

// Model z of a slice, as text3d_vertex places it.
float sliceZ(int slice, int count) {
  float f = count > 1 ? float(slice) / float(count - 1) : 0.5;
  float textAspect = length(u.model[0].xyz) / max(length(u.model[1].xyz), 1e-6);
  float depth = u.params.x / max(textAspect, 1e-6);
  return (f - 0.5) * 2.0 * depth / max(textAspect, 1e-6);
}

// Texture coordinates (u in x, v in y) where the view rays through the points (x, y) in
// normalised device coordinates meet the plane of model z, four points at once: each point's clip
// x and y over clip w are planes through the eye, two equations in model x and y.
void planeUv(float z, vec4 x, vec4 y, out vec4 tu, out vec4 tv) {
  mat4 m = u.modelViewProjection;
  vec4 ax = m[0].x - x * m[0].w, bx = m[1].x - x * m[1].w, cx = (m[2].x - x * m[2].w) * z + m[3].x - x * m[3].w;
  vec4 ay = m[0].y - y * m[0].w, by = m[1].y - y * m[1].w, cy = (m[2].y - y * m[2].w) * z + m[3].y - y * m[3].w;
  vec4 det = ax * by - bx * ay;
  det = mix(det, vec4(1e-12), lessThan(abs(det), vec4(1e-12)));
  tu = ((cy * bx - cx * by) / det + 1.0) * 0.5;
  tv = (1.0 - (cx * ay - cy * ax) / det) * 0.5;
}

vec2 centreUv(float z) {
  vec4 tu, tv;
  planeUv(z, vec4(ndc.x), vec4(ndc.y), tu, tv);
  return vec2(tu.x, tv.x);
}

// 1 for each sample point inside the slice's quad.
vec4 covered(float z, vec4 x, vec4 y) {
  vec4 tu, tv;
  planeUv(z, x, y, tu, tv);
  return step(inkBox.x, tu) * step(tu, vec4(inkBox.z)) * step(inkBox.y, tv) * step(tv, vec4(inkBox.w));
}

vec3 shade(int slice, int count, float z, vec2 uv) {
  vec2 local = vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
  vec3 worldPosition = (u.model * vec4(local, z, 1.0)).xyz;
  float face = slice == count - 1 ? 1.0 : (slice == 0 ? -1.0 : 0.0);
  return text3dSurface(textureLod(glyphs, uv, 0.0), uv, worldPosition, face, u.model, u.params, u.color);
}

void main() {
  int number = int(texelFetch(slices, ivec2(gl_FragCoord.xy), 0).r * 255.0 + 0.5);
  if (number == 0) {
    fragColor = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  int count = max(int(u.params.y), 1);
  int slice = number - 1;
  float z = sliceZ(slice, count);
  vec2 uv = centreUv(z);
  vec3 colour = shade(slice, count, z, uv);
  vec2 pixel = 2.0 / vec2(textureSize(slices, 0));
  vec4 x = ndc.x + sampleX * pixel.x, y = ndc.y + sampleY * pixel.y;
  vec4 open = vec4(1.0) - covered(z, x, y);
  if (!any(greaterThan(open, vec4(0.0)))) {
    fragColor = vec4(colour, 1.0);
    return;
  }
  // A slice whose glyphs keep the pixel's centre is drawn into every sample its quad covers, and
  // the slices are parallel: the nearer one wins at every sample alike. Behind the pixel's slice
  // lie the slices further from the eye's model z (seen nearly edge-on, the eye may lie between
  // the slices).
  vec3 sum = colour * (4.0 - dot(open, vec4(1.0)));
  vec3 zAxis = u.model[2].xyz;
  float eyeZ = dot(zAxis, EYE - u.model[3].xyz) / max(dot(zAxis, zAxis), 1e-12);
  int behind = z > eyeZ ? 1 : -1;
  for (int k = slice + behind; k >= 0 && k < count && any(greaterThan(open, vec4(0.0))); k += behind) {
    float zk = sliceZ(k, count);
    vec2 uvk = centreUv(zk);
    if (textureLod(glyphs, uvk, 0.0).a < 0.5) continue;
    vec4 gain = covered(zk, x, y) * open;
    float n = dot(gain, vec4(1.0));
    if (n > 0.0) {
      sum += n * shade(k, count, zk, uvk);
      open -= gain;
    }
  }
  fragColor = vec4(sum * 0.25, 1.0);
}
