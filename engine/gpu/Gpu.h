// The GPU layer: a small Metal-shaped API over OpenGL 4.5 core, EGL (surfaceless) and libepoxy.
//
// Step by step, what a caller does:
//
//   auto device = gpu::Device::create();               // null when EGL or GL 4.5 is unavailable (logged)
//   auto queue  = device->makeCommandQueue();
//   auto target = device->makeTexture({.width = 320, .height = 180,
//                                      .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
//   auto pipe   = device->makeRenderPipelineState({.label = "x", .vertexFunction = vs, .fragmentFunction = fs});
//   auto cb     = queue->makeCommandBuffer();
//   gpu::RenderPassDescriptor pass;
//   pass.colorAttachments[0] = {.texture = target.get(), .loadAction = gpu::LoadAction::clear};
//   if (auto* enc = cb->renderCommandEncoder(pass)) {
//     enc->setRenderPipelineState(*pipe);
//     enc->setFragmentBytes(&uniforms, sizeof uniforms, 0);
//     enc->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
//     enc->endEncoding();
//   }
//   cb->commit();
//   cb->waitUntilCompleted();                          // or cb->addCompletedHandler(...) before commit
//   target->getBytes(pixels, 4 * 320, {0, 0, 320, 180});
//
// Conventions, whatever GL does inside:
//   - Row 0 of every texture is its top row: uploads, read-backs, render targets and sampling agree.
//     Clip space has +y up (NDC y = +1 is row 0), texture coordinate v = 0 is row 0, and
//     gl_FragCoord.y grows downwards from 0.5 at the top row. Depth runs 0 (near) to 1 (far).
//   - Front faces wind counter-clockwise in clip space (+y up).
//   - BGRA8Unorm bytes in memory are B, G, R, A; shaders see .rgba as usual. No sRGB conversion.
//   - Shader bindings (the shaders in engine/shaders get these as macros, see ShaderLibrary.h):
//       vertex bytes i   -> uniform block binding i          (std140), i < 8
//       fragment bytes i -> uniform block binding 8 + i      (std140), i < 8
//       vertex buffer i  -> shader storage block binding i   (std430, read-only), i < 8; records are
//                           read by gl_VertexID / gl_InstanceID (no vertex attributes)
//       fragment texture i -> sampler binding i, i < 8
//   - Every thread that touches the device gets its own GL context in the device's share group,
//     made on first use, or taken over from a thread that ended (a few such contexts are kept, with
//     their linked programs, until the device goes; one that drew into large targets is kept as a
//     fresh context with those programs, since the driver may hold what a context drew into for as
//     long as the context lives); the layer makes it current whenever it
//     needs it (code that also uses GL contexts of its own on that thread makes those current
//     again). Resources may be made on one thread and used on another once the work that wrote
//     them has completed: a command buffer committed on the writing thread after the write (an
//     upload included) has completed.
//   - Redundant state changes cost nothing: each context keeps one cache of bound GL state.
//   - Misuse (wrong sample count, missing pipeline, oversized bytes, ...) is caught by a named check:
//     the command is skipped, "function: problem" is logged once on the engine log at error level,
//     and the command buffer's error() reports it.
//
// What this layer does not do: windows, surfaces or presenting (callers read pixels back); compute,
// scaled blits, mipmaps, stencil, vertex descriptors, more than one colour attachment; storage modes (every
// buffer is CPU-visible and coherent, textures are device memory and readable with getBytes).
// Work is handed to GL as it is encoded: commit adds the fence that completion waits for; a command
// buffer that is never committed still draws. GPU times are known after waitUntilCompleted returns
// on the thread that committed (in completion handlers they may still read 0).
// Scenes never see a GL name.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace noctivar::gpu {

struct DeviceCore; // internal: EGL display, share group, caches
struct GlContext;  // internal: one thread's GL context and its state cache

enum class PixelFormat { invalid, bgra8Unorm, depth32Float };

enum class TextureUsage : uint32_t { unknown = 0, shaderRead = 1, shaderWrite = 2, renderTarget = 4 };
constexpr TextureUsage operator|(TextureUsage a, TextureUsage b) {
  return TextureUsage(uint32_t(a) | uint32_t(b));
}
constexpr bool contains(TextureUsage set, TextureUsage flag) { return (uint32_t(set) & uint32_t(flag)) != 0; }

// A texture; sampleCount above 1 makes a 2D multisample texture: a render target that shaders can
// only read sample by sample (texelFetch from a sampler2DMS).
struct TextureDescriptor {
  PixelFormat pixelFormat = PixelFormat::bgra8Unorm;
  int width = 1;
  int height = 1;
  int sampleCount = 1;
  TextureUsage usage = TextureUsage::shaderRead;
};

// A rectangle of texels; (x, y) is the top-left texel.
struct Region {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class Texture {
public:
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat pixelFormat() const { return format_; }
  int sampleCount() const { return sampleCount_; }
  TextureUsage usage() const { return usage_; }
  size_t bytesPerPixel() const { return 4; }

  // Copies texels in; row 0 of `bytes` lands on row region.y. bytesPerRow is at least
  // region.width × 4 and a multiple of 4. False (nothing copied) for a region outside the texture,
  // a multisample texture or a short stride.
  bool replaceRegion(Region region, const void* bytes, size_t bytesPerRow);
  // Copies texels out, row region.y first. Waits for GL work of this thread that writes the
  // texture; work of other threads must have completed. Same failures as replaceRegion.
  bool getBytes(void* bytes, size_t bytesPerRow, Region region) const;

private:
  friend class Device;
  friend class RenderCommandEncoder;
  friend class CommandBuffer;
  friend struct GlContext;
  Texture() = default;
  std::shared_ptr<DeviceCore> core_;
  uint32_t name_ = 0;
  uint64_t serial_ = 0;
  int width_ = 0, height_ = 0, sampleCount_ = 1;
  PixelFormat format_ = PixelFormat::invalid;
  TextureUsage usage_ = TextureUsage::unknown;
};

// A buffer whose contents the CPU writes directly (persistently mapped, coherent). Writes become
// visible to commands encoded after them; rewriting data that a committed, unfinished command
// buffer reads is the caller's hazard (rings of buffers avoid it).
class Buffer {
public:
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  void* contents() { return contents_; }
  const void* contents() const { return contents_; }
  size_t length() const { return length_; }

private:
  friend class Device;
  friend class RenderCommandEncoder;
  Buffer() = default;
  std::shared_ptr<DeviceCore> core_;
  uint32_t name_ = 0;
  uint64_t serial_ = 0;
  size_t length_ = 0;
  void* contents_ = nullptr;
};

enum class ShaderStage { vertex, fragment };

// GLSL source of one shader function, ready to compile (engine/shaders supplies them by name).
struct ShaderFunction {
  std::string name;
  ShaderStage stage = ShaderStage::vertex;
  std::string source;
};

enum class BlendFactor { zero, one, sourceAlpha, oneMinusSourceAlpha, sourceColor, oneMinusSourceColor, destinationAlpha, oneMinusDestinationAlpha };

// Blending of colour attachment 0; the operation is always add.
struct BlendDescriptor {
  bool enabled = false;
  BlendFactor sourceRGB = BlendFactor::one;
  BlendFactor destinationRGB = BlendFactor::zero;
  BlendFactor sourceAlpha = BlendFactor::one;
  BlendFactor destinationAlpha = BlendFactor::zero;
  friend bool operator==(const BlendDescriptor&, const BlendDescriptor&) = default;
};

struct RenderPipelineDescriptor {
  std::string label;
  ShaderFunction vertexFunction;
  ShaderFunction fragmentFunction;
  int sampleCount = 1;
  PixelFormat colorPixelFormat = PixelFormat::bgra8Unorm;
  BlendDescriptor blending;
  PixelFormat depthPixelFormat = PixelFormat::invalid; // depth32Float when the pass has depth
};

struct Program; // internal: a linked GL program, shared between pipelines of one context with the same functions

class RenderPipelineState {
public:
  ~RenderPipelineState();
  const std::string& label() const { return label_; }
  int sampleCount() const { return sampleCount_; }
  PixelFormat depthPixelFormat() const { return depthFormat_; }

private:
  friend class Device;
  friend class RenderCommandEncoder;
  RenderPipelineState() = default;
  std::shared_ptr<Program> program_;
  uint64_t serial_ = 0;
  std::string label_;
  int sampleCount_ = 1;
  BlendDescriptor blending_;
  PixelFormat depthFormat_ = PixelFormat::invalid;
};

enum class CompareFunction { never, less, equal, lessEqual, greater, notEqual, greaterEqual, always };

// {} is the default: every fragment passes, depth is not written.
struct DepthStencilDescriptor {
  CompareFunction depthCompareFunction = CompareFunction::always;
  bool depthWriteEnabled = false;
};

class DepthStencilState {
public:
  CompareFunction depthCompareFunction() const { return descriptor_.depthCompareFunction; }
  bool depthWriteEnabled() const { return descriptor_.depthWriteEnabled; }

private:
  friend class Device;
  friend class RenderCommandEncoder;
  DepthStencilDescriptor descriptor_;
};

enum class LoadAction { dontCare, load, clear };
enum class StoreAction { dontCare, store, multisampleResolve, storeAndMultisampleResolve };

struct ClearColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
  friend bool operator==(const ClearColor&, const ClearColor&) = default;
};

struct RenderPassColorAttachmentDescriptor {
  Texture* texture = nullptr;        // render target; multisample when rendering with MSAA
  Texture* resolveTexture = nullptr; // single-sample target of a multisample resolve
  LoadAction loadAction = LoadAction::dontCare;
  StoreAction storeAction = StoreAction::store;
  ClearColor clearColor;
};

struct RenderPassDepthAttachmentDescriptor {
  Texture* texture = nullptr;
  LoadAction loadAction = LoadAction::clear;
  StoreAction storeAction = StoreAction::dontCare;
  double clearDepth = 1.0;
};

// Textures are not owned: they must outlive the encoding of the pass.
struct RenderPassDescriptor {
  std::array<RenderPassColorAttachmentDescriptor, 1> colorAttachments;
  RenderPassDepthAttachmentDescriptor depthAttachment;
};

enum class PrimitiveType { triangle, triangleStrip };
enum class IndexType { uint16, uint32 };
enum class CullMode { none, front, back };
enum class SamplerFilter { linear, nearest };
enum class SamplerAddressMode { clampToEdge, repeat };

struct SamplerDescriptor {
  SamplerFilter filter = SamplerFilter::linear;
  SamplerAddressMode addressMode = SamplerAddressMode::clampToEdge;
};

class CommandBuffer;

// Encodes one render pass. Made by CommandBuffer::renderCommandEncoder and owned by it; valid until
// endEncoding. Setters take effect for the draws after them.
class RenderCommandEncoder {
public:
  static constexpr int maxBindings = 8;
  static constexpr size_t maxBytesLength = 4096;
  static constexpr size_t maxBufferBlockLength = 65536;

  void setLabel(std::string_view) {}
  void setRenderPipelineState(const RenderPipelineState& pipeline);
  void setDepthStencilState(const DepthStencilState& state);
  void setCullMode(CullMode mode);
  // Binds buffer bytes from `offset` on as vertex buffer `index` (offset a multiple of 16).
  void setVertexBuffer(const Buffer* buffer, size_t offset, int index);
  // Copies up to 4096 bytes now; the shader sees them as uniform block `index` of its stage.
  void setVertexBytes(const void* bytes, size_t length, int index);
  void setFragmentBytes(const void* bytes, size_t length, int index);
  // Binds buffer bytes from `offset` on (offset a multiple of 256, at most maxBufferBlockLength of
  // them) as the fragment stage's uniform block `index`, the block setFragmentBytes fills: for
  // tables too large for bytes. A shader reads a block of constants indexed per pixel faster than a
  // storage buffer on a software rasteriser.
  void setFragmentBuffer(const Buffer* buffer, size_t offset, int index);
  void setFragmentTexture(const Texture* texture, int index, SamplerDescriptor sampler = {});
  // Later draws of this pass write only the texels of `region` (clipped to the target); the clear
  // of the load action is not affected.
  void setScissorRect(Region region);
  void drawPrimitives(PrimitiveType type, int vertexStart, int vertexCount, int instanceCount = 1);
  void drawIndexedPrimitives(PrimitiveType type, int indexCount, IndexType indexType, const Buffer& indexBuffer,
                             size_t indexBufferOffset, int instanceCount = 1);
  // Finishes the pass: multisample resolve and store actions. Required before commit.
  void endEncoding();

  // The open pass's target: its sample count and size in pixels.
  int targetSampleCount() const { return targetSampleCount_; }
  int targetWidth() const { return targetWidth_; }
  int targetHeight() const { return targetHeight_; }

private:
  friend class CommandBuffer;
  bool begin(const RenderPassDescriptor& pass, GlContext& gl);
  bool check(bool ok, const char* function, const char* problem);
  bool readyToDraw(const char* function);
  // Copies `bytes` into the context's uniform ring and binds them at uniform block `binding`.
  void setBytes(const char* function, const void* bytes, size_t length, int index, int binding);
  CommandBuffer* commandBuffer_ = nullptr;
  GlContext* gl_ = nullptr;
  RenderPassDescriptor pass_;
  bool open_ = false;
  int targetSampleCount_ = 1;
  int targetWidth_ = 0, targetHeight_ = 0;
  bool targetHasDepth_ = false;
  uint32_t fbo_ = 0;
  const RenderPipelineState* pipeline_ = nullptr;
};

class CommandQueue;

// One frame's worth of work. Status runs notEnqueued -> committed -> completed (or error).
// Encode and commit on one thread (the fence that completion waits for covers that thread's work).
class CommandBuffer {
public:
  enum class Status { notEnqueued, committed, completed, error };
  using Handler = std::function<void(CommandBuffer&)>;

  ~CommandBuffer();
  CommandBuffer(const CommandBuffer&) = delete;
  CommandBuffer& operator=(const CommandBuffer&) = delete;

  // The encoder for one pass, or null when the pass has no target or another encoder is open.
  RenderCommandEncoder* renderCommandEncoder(const RenderPassDescriptor& pass);
  // Opens and ends a pass that only performs its load and store actions (a clear when the colour
  // attachment says clear): for callers that have nothing to draw but must not leave stale pixels.
  void encodeClearOnly(const RenderPassDescriptor& pass);
  // Copies every texel of `source` into `destination`, between passes. False (nothing copied, the
  // misuse logged) unless both are single-sample, of one format and one size, and no encoder is open.
  bool copyTexture(const Texture& source, Texture& destination);
  // Runs on the device's completion thread once the GPU has finished this buffer's work.
  void addCompletedHandler(Handler handler);
  void commit();
  // Returns once the work is done and the completion handlers have run; at once when not committed.
  void waitUntilCompleted();

  Status status() const;
  // The first problem of this buffer (a misuse check or a GL error), or none.
  const std::optional<std::string>& error() const { return error_; }
  // GPU clock in seconds at the start of the first pass and at the end of the work.
  double gpuStartTime() const { return gpuStart_; }
  double gpuEndTime() const { return gpuEnd_; }

private:
  friend class CommandQueue;
  friend class RenderCommandEncoder;
  friend struct DeviceCore;
  explicit CommandBuffer(std::shared_ptr<DeviceCore> core);
  void reset();
  void recordError(std::string message);
  void markStart(GlContext& gl);
  void complete(); // on the completion thread
  bool idle() const;
  std::shared_ptr<DeviceCore> core_;
  RenderCommandEncoder encoder_;
  std::vector<Handler> handlers_;
  std::optional<std::string> error_;
  mutable std::mutex mutex_;
  std::condition_variable completed_;
  Status status_ = Status::notEnqueued;
  bool handlersDone_ = false;
  void* fence_ = nullptr;
  uint32_t queries_[2] = {0, 0};
  uint64_t queryContext_ = 0; // serial of the context that owns queries_
  uint64_t commitContext_ = 0;
  bool started_ = false;
  double gpuStart_ = 0, gpuEnd_ = 0;
};

// Makes command buffers; buffers are pooled, so a steady frame loop allocates none. The queue keeps
// its buffers alive until the GPU has finished them: destroying it waits for committed work (when
// that happens inside a completion handler, the buffers are released after their handlers instead).
class CommandQueue {
public:
  ~CommandQueue();
  std::shared_ptr<CommandBuffer> makeCommandBuffer();

private:
  friend class Device;
  explicit CommandQueue(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
  std::shared_ptr<DeviceCore> core_;
  std::vector<std::shared_ptr<CommandBuffer>> pool_;
};

class Device {
public:
  // EGL on the surfaceless platform with an OpenGL 4.5 core context. Null when that fails; the
  // reason goes to the engine log and to *error when given.
  static std::unique_ptr<Device> create(std::string* error = nullptr);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  std::string name() const;
  int maxTextureSize() const;
  bool supportsTextureSampleCount(int count) const;

  std::unique_ptr<CommandQueue> makeCommandQueue();
  // Null for a length of 0.
  std::unique_ptr<Buffer> makeBuffer(size_t length);
  std::unique_ptr<Buffer> makeBuffer(const void* bytes, size_t length);
  // Null for sizes below 1 or above maxTextureSize(), an unsupported sample count or format/usage
  // combination, or when GL cannot allocate (llvmpipe refuses a 4x multisample texture of 11000 by
  // 11000 pixels, though its sides are within maxTextureSize()).
  std::unique_ptr<Texture> makeTexture(const TextureDescriptor& descriptor);
  // Refuses, from now on, textures of more than `bytes` bytes (4 per sample and pixel), as GL refuses
  // one it cannot allocate: lets tests reach what a large target does on a small device. 0 lifts it.
  void limitTextureBytes(uint64_t bytes);
  // Null when a function does not compile or the program does not link; the GL log goes to *error.
  std::unique_ptr<RenderPipelineState> makeRenderPipelineState(const RenderPipelineDescriptor& descriptor,
                                                               std::string* error = nullptr);
  std::unique_ptr<DepthStencilState> makeDepthStencilState(const DepthStencilDescriptor& descriptor);

  // Counts of GL objects made so far (buffers, textures): lets tests and benchmarks prove that a
  // steady frame allocates nothing.
  uint64_t allocationCount() const;
  // Programs linked so far. Pipelines of the same functions share one program per context; a
  // thread's context outlives the thread and is taken over, programs included, by the next thread
  // that uses the device, so a scene made again there links nothing.
  uint64_t programsLinked() const;
  // Hands the calling thread's context, with its programs, to the next thread that needs one, as
  // when the thread ends. For a thread that is done drawing but lives on: resources it still holds
  // stay valid, and its next GPU call takes a context again.
  void handOverThreadContext();
  // Lets go of the programs of the calling thread's context that no pipeline uses any more (those
  // of scenes that are gone): a thread that shows one scene after another keeps only the programs
  // of what it shows. A scene made again there links its programs again.
  void releaseUnusedPrograms();
  // Destroys the calling thread's context with its programs and cached framebuffers, for a thread
  // that is done drawing and lives on (a worker whose renders are over). Nothing it drew with may
  // be used afterwards; its next GPU call makes a fresh context.
  void releaseThreadContext();
  // Linked programs alive in the whole process (held by contexts or pipelines).
  int64_t programsAlive() const;
  // Timing query objects alive in the whole process (two per command buffer that ran on a context).
  int64_t queriesAlive() const;

private:
  explicit Device(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
  std::shared_ptr<DeviceCore> core_;
};

} // namespace noctivar::gpu
