/*
 * Builds complete GLSL sources for shader functions from an in-memory list of named files.
 * `function` picks NAME.vert or else NAME.frag and puts the version and binding-macro prelude plus
 * a `#line` reset in front. It then lets `expand` copy the text line by line, inlining `#include`
 * lines recursively and turning any include it cannot resolve into an `#error` line. `embedded`
 * builds one process-wide library from the build-time file list on first use, and `functionNames`
 * lists the base names of the stage files.
 */
#include "engine/shaders/ShaderLibrary.h"

#include <algorithm>

namespace noctivar::engine {

namespace {

// FRAGMENT_BYTES adds 8, so fragment bytes i and vertex bytes i get different uniform bindings as
// long as i stays below 8.
constexpr std::string_view prelude = "#version 450 core\n"
                                     "#define VERTEX_BYTES(i) binding = (i)\n"
                                     "#define FRAGMENT_BYTES(i) binding = (8 + (i))\n"
                                     "#define VERTEX_BUFFER(i) binding = (i)\n"
                                     "#define FRAGMENT_TEXTURE(i) binding = (i)\n";

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

const ShaderLibrary& ShaderLibrary::embedded() {
  static const ShaderLibrary library = [] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& f : embeddedShaderFiles()) files.emplace_back(std::string(f.name), std::string(f.text));
    return ShaderLibrary(std::move(files));
  }();
  return library;
}

ShaderLibrary::ShaderLibrary(std::vector<std::pair<std::string, std::string>> files) : files_(std::move(files)) {}

const std::string* ShaderLibrary::file(std::string_view name) const {
  for (const auto& [n, text] : files_)
    if (n == name) return &text;
  return nullptr;
}

// Every line, including a last one without a newline, is written back with a newline; an empty
// text adds nothing. The include name is taken between the first and the last quote of the line.
void ShaderLibrary::expand(const std::string& text, std::string& out, int depth) const {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line.substr(first).starts_with("#include")) {
      const size_t open = line.find('"'), close = line.rfind('"');
      const std::string_view name =
          open != std::string_view::npos && close > open ? line.substr(open + 1, close - open - 1) : std::string_view();
      // Past eight nested levels no file is looked up, so an include cycle (a includes b includes
      // a) ends in an `#error` line instead of endless recursion.
      const std::string* included = depth < 8 ? file(name) : nullptr;
      if (included) {
        expand(*included, out, depth + 1);
      } else {
        out += "#error cannot include ";
        out += name;
        out += '\n';
      }
    } else {
      out += line;
      out += '\n';
    }
    pos = end + 1;
  }
}

std::optional<gpu::ShaderFunction> ShaderLibrary::function(std::string_view name) const {
  gpu::ShaderFunction f;
  f.name = std::string(name);
  // The .vert file is tried first, so when both NAME.vert and NAME.frag exist the function is the
  // vertex one.
  const std::string* text = file(std::string(name) + ".vert");
  if (text) {
    f.stage = gpu::ShaderStage::vertex;
  } else if ((text = file(std::string(name) + ".frag"))) {
    f.stage = gpu::ShaderStage::fragment;
  } else {
    return std::nullopt;
  }
  f.source = prelude;
  // Resets numbering so compile errors count lines from the file's own first line rather than from
  // the prelude.
  f.source += "#line 1\n";
  expand(*text, f.source, 0);
  return f;
}

std::vector<std::string> ShaderLibrary::functionNames() const {
  std::vector<std::string> names;
  for (const auto& [n, text] : files_) {
    // Both suffixes are five characters, so one cut strips either: "pipes_vertex.vert" gives
    // "pipes_vertex". A name with both a .vert and a .frag file is listed twice.
    if (endsWith(n, ".vert") || endsWith(n, ".frag")) names.push_back(n.substr(0, n.size() - 5));
  }
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace noctivar::engine
