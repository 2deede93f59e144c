// Internal to engine/gpu: the device's share group, one GL context per thread and its state cache.
// Nothing outside engine/gpu includes this header.
#pragma once

#include "engine/gpu/Gpu.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <deque>
#include <map>
#include <set>
#include <thread>

namespace noctivar::gpu {

// A linked program, used only by the context that linked it: llvmpipe crashed now and then when two
// contexts drew with one program at once.
struct Program {
  std::shared_ptr<DeviceCore> core;
  GLuint name = 0;
  uint64_t serial = 0;
  ~Program();
};

// Per-context ring of uniform bytes in one persistently mapped buffer. Segments are fenced so a
// segment is rewritten only after the GPU has finished the commands that read it.
struct BytesRing {
  static constexpr size_t size = 256 * 1024;
  static constexpr int segments = 4;
  GLuint buffer = 0;
  uint64_t serial = 0;
  uint8_t* mapped = nullptr;
  size_t head = 0;
  int segment = 0;
  GLsync fences[segments] = {};
  size_t alignment = 256;
  // Offset of `length` fresh bytes (length <= 4096).
  size_t allocate(size_t length);
};

struct FramebufferEntry {
  uint64_t color = 0, depth = 0; // texture serials; 0 = none
  GLuint fbo = 0;
  uint64_t lastUse = 0;
};

// One thread's GL context. Every GL state change of the layer goes through the cache here, so a
// bind that changes nothing issues no GL call.
struct GlContext {
  DeviceCore* core = nullptr;
  EGLContext context = EGL_NO_CONTEXT;
  uint64_t serial = 0;
  GLuint vao = 0;
  BytesRing bytes;
  static constexpr int framebufferSlots = 12;
  FramebufferEntry framebuffers[framebufferSlots];
  uint64_t useClock = 0;

  // Cached state; serials identify objects because GL names are reused after deletion.
  uint64_t program = 0;
  GLuint drawFramebuffer = 0;
  BlendDescriptor blend;
  bool depthTest = false;
  GLenum depthFunc = GL_LESS;
  bool depthMask = true;
  CullMode cull = CullMode::none;
  int viewport[4] = {0, 0, 0, 0};
  struct Range {
    uint64_t serial = 0;
    size_t offset = 0, size = 0;
  };
  Range uniforms[16];
  Range storage[8];
  uint64_t textures[8] = {};
  GLuint samplers[8] = {};
  uint64_t elementBuffer = 0;
  int unpackRowLength = 0, packRowLength = 0;

  // Whether a pass of this context drew into targets of largeTargetBytes or more (every sample of
  // every attachment, 4 bytes each): the driver may hold them after they are deleted, so such a
  // context is set aside as a fresh one (DeviceCore::park). A 1280x720 target with 4x colour and
  // depth is past it; a 1920x1080 single-sample target with depth is not, and what a context can
  // hold of targets that small is kept for its compiled code.
  static constexpr uint64_t largeTargetBytes = 16 << 20;
  bool drewLarge = false;

  int64_t queries = 0; // query objects made here and not yet deleted
  uint64_t queryDiscardsSeen = 0;

  // Programs this context linked, by their sources. Held for the context's life, so a scene's
  // next instance on this context (or on the thread that takes the context over) links nothing.
  std::map<std::string, std::shared_ptr<Program>> programs;

  void init();
  void destroy();
  void useProgram(const Program& p);
  void bindDrawFramebuffer(GLuint fbo);
  void setBlend(const BlendDescriptor& b);
  void setDepth(GLenum func, bool mask);
  void setDepthMask(bool mask);
  void setCull(CullMode mode);
  void setViewport(int w, int h);
  void bindUniform(int binding, GLuint buffer, uint64_t serial, size_t offset, size_t size);
  void bindStorage(int binding, GLuint buffer, uint64_t serial, size_t offset, size_t size);
  void bindTexture(int unit, GLuint texture, uint64_t serial, GLuint sampler);
  void bindElementBuffer(GLuint buffer, uint64_t serial);
  void setUnpackRowLength(int n);
  void setPackRowLength(int n);
  // An FBO with the given attachments (made once, then reused; least recently used evicted).
  GLuint framebuffer(const Texture* color, const Texture* depth);
  // Forgets cached bindings of a deleted object.
  void forget(uint64_t serial);
  // Deletes every cached framebuffer. A framebuffer keeps its textures' storage alive after they
  // are deleted (in another context, which forgets only its own), so a context set aside must not
  // keep any: its thread's window and textures are gone.
  void forgetFramebuffers();
};

struct ContextSet; // thread-local list of this thread's contexts

struct DeviceCore : std::enable_shared_from_this<DeviceCore> {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext root = EGL_NO_CONTEXT;
  std::string renderer;
  int maxTextureSize = 0;
  std::atomic<uint64_t> textureByteLimit{0}; // 0: none of our own (Device::limitTextureBytes)
  std::vector<int> colorSampleCounts, depthSampleCounts;
  size_t uniformAlignment = 256, storageAlignment = 256;
  std::atomic<uint64_t> serials{1};
  std::atomic<uint64_t> allocations{0};

  // Sampler objects (shared across the group), one per descriptor.
  std::mutex samplerMutex;
  GLuint samplers[2][2] = {};
  GLuint sampler(SamplerDescriptor d);

  // The calling thread's context's program of two functions (linked on first use, then shared by
  // every pipeline of the same sources made with that context), or null with the compiler's or
  // linker's log in `error`.
  std::shared_ptr<Program> program(const ShaderFunction& vertex, const ShaderFunction& fragment, std::string& error);
  std::atomic<uint64_t> programsLinked{0};
  std::atomic<int64_t> programsAlive{0};
  // Program names whose last user is gone, deleted by the next context that links or starts: a
  // Program may die on a thread that has no context (or is tearing its context down).
  std::mutex garbageMutex;
  std::vector<GLuint> garbage;
  std::atomic<bool> hasGarbage{false};
  void discardProgram(GLuint name);
  void collectGarbage(); // a context of this device current

  // Query objects belong to the one context that made them, which lives on parked and is taken
  // over by later threads: a buffer that dies on another thread leaves its queries here, by the
  // serial of their context, and that context deletes them the next time it is made current.
  std::mutex queryGarbageMutex;
  std::map<uint64_t, std::vector<GLuint>> queryGarbage;
  std::set<uint64_t> liveContexts; // serials; queries of a destroyed context went with it
  std::atomic<uint64_t> queryDiscards{0}; // bumped by every discard: a context looks once per change
  std::atomic<int64_t> queriesAlive{0};
  void discardQueries(uint64_t serial, const GLuint* names, int count);
  void collectQueryGarbage(GlContext& gl); // `gl` current

  // Contexts of threads that ended, kept with their programs for the next thread that needs one.
  // Each is current on no thread while it waits here.
  static constexpr size_t maxParked = 4;
  std::mutex parkMutex;
  std::vector<std::unique_ptr<GlContext>> parked;
  bool parking = true; // false once the Device is gone: ending threads destroy their contexts
  // Parks `gl` (current on the calling thread) or destroys it when parking is over or the pool is full.
  void park(std::unique_ptr<GlContext> gl);
  // A fresh context, current on the calling thread, with `gl`'s programs; `gl` (current) is destroyed.
  std::unique_ptr<GlContext> renew(std::unique_ptr<GlContext> gl);
  // A new context in the share group, current on the calling thread.
  std::unique_ptr<GlContext> createContext();
  void destroyContext(GlContext& gl); // `gl` current on the calling thread; leaves no context current

  // Completion thread: waits for fences in commit order and runs handlers.
  std::mutex completionMutex;
  std::condition_variable completionWake;
  std::deque<CommandBuffer*> pending; // kept alive by their queues
  // Buffers of queues destroyed inside a completion handler: released once they are done.
  std::vector<std::shared_ptr<CommandBuffer>> orphans;
  std::thread completionThread;
  bool stopping = false;
  std::atomic<std::thread::id> completionThreadId{};
  void enqueue(CommandBuffer* cb);
  void completionLoop();
  void stopCompletionThread();

  uint64_t nextSerial() { return serials.fetch_add(1); }
  // This thread's context in the share group, made current (created on first use).
  GlContext& context();
  // This thread's context when it exists, else null (no creation).
  GlContext* existingContext();
  void releaseThisThread();
  // Parks this thread's context as if the thread had ended.
  void parkThisThread();
  ~DeviceCore();
};

// A named misuse check: logs "function: problem" once per process on the engine log.
void reportMisuse(const char* function, const char* problem);

GLenum glCompare(CompareFunction f);

} // namespace noctivar::gpu
