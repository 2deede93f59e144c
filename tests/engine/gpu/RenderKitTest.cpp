// The render kit's pure parts: matrices, colours, mesh generators, sample-count choice.
#include "engine/AttachmentSet.h"
#include "engine/ColorMath.h"
#include "engine/Float4x4.h"
#include "engine/Mesh.h"
#include "engine/shaders/ShaderLibrary.h"

#include <gtest/gtest.h>

#include <set>

namespace noctivar::engine {
namespace {

// Compares all four components against the same absolute tolerance, so a failure names the
// component that drifted; w is checked too, which keeps directions (w = 0) and points (w = 1)
// apart.
void expectNear(Float4 a, Float4 b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
  EXPECT_NEAR(a.w, b.w, eps);
}

TEST(Float4x4Test, AligningYTakesPlusYOntoTheDirection) {
  EXPECT_EQ(Float4x4::aligningY({0, 1, 0}), Float4x4::identity());
  // (0, 5, 0.001) normalizes to about (0, 1, 0.0002), which passes the 0.9999 test against +Y. So
  // aligningY must return the exact identity, compared with EXPECT_EQ rather than within a
  // tolerance.
  EXPECT_EQ(Float4x4::aligningY({0, 5, 0.001f}), Float4x4::identity()) << "within 0.9999 of +Y";
  // Anti-parallel: a half-turn about X, so +Y goes to −Y and +Z to −Z while X stays.
  const Float4x4 flip = Float4x4::aligningY({0, -2, 0});
  expectNear(flip * Float4{0, 1, 0, 0}, {0, -1, 0, 0});
  expectNear(flip * Float4{0, 0, 1, 0}, {0, 0, -1, 0});
  expectNear(flip * Float4{1, 0, 0, 0}, {1, 0, 0, 0});
  // The directions are an axis, a non-unit negative axis, a diagonal and an oblique mix with
  // negative parts.
  for (Float3 d : {Float3{1, 0, 0}, Float3{0, 0, -3}, Float3{1, 1, 1}, Float3{-0.2f, -0.9f, 0.4f}}) {
    const Float4x4 r = Float4x4::aligningY(d);
    const Float3 n = normalize(d);
    // The expected value is normalize(d), so the length of the argument must not matter: (0, 0,
    // -3) must send +Y to (0, 0, -1).
    expectNear(r * Float4{0, 1, 0, 0}, {n.x, n.y, n.z, 0});
    // A rotation keeps lengths.
    const Float4 x = r * Float4{1, 0, 0, 0};
    EXPECT_NEAR(length(x.xyz()), 1, 1e-5f);
  }
}

TEST(Float4x4Test, LookAtLooksDownMinusZ) {
  // A camera at z = 5 looks at the origin with +Y up, so the origin lands 5 units down −Z in view
  // space. World x and y pass through unchanged because the axes already line up.
  const Float4x4 v = Float4x4::lookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
  expectNear(v * Float4{0, 0, 0, 1}, {0, 0, -5, 1});
  expectNear(v * Float4{1, 2, 0, 1}, {1, 2, -5, 1});
  // From (3, 0, 0) the camera looks along −X, so the origin again sits at view depth −3.
  const Float4x4 side = Float4x4::lookAt({3, 0, 0}, {0, 0, 0}, {0, 1, 0});
  expectNear(side * Float4{0, 0, 0, 1}, {0, 0, -3, 1});
  // Seen from +X, world −Z lies to the camera's right.
  expectNear(side * Float4{0, 0, -1, 1}, {1, 0, -3, 1});
}

TEST(Float4x4Test, RotationFollowsTheRightHandRule) {
  // This is π/2 as the nearest float, a quarter turn.
  const float quarter = 1.5707964f;
  expectNear(Float4x4::rotation({0, 1, 0}, quarter) * Float4{0, 0, 1, 0}, {1, 0, 0, 0}); // +Z to +X about +Y
  expectNear(Float4x4::rotation({1, 0, 0}, quarter) * Float4{0, 1, 0, 0}, {0, 0, 1, 0}); // +Y to +Z about +X
  expectNear(Float4x4::rotation({0, 0, 1}, quarter) * Float4{1, 0, 0, 0}, {0, 1, 0, 0}); // +X to +Y about +Z
  // A zero angle must give the exact identity, not just something close to it.
  EXPECT_EQ(Float4x4::rotation({0, 1, 0}, 0), Float4x4::identity());
}

TEST(Float4x4Test, ProductsAndHelpers) {
  // The scale is applied first and the translation second: (1, 1, 1, 1) scales to (2, 3, 4), then
  // moves to (3, 5, 7).
  const Float4x4 m = Float4x4::translation({1, 2, 3}) * Float4x4::scale({2, 3, 4});
  expectNear(m * Float4{1, 1, 1, 1}, {3, 5, 7, 1});
  // With w = 0 the translation column drops out, so only the scaled (2, 3, 4) is left.
  expectNear(m * Float4{1, 1, 1, 0}, {2, 3, 4, 0});
  EXPECT_EQ(Float4x4::identity() * m, m);
}

TEST(ColorMathTest, SrgbToLinear) {
  // Input 0.04045 is expected on the linear segment (divided by 12.92). The ends 1 and 0 must map
  // exactly to 1 and 0.
  const Float3 c = ColorMath::srgbToLinear({0.04045f, 1.0f, 0.0f});
  EXPECT_FLOAT_EQ(c.x, 0.04045f / 12.92f);
  EXPECT_FLOAT_EQ(c.y, 1.0f);
  EXPECT_EQ(c.z, 0.0f);
  // Mid-grey 0.5 goes through the power curve: ((0.5 + 0.055) / 1.055)^2.4 ≈ 0.214041.
  EXPECT_NEAR(ColorMath::srgbToLinear({0.5f, 0, 0}).x, 0.214041f, 1e-6f);
}

TEST(ColorMathTest, Kelvin) {
  // At 6600 K red and green are both full, with green clamped down from about 255.6, and blue
  // comes to about 252.5 out of 255.
  const Float3 d65 = ColorMath::kelvin(6600);
  EXPECT_EQ(d65.x, 1.0f);
  EXPECT_EQ(d65.y, 1.0f) << "green clamps from about 255.6";
  EXPECT_NEAR(d65.z * 255, 252.5, 0.1);
  // Temperatures outside 1000…40000 K give the same colour as the nearest end, so 500 K matches
  // 1000 K and 100000 K matches 40000 K.
  EXPECT_EQ(ColorMath::kelvin(500), ColorMath::kelvin(1000));
  EXPECT_EQ(ColorMath::kelvin(100000), ColorMath::kelvin(40000));
  EXPECT_NEAR(ColorMath::kelvin(1000).y * 255, 67.9204, 1e-3);
  const Float3 hot = ColorMath::kelvin(20000);
  EXPECT_LT(hot.x, hot.z) << "hot bodies are blue";
  EXPECT_EQ(ColorMath::kelvin(1500).z, 0.0f) << "t <= 19 has no blue";
}

TEST(MeshTest, CylinderLayout) {
  // Twenty segments give 21 columns of a bottom and a top vertex, 42 in all, with the last column
  // repeating the first. They also give 20 quads × 2 triangles × 3 = 120 indices.
  const MeshData d = Mesh::cylinderData(20);
  EXPECT_EQ(d.vertices.size(), 42u);
  EXPECT_EQ(d.indices.size(), 120u);
  // Vertex 0 is the bottom of column 0, at angle 0 on the unit circle (x = 1). Positions carry w =
  // 1, and the side normals carry w = 0 and no y part.
  EXPECT_FLOAT_EQ(d.vertices[0].position.y, -0.5f);
  EXPECT_FLOAT_EQ(d.vertices[1].position.y, 0.5f);
  EXPECT_FLOAT_EQ(d.vertices[0].position.x, 1.0f);
  EXPECT_EQ(d.vertices[0].position.w, 1.0f);
  EXPECT_EQ(d.vertices[0].normal.w, 0.0f);
  EXPECT_EQ(d.vertices[0].normal.y, 0.0f);
  // The first quad joins bottom 0, top 1, next bottom 2 and next top 3 as triangles (0, 1, 2) and
  // (1, 3, 2).
  const std::vector<uint16_t> first{0, 1, 2, 1, 3, 2};
  EXPECT_EQ(std::vector<uint16_t>(d.indices.begin(), d.indices.begin() + 6), first);
  // The last column repeats the first angle (up to the generators' π).
  EXPECT_NEAR(d.vertices[40].position.x, 1.0f, 1e-6f);
  EXPECT_NEAR(d.vertices[40].position.z, 0.0f, 1e-6f);
}

TEST(MeshTest, SphereLayout) {
  // Twelve rings and 20 segments give (12 + 1) × (20 + 1) = 273 vertices and 12 × 20 × 6 = 1440
  // indices.
  const MeshData d = Mesh::sphereData(12, 20);
  EXPECT_EQ(d.vertices.size(), 273u);
  EXPECT_EQ(d.indices.size(), 1440u);
  // Row 0 is the north pole at y = 1, and the last vertex is the south pole.
  EXPECT_FLOAT_EQ(d.vertices[0].position.y, 1.0f);
  EXPECT_NEAR(d.vertices.back().position.y, -1.0f, 1e-6f);
  for (const auto& v : d.vertices) {
    EXPECT_NEAR(length(v.position.xyz()), 1.0f, 1e-5f);
    // On a unit sphere the normal must be exactly the position, compared with EXPECT_EQ.
    EXPECT_EQ(v.normal.xyz(), v.position.xyz());
  }
  // Rows are 21 vertices apart, so the first quad joins 0 and 1 with 21 and 22 of the next row.
  const std::vector<uint16_t> first{0, 1, 21, 1, 22, 21};
  EXPECT_EQ(std::vector<uint16_t>(d.indices.begin(), d.indices.begin() + 6), first);
}

TEST(MeshTest, GeneratorsRefuseEmptyAndOversizedMeshes) {
  // A segment or ring count of zero or below gives an empty mesh.
  EXPECT_TRUE(Mesh::cylinderData(0).indices.empty());
  EXPECT_TRUE(Mesh::cylinderData(-3).vertices.empty());
  EXPECT_TRUE(Mesh::sphereData(0, 20).indices.empty());
  EXPECT_TRUE(Mesh::sphereData(12, 0).indices.empty());
  // 32767 segments need (32767 + 1) × 2 = 65536 vertices, the most that uint16_t indices 0…65535
  // can reach. 32768 segments would need 65538, so that mesh comes back empty.
  EXPECT_EQ(Mesh::cylinderData(32767).vertices.size(), 65536u);
  EXPECT_TRUE(Mesh::cylinderData(32768).vertices.empty());
  // 257 × 257 = 66049 vertices would pass 65536.
  EXPECT_TRUE(Mesh::sphereData(256, 256).vertices.empty()); // 257 × 257 vertices
  // With 2^30 per side the vertex count overflows int, and the generator must still refuse it
  // rather than wrap to an accepted size.
  EXPECT_TRUE(Mesh::sphereData(1 << 30, 1 << 30).vertices.empty());
  EXPECT_FALSE(Mesh::cylinder(nullptr, 20)) << "no device, no mesh";
}

TEST(AttachmentSetTest, SupportedSampleCount) {
  // only turns a set into a predicate that reports a sample count as supported only when the set
  // holds it.
  auto only = [](std::set<int> counts) { return [counts](int n) { return counts.count(n) > 0; }; };
  // The result is the largest supported count not above the request. A request of 8 gives 4, a
  // request of 3 gives 2, and with {1, 4} a request of 3 falls to 1.
  EXPECT_EQ(AttachmentSet::supportedSampleCount(only({1, 2, 4}), 8), 4);
  EXPECT_EQ(AttachmentSet::supportedSampleCount(only({1, 2, 4}), 3), 2);
  EXPECT_EQ(AttachmentSet::supportedSampleCount(only({1, 4}), 3), 1) << "4 exceeds the request";
  EXPECT_EQ(AttachmentSet::supportedSampleCount(only({1, 2, 4}), 1), 1);
  EXPECT_EQ(AttachmentSet::supportedSampleCount(only({}), 1), 1) << "1 without asking";
  EXPECT_EQ(AttachmentSet::supportedSampleCount(only({1, 2, 4, 8}), 8), 8);
  // A request of 0 still gives 1, and so does a null device.
  EXPECT_EQ(AttachmentSet::supportedSampleCount(only({1, 2, 4}), 0), 1);
  EXPECT_EQ(AttachmentSet::supportedSampleCount(static_cast<gpu::Device*>(nullptr), 4), 1);
}

TEST(ShaderLibraryTest, FunctionsByNameWithPreludeAndIncludes) {
  // The .vert and .frag files become functions. The .glsl files are only pulled in by #include,
  // including a missing file and a file that includes itself.
  const ShaderLibrary lib({{"a_vertex.vert", "#include \"shared.glsl\"\nvoid main() {}\n"},
                           {"a_fragment.frag", "  #include \"missing.glsl\"\nvoid main() {}\n"},
                           {"shared.glsl", "#include \"inner.glsl\"\nfloat shared() { return 1.0; }\n"},
                           {"inner.glsl", "float inner() { return 2.0; }\n"},
                           {"loop.glsl", "#include \"loop.glsl\"\n"},
                           {"b_vertex.vert", "#include \"loop.glsl\"\n"}});
  // Names are the file names with the .vert or .frag extension removed, returned sorted; .glsl
  // files never appear.
  EXPECT_EQ(lib.functionNames(), (std::vector<std::string>{"a_fragment", "a_vertex", "b_vertex"}));
  auto vs = lib.function("a_vertex");
  ASSERT_TRUE(vs);
  EXPECT_EQ(vs->stage, gpu::ShaderStage::vertex);
  // Every function source starts with a prelude: the GLSL version line and binding macros such as
  // FRAGMENT_BYTES, which puts fragment bindings 8 above vertex ones.
  EXPECT_TRUE(vs->source.starts_with("#version 450 core\n"));
  EXPECT_NE(vs->source.find("#define FRAGMENT_BYTES(i) binding = (8 + (i))"), std::string::npos);
  // Includes nest and are expanded in place, so inner.glsl's text comes before shared.glsl's own
  // body.
  EXPECT_LT(vs->source.find("float inner()"), vs->source.find("float shared()"));
  auto fs = lib.function("a_fragment");
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->stage, gpu::ShaderStage::fragment);
  // The include line is still recognized with leading spaces. A missing file becomes an #error
  // line, so the shader fails to compile instead of silently losing code.
  EXPECT_NE(fs->source.find("#error cannot include missing.glsl"), std::string::npos);
  // A self-including file stops at a depth limit and fails compilation instead of looping.
  EXPECT_NE(lib.function("b_vertex")->source.find("#error cannot include loop.glsl"), std::string::npos);
  // Neither a name without its stage suffix nor an include-only file resolves to a function.
  EXPECT_FALSE(lib.function("a"));
  EXPECT_FALSE(lib.function("shared"));
}

TEST(ShaderLibraryTest, EmbeddedLibraryHoldsTheShaderFiles) {
  const ShaderLibrary& lib = ShaderLibrary::embedded();
  EXPECT_FALSE(lib.empty());
  auto names = lib.functionNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "pipes_vertex"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "pipes_bg_fragment"), names.end());
}

} // namespace
} // namespace noctivar::engine
