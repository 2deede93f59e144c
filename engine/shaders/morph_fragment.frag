// The morph box's surface, lit (morph_common.glsl).
#include "morph_common.glsl"

layout(location = 0) in vec3 worldNormal;
layout(location = 1) in vec3 worldPosition;
layout(location = 2) in vec3 baseColor;
layout(location = 0) out vec4 fragColor;

void main() { fragColor = morphSurface(worldNormal, worldPosition, baseColor); }
