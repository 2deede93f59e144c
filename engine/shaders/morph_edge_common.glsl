// The morph box's vertex records (MorphBoxScene::Vertex), for the edge pass's two stages.
struct MorphVertex {
  vec4 position;
  vec4 normal;
  vec4 color;
};

layout(std430, VERTEX_BUFFER(0)) readonly buffer MorphVertices { MorphVertex vertices[]; };
