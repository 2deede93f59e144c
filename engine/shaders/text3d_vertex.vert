// One slice of the text per instance, a strip of 4 vertices, nearest first, so the depth test
// rejects what the front slices hide before it is shaded. A slice covers the box of the text
// texture that holds ink (vertex bytes 1: u0, v0, u1, v1), at the slice's depth in model space,
// where the whole texture spans x, y in -1...1. The slices span a thickness of `depth` times the
// text's height.
#include "text3d_common.glsl"

layout(std140, VERTEX_BYTES(0)) uniform Text3DVertexUniforms { TEXT3D_UNIFORM_MEMBERS } u;
layout(std140, VERTEX_BYTES(1)) uniform Text3DInkBox { vec4 inkBox; };

layout(location = 0) out vec2 uv;
layout(location = 1) out vec3 worldPosition;
layout(location = 2) flat out float face; // +1 the front cap, -1 the back cap, 0 a slice of the sides
layout(location = 3) flat out float sliceNumber; // 1 the back cap ... the slice count, the front cap

void main() {
  int count = max(int(u.params.y), 1);
  // Model +z moves away from the camera when the clip w of that direction grows.
  bool backFirst = (u.modelViewProjection * vec4(0.0, 0.0, 1.0, 0.0)).w > 0.0;
  int slice = backFirst ? gl_InstanceID : count - 1 - gl_InstanceID;
  float f = count > 1 ? float(slice) / float(count - 1) : 0.5;

  // The model scales x by S and y by S / aspect, so their lengths give the text's aspect back.
  float textAspect = length(u.model[0].xyz) / max(length(u.model[1].xyz), 1e-6);
  float depth = u.params.x / max(textAspect, 1e-6);
  float thickness = 2.0 * depth / max(textAspect, 1e-6); // model z; x and z share the scale S

  vec2 c = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
  uv = mix(inkBox.xy, inkBox.zw, c);
  vec4 local = vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, (f - 0.5) * thickness, 1.0);
  worldPosition = (u.model * local).xyz;
  face = slice == count - 1 ? 1.0 : (slice == 0 ? -1.0 : 0.0);
  sliceNumber = float(slice + 1);
  gl_Position = u.modelViewProjection * local;
}
