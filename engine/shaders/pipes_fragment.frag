// The pipes shaded as they are drawn (the single-sample path): see pipes_lighting.glsl. Alpha is
// the fade. Written for software rasterisers too: no pow or exp per fragment.
#include "pipes_common.glsl"
#include "pipes_lighting.glsl"

layout(std140, FRAGMENT_BYTES(0)) uniform PipesFragmentUniforms { PIPE_UNIFORM_MEMBERS } u;

layout(location = 0) in vec3 worldPosition;
layout(location = 1) flat in vec4 shapeCentre;
layout(location = 2) flat in vec3 shapeAxis;
layout(location = 3) flat in vec3 baseColor;
layout(location = 0) out vec4 fragColor;

void main() {
  // The mesh is a coarse polygon inside the true surface, so its own facets would show in the
  // shading: the normal is that of the true surface where the eye's ray meets it.
  float along;
  vec3 n = pipeNormal(u.eye.xyz, worldPosition - u.eye.xyz, shapeCentre, shapeAxis, along);
  vec3 toEye = u.eye.xyz - worldPosition;
  float eyeDistance = length(toEye);
  vec3 encoded = pipeColor(n, toEye / eyeDistance, eyeDistance, baseColor, u.eye.xyz, u.light.xyz, u.material,
                           u.backgroundTop.rgb, u.backgroundBottom.rgb);
  fragColor = vec4(encoded + ditherNoise(gl_FragCoord.xy), u.material.z);
}
