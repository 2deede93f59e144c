// The shader library: GLSL sources embedded at build time, looked up by shader function name.
//
// Files in engine/shaders:
//   NAME.vert   the vertex function NAME      (e.g. "pipes_vertex.vert")
//   NAME.frag   the fragment function NAME    (e.g. "pipes_fragment.frag")
//   NAME.glsl   shared code, pulled in by a line  #include "NAME.glsl"  (nested includes allowed)
// A source starts without a #version line: the library puts "#version 450 core" and these
// binding macros in front (see engine/gpu/Gpu.h for the binding model):
//   VERTEX_BYTES(i)      binding of vertex bytes i      layout(std140, VERTEX_BYTES(2)) uniform ...
//   FRAGMENT_BYTES(i)    binding of fragment bytes i    layout(std140, FRAGMENT_BYTES(0)) uniform ...
//   VERTEX_BUFFER(i)     binding of vertex buffer i     layout(std430, VERTEX_BUFFER(0)) readonly buffer ...
//   FRAGMENT_TEXTURE(i)  binding of fragment texture i  layout(FRAGMENT_TEXTURE(0)) uniform sampler2D ...
// Uniform blocks that both stages declare need different block names (GL links them into one
// program). Records keep the byte layout of their C++ structs: static_assert the sizes there.
#pragma once

#include "engine/gpu/Gpu.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace noctivar::engine {

struct EmbeddedShaderFile {
  std::string_view name; // file name, e.g. "pipes_vertex.vert"
  std::string_view text;
};

// Every shader file of engine/shaders, generated at build time.
std::span<const EmbeddedShaderFile> embeddedShaderFiles();

class ShaderLibrary {
public:
  // The library built into this program.
  static const ShaderLibrary& embedded();
  // A library of the given files (file name, text); for tests and tools.
  explicit ShaderLibrary(std::vector<std::pair<std::string, std::string>> files);

  bool empty() const { return files_.empty(); }
  // The function's complete source (prelude and includes resolved), or none when no NAME.vert or
  // NAME.frag exists. An include that cannot be found becomes a line that fails compilation.
  std::optional<gpu::ShaderFunction> function(std::string_view name) const;
  std::vector<std::string> functionNames() const;

private:
  const std::string* file(std::string_view name) const;
  void expand(const std::string& text, std::string& out, int depth) const;
  std::vector<std::pair<std::string, std::string>> files_;
};

} // namespace noctivar::engine
