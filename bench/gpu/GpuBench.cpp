// The GPU layer's cost on this machine: a 3D frame shaped like the pipes scene's (1280x720, 4x MSAA,
// depth, a full-screen background and instanced meshes), clears, and the read-back of a frame.
// Reports wall time per frame and the CPU time of the whole process (all of llvmpipe's threads).
#include "engine/AttachmentSet.h"
#include "engine/Float4x4.h"
#include "engine/InstanceBufferRing.h"
#include "engine/Mesh.h"
#include "engine/MetalSupport.h"
#include "engine/shaders/ShaderLibrary.h"

#include <benchmark/benchmark.h>

#include <ctime>

using namespace noctivar;

namespace {

// Reads the CPU time of every thread in the process, so llvmpipe's worker threads count as well as
// the benchmark's own, and returns it as seconds plus nanoseconds in one double.
double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The library is a function-local static, so it is built from these sources once, on the first
// call, and the Frame objects of all benchmarks share it. The background vertex shader needs no
// vertex buffer: its three vertex IDs give (-1,-1), (3,-1) and (-1,3), one triangle that covers
// the whole screen.
const engine::ShaderLibrary& library() {
  static const engine::ShaderLibrary lib({
      {"bg_vertex.vert", "void main() { int i = gl_VertexID; gl_Position = vec4(i == 1 ? 3.0 : -1.0, i == 2 ? 3.0 : -1.0, 1.0, 1.0); }\n"},
      {"bg_fragment.frag", R"(
layout(std140, FRAGMENT_BYTES(0)) uniform U { mat4 viewProjection; vec4 top; vec4 bottom; };
out vec4 fragColor;
void main() { fragColor = vec4(mix(top.rgb, bottom.rgb, gl_FragCoord.y / 720.0), 1.0); })"},
      {"mesh_vertex.vert", R"(
struct V { vec4 position; vec4 normal; };
struct I { mat4 model; vec4 n0; vec4 n1; vec4 n2; vec4 color; };
layout(std430, VERTEX_BUFFER(0)) readonly buffer Vs { V vertices[]; };
layout(std430, VERTEX_BUFFER(1)) readonly buffer Is { I instances[]; };
layout(std140, VERTEX_BYTES(2)) uniform U { mat4 viewProjection; vec4 top; vec4 bottom; };
out vec3 vNormal; out vec4 vColor;
void main() {
  I inst = instances[gl_InstanceID];
  V v = vertices[gl_VertexID];
  gl_Position = viewProjection * (inst.model * v.position);
  vNormal = mat3(inst.n0.xyz, inst.n1.xyz, inst.n2.xyz) * v.normal.xyz;
  vColor = inst.color;
})"},
      {"mesh_fragment.frag", R"(
in vec3 vNormal; in vec4 vColor; out vec4 fragColor;
void main() { float l = max(dot(normalize(vNormal), normalize(vec3(0.45, 0.8, 0.35))), 0.0); fragColor = vec4(vColor.rgb * (0.2 + 0.8 * l), 1.0); })"},
  });
  return lib;
}

// Its layout has to match the shader's struct I: the model matrix, three vec4 columns of the
// normal matrix, then the color. Uniforms has to match block U in the same way, and one copy is
// bound both to vertex slot 2 and to fragment slot 0.
struct Instance {
  engine::Float4x4 model;
  engine::Float4 n0, n1, n2, color;
};
struct Uniforms {
  engine::Float4x4 viewProjection;
  engine::Float4 top, bottom;
};

// Members are initialized in the order they are declared. device comes first because the queue,
// rings, meshes and depth states are built from it. samples has to stay above attachments, since
// the constructor passes samples to attachments.
struct Frame {
  gpu::Device* device = engine::MetalSupport::device();
  std::unique_ptr<gpu::CommandQueue> queue = device->makeCommandQueue();
  std::unique_ptr<gpu::Texture> drawable;
  int samples;
  engine::AttachmentSet attachments;
  engine::InstanceBufferRing cylinders{device, 4}, spheres{device, 4};
  std::optional<engine::Mesh> cylinder = engine::Mesh::cylinder(device, 20);
  std::optional<engine::Mesh> sphere = engine::Mesh::sphere(device, 12, 20);
  std::unique_ptr<gpu::RenderPipelineState> background, meshes;
  std::unique_ptr<gpu::DepthStencilState> depthOn = device->makeDepthStencilState({gpu::CompareFunction::less, true});
  std::unique_ptr<gpu::DepthStencilState> depthOff = device->makeDepthStencilState({});
  std::vector<Instance> cylinderList, sphereList;

  // samples can come out lower than requestedSamples when the device does not support that count.
  // Instances sit on an 11x11 grid in x and y and stack in z. For example, i=130 gives x=4, y=-5,
  // z=-1. Every third instance also gets a sphere 0.5 above its cylinder's centre, so 300
  // instances give 100 spheres, and a count of 0 leaves both lists empty.
  Frame(int w, int h, int count, int requestedSamples = 4)
      : samples(engine::AttachmentSet::supportedSampleCount(device, requestedSamples)),
        attachments(device, samples, true) {
    drawable = device->makeTexture({.width = w, .height = h, .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
    // Each pipeline uses the same sample count and the same depth32Float format as the
    // attachments, so that it fits the pass configured in render.
    auto make = [&](const char* vs, const char* fs) {
      gpu::RenderPipelineDescriptor d;
      d.vertexFunction = *library().function(vs);
      d.fragmentFunction = *library().function(fs);
      d.sampleCount = samples;
      d.depthPixelFormat = gpu::PixelFormat::depth32Float;
      return device->makeRenderPipelineState(d);
    };
    background = make("bg_vertex", "bg_fragment");
    meshes = make("mesh_vertex", "mesh_fragment");
    for (int i = 0; i < count; ++i) {
      const float x = float(i % 11) - 5, y = float((i / 11) % 11) - 5, z = float(i / 121) - 2;
      Instance c{engine::Float4x4::translation({x, y, z}) * engine::Float4x4::scale({0.15f, 1, 0.15f}),
                 {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.6f, 0.6f, 0.65f, 1}};
      cylinderList.push_back(c);
      if (i % 3 == 0) {
        c.model = engine::Float4x4::translation({x, y + 0.5f, z}) * engine::Float4x4::scale({0.15f, 0.15f, 0.15f});
        sphereList.push_back(c);
      }
    }
  }

  // One command buffer per call. The background is drawn with depth testing off, then the meshes
  // with it on. The call waits for the GPU, so each timed iteration covers a whole frame.
  void render() {
    auto cb = queue->makeCommandBuffer();
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0] = {.texture = drawable.get(), .loadAction = gpu::LoadAction::clear};
    attachments.configure(pass, {0, 0, 0, 1});
    const float aspect = float(drawable->width()) / float(drawable->height());
    // dist = 11*1.55+4 = 21.05 and farZ = 63.15. The camera sits at (0.6, 0.4, 0.7)*dist and looks
    // at the grid's centre.
    const float dist = 11 * 1.55f + 4, nearZ = 0.5f, farZ = 3 * dist;
    engine::Float4x4 projection{{{2.904211f / aspect, 0, 0, 0}, {0, 2.904211f, 0, 0}, {0, 0, farZ / (nearZ - farZ), -1},
                                 {0, 0, nearZ * farZ / (nearZ - farZ), 0}}};
    Uniforms u{projection * engine::Float4x4::lookAt({dist * 0.6f, dist * 0.4f, dist * 0.7f}, {0, 0, 0}, {0, 1, 0}),
               {0.1f, 0.1f, 0.12f, 1}, {0.02f, 0.02f, 0.03f, 1}};
    // When no encoder is returned, the command buffer is still committed and waited on, only with
    // nothing drawn.
    if (auto* e = cb->renderCommandEncoder(pass)) {
      e->setRenderPipelineState(*background);
      e->setDepthStencilState(*depthOff);
      e->setFragmentBytes(&u, sizeof u, 0);
      e->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
      e->setRenderPipelineState(*meshes);
      e->setDepthStencilState(*depthOn);
      e->setVertexBytes(&u, sizeof u, 2);
      e->setFragmentBytes(&u, sizeof u, 0);
      // Each mesh list goes up through its own ring. When upload gives nothing, that mesh's draw
      // is skipped for this frame.
      auto draw = [&](engine::InstanceBufferRing& ring, const std::vector<Instance>& list, const engine::Mesh& mesh) {
        if (auto up = ring.upload(list)) {
          e->setVertexBuffer(mesh.vertices.get(), 0, 0);
          e->setVertexBuffer(up->buffer, up->offset, 1);
          e->drawIndexedPrimitives(gpu::PrimitiveType::triangle, mesh.indexCount, gpu::IndexType::uint16, *mesh.indices, 0,
                                   int(list.size()));
        }
      };
      draw(cylinders, cylinderList, *cylinder);
      draw(spheres, sphereList, *sphere);
      e->endEncoding();
    }
    cb->commit();
    cb->waitUntilCompleted();
  }
};

// Reports the average process CPU milliseconds per iteration, counted from cpuStart. For example,
// 1.2 s of CPU over 100 iterations gives 12 ms.
void reportCpu(benchmark::State& state, double cpuStart) {
  state.counters["process_cpu_ms"] =
      benchmark::Counter((processCpuSeconds() - cpuStart) * 1e3 / double(state.iterations()));
}

// The three untimed renders get the first frames' one-time costs out of the measurement, and the
// CPU clock starts only after them.
void BM_PipesShapedFrame(benchmark::State& state) {
  Frame f(int(state.range(0)), int(state.range(1)), int(state.range(2)), int(state.range(3)));
  for (int i = 0; i < 3; ++i) f.render();
  const double cpu = processCpuSeconds();
  for (auto _ : state) f.render();
  reportCpu(state, cpu);
}
// Args: width, height, instance count, requested sample count.
BENCHMARK(BM_PipesShapedFrame)
    ->Args({1280, 720, 300, 4})->Args({1280, 720, 300, 1})->Args({1280, 720, 1200, 4})->Args({320, 180, 300, 4})->UseRealTime()->Unit(benchmark::kMillisecond);

// Clear-only 1280x720 passes: args are sample count, depth (0/1), resolve (0/1).
void BM_ClearOnlyPass(benchmark::State& state) {
  // When samples is above 1 the pass clears the multisampled texture, otherwise the drawable
  // itself. The drawable is the resolve target only when the third arg is set, and the depth
  // texture is attached only when the second arg is set.
  gpu::Device* device = engine::MetalSupport::device();
  auto queue = device->makeCommandQueue();
  const int samples = int(state.range(0));
  const auto rt = gpu::TextureUsage::renderTarget;
  auto drawable = device->makeTexture({.width = 1280, .height = 720, .usage = rt | gpu::TextureUsage::shaderRead});
  auto msaa = device->makeTexture({.width = 1280, .height = 720, .sampleCount = samples, .usage = rt});
  auto depth = device->makeTexture({.pixelFormat = gpu::PixelFormat::depth32Float, .width = 1280, .height = 720,
                                    .sampleCount = samples, .usage = rt});
  gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0] = {.texture = samples > 1 ? msaa.get() : drawable.get(),
                              .resolveTexture = state.range(2) ? drawable.get() : nullptr,
                              .loadAction = gpu::LoadAction::clear,
                              .storeAction = state.range(2) ? gpu::StoreAction::multisampleResolve : gpu::StoreAction::store};
  if (state.range(1)) pass.depthAttachment.texture = depth.get();
  const double cpu = processCpuSeconds();
  for (auto _ : state) {
    auto cb = queue->makeCommandBuffer();
    cb->encodeClearOnly(pass);
    cb->commit();
    cb->waitUntilCompleted();
  }
  reportCpu(state, cpu);
}
BENCHMARK(BM_ClearOnlyPass)
    ->Args({1, 0, 0})->Args({1, 1, 0})->Args({4, 0, 0})->Args({4, 1, 0})->Args({4, 0, 1})->Args({4, 1, 1})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// Renders one frame with zero instances (background only), then times the copy of 1920*1080*4 =
// 8,294,400 bytes, with rows 7680 bytes apart.
void BM_ReadBack1920x1080(benchmark::State& state) {
  Frame f(1920, 1080, 0);
  f.render();
  std::vector<uint8_t> pixels(size_t(1920) * 1080 * 4);
  const double cpu = processCpuSeconds();
  for (auto _ : state) f.drawable->getBytes(pixels.data(), 1920 * 4, {0, 0, 1920, 1080});
  reportCpu(state, cpu);
}
BENCHMARK(BM_ReadBack1920x1080)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, which runs the three benchmarks registered above.
BENCHMARK_MAIN();
