# Writes OUTPUT: a C++ table of every shader file in SHADER_DIR (name, bytes). Run at build time.
file(GLOB files RELATIVE ${SHADER_DIR} ${SHADER_DIR}/*.vert ${SHADER_DIR}/*.frag ${SHADER_DIR}/*.glsl)
list(SORT files)
set(body "")
set(table "")
set(i 0)
foreach(f ${files})
  file(READ ${SHADER_DIR}/${f} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const char file${i}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${f}\", std::string_view(file${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(content "// Generated from engine/shaders by EmbedShaders.cmake; do not edit.
#include \"engine/shaders/ShaderLibrary.h\"

namespace noctivar::engine {
namespace {
${body}
const EmbeddedShaderFile table[] = {
${table}    {\"\", std::string_view()},
};
} // namespace

std::span<const EmbeddedShaderFile> embeddedShaderFiles() { return {table, ${i}}; }
} // namespace noctivar::engine
")
file(WRITE ${OUTPUT} "${content}")
