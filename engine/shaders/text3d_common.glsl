// Shared by the 3D text shaders: the uniform record (160 bytes).
#define TEXT3D_UNIFORM_MEMBERS \
  mat4 modelViewProjection;    \
  mat4 model;                  \
  vec4 params; /* text aspect x depth, slices, surface, time */ \
  vec4 color;
