// The device: EGL display and share group, per-thread contexts, the completion thread, resources.
#include "engine/gpu/GlContext.h"

#include "platform/log/Log.h"

#include <algorithm>
#include <cstring>
#include <malloc.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <thread>

namespace noctivar::gpu {

namespace {

const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                    4,
                                    EGL_CONTEXT_MINOR_VERSION,
                                    5,
                                    EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                    EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                    EGL_NONE};

std::string eglErrorText(const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed (EGL error 0x%04x)", what, unsigned(eglGetError()));
  return buf;
}

// This thread's contexts, one per device. When the thread ends they are parked in their devices
// for the next thread (a renderer's queue started later takes over the programs linked here).
struct ContextSetImpl {
  struct Entry {
    std::shared_ptr<DeviceCore> core;
    std::unique_ptr<GlContext> gl;
  };
  std::vector<Entry> entries;

  ~ContextSetImpl() {
    for (auto& e : entries) e.core->park(std::move(e.gl));
    if (!entries.empty()) eglReleaseThread();
    entries.clear();
  }
};

thread_local ContextSetImpl threadContexts;

std::vector<int> sampleCounts(GLenum internalFormat) {
  GLint n = 0;
  glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, internalFormat, GL_NUM_SAMPLE_COUNTS, 1, &n);
  std::vector<int> counts(std::max(n, 0));
  if (n > 0) glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, internalFormat, GL_SAMPLES, n, counts.data());
  return counts;
}

// Workaround "llvmpipe heap churn": llvmpipe mallocs and frees megabytes of vertex and bin data
// per draw; glibc hands the top of the heap back to the kernel and faults it in again next frame
// (about 1,300 page faults a frame for a pipes frame). Each heap keeps 2 MB at its top when it
// trims and trims only past 4 MB, more than a frame churns (2 to 4 faults a frame for a
// 1920 x 1080 pipes window, as with 16 MB). The threshold applies to every heap of the process,
// one per thread that ever allocated while the others lived (renderers, llvmpipe's rasterisers,
// connections, decodes), and each keeps up to the threshold for good (malloc_trim does not shrink
// a thread's heap from its top): at 16 MB, three rounds of peers' windows coming and going left
// 44 heaps holding 5 to 28 MB each (1.7x the start with one small window hosted); at 512 MB a few
// thousand windows left gigabytes. Fewer heaps (M_ARENA_MAX) is no way out: llvmpipe may read a
// binning scene's list of resources while its rasteriser frees it, mostly unnoticed while freed
// blocks stay in the heap of the thread that made them; with four heaps shared by all threads the
// extension crashed in that read in 7 of 8 runs of those rounds (3 of 13 with a heap per thread).
void applyLlvmpipeHeapWorkaround() {
  mallopt(M_TOP_PAD, 2 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
}

} // namespace

GlContext* DeviceCore::existingContext() {
  for (auto& e : threadContexts.entries)
    if (e.core.get() == this) return e.gl.get();
  return nullptr;
}

GlContext& DeviceCore::context() {
  const EGLContext current = eglGetCurrentContext();
  for (auto& e : threadContexts.entries) {
    if (e.core.get() != this) continue;
    if (current != e.gl->context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, e.gl->context);
    if (queryDiscards.load(std::memory_order_relaxed) != e.gl->queryDiscardsSeen) collectQueryGarbage(*e.gl);
    return *e.gl;
  }
  eglBindAPI(EGL_OPENGL_API); // the bound API is per thread
  std::unique_ptr<GlContext> gl;
  // The completion thread only waits for fences: a parked context's programs are for drawing threads.
  if (std::this_thread::get_id() != completionThreadId.load()) {
    std::lock_guard lock(parkMutex);
    if (!parked.empty()) {
      gl = std::move(parked.back());
      parked.pop_back();
    }
  }
  if (gl) {
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl->context)) {
      platform::Log::engine().fault("gpu: " + eglErrorText("eglMakeCurrent of a parked context"));
      std::abort();
    }
  } else {
    gl = createContext();
  }
  threadContexts.entries.push_back({shared_from_this(), std::move(gl)});
  GlContext& made = *threadContexts.entries.back().gl;
  if (queryDiscards.load(std::memory_order_relaxed) != made.queryDiscardsSeen) collectQueryGarbage(made);
  return made;
}

std::unique_ptr<GlContext> DeviceCore::createContext() {
  auto gl = std::make_unique<GlContext>();
  gl->core = this;
  gl->serial = nextSerial();
  {
    std::lock_guard lock(queryGarbageMutex);
    liveContexts.insert(gl->serial);
  }
  gl->context = eglCreateContext(display, EGL_NO_CONFIG_KHR, root, contextAttributes);
  if (gl->context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl->context)) {
    // Without a context nothing can be drawn on this thread; this is as fatal as a lost device.
    platform::Log::engine().fault("gpu: " + eglErrorText("eglCreateContext for a thread"));
    std::abort();
  }
  gl->init();
  return gl;
}

void DeviceCore::discardQueries(uint64_t serial, const GLuint* names, int count) {
  std::lock_guard lock(queryGarbageMutex);
  if (!liveContexts.contains(serial)) return;
  auto& list = queryGarbage[serial];
  list.insert(list.end(), names, names + count);
  queryDiscards.fetch_add(1);
}

void DeviceCore::collectQueryGarbage(GlContext& gl) {
  std::vector<GLuint> names;
  {
    std::lock_guard lock(queryGarbageMutex);
    gl.queryDiscardsSeen = queryDiscards.load();
    auto it = queryGarbage.find(gl.serial);
    if (it == queryGarbage.end()) return;
    names = std::move(it->second);
    queryGarbage.erase(it);
  }
  glDeleteQueries(GLsizei(names.size()), names.data());
  gl.queries -= int64_t(names.size());
  queriesAlive.fetch_sub(int64_t(names.size()));
}

void DeviceCore::destroyContext(GlContext& gl) {
  if (eglGetCurrentContext() != gl.context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl.context);
  {
    // Its queries, those left for it included, go with it; any left for it later are dropped.
    std::lock_guard lock(queryGarbageMutex);
    liveContexts.erase(gl.serial);
    queryGarbage.erase(gl.serial);
  }
  queriesAlive.fetch_sub(gl.queries);
  gl.queries = 0;
  gl.destroy();
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, gl.context);
}

std::unique_ptr<GlContext> DeviceCore::renew(std::unique_ptr<GlContext> gl) {
  auto programs = std::move(gl->programs);
  destroyContext(*gl);
  gl = createContext();
  gl->programs = std::move(programs);
  return gl;
}

void DeviceCore::park(std::unique_ptr<GlContext> gl) {
  const bool current = eglGetCurrentContext() == gl->context;
  bool keep;
  {
    std::lock_guard lock(parkMutex);
    keep = parking && parked.size() < maxParked;
  }
  if (keep && current && gl->drewLarge) {
    // Workaround "llvmpipe binned targets": llvmpipe lets go of the targets and textures a frame's
    // passes used only when it reuses their binning scene, and it reuses the first scene that is
    // done, so the scenes a lagging rasteriser made it add keep theirs for the context's life: a
    // context set aside after one 3840x2160 pipes window kept its two 4x attachments (253 MB), and
    // four such contexts a gigabyte. Destroying the context is the only way to make it let go; a
    // fresh one takes over the linked programs, and only the driver's code for them is made again
    // at its first draw.
    gl = renew(std::move(gl));
  } else if (keep && current) {
    // Releasing the context flushes its work; it is current on no thread while parked.
    gl->forgetFramebuffers();
  }
  if (keep && current) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  bool kept = false;
  if (keep) {
    std::lock_guard lock(parkMutex);
    if (parking && parked.size() < maxParked) {
      parked.push_back(std::move(gl));
      kept = true;
    }
  }
  if (!kept) destroyContext(*gl);
  // A thread that drew has ended (its window went): what it freed goes back, from every heap.
  malloc_trim(0);
}

void DeviceCore::releaseThisThread() {
  auto& entries = threadContexts.entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->core.get() != this) continue;
    auto keep = it->core; // the entry may hold the last reference
    destroyContext(*it->gl);
    entries.erase(it);
    return;
  }
}

void DeviceCore::parkThisThread() {
  auto& entries = threadContexts.entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->core.get() != this) continue;
    auto keep = it->core;
    auto gl = std::move(it->gl);
    entries.erase(it);
    park(std::move(gl));
    return;
  }
}

void DeviceCore::discardProgram(GLuint name) {
  std::lock_guard lock(garbageMutex);
  garbage.push_back(name);
  hasGarbage = true;
}

void DeviceCore::collectGarbage() {
  if (!hasGarbage.load()) return;
  std::vector<GLuint> names;
  {
    std::lock_guard lock(garbageMutex);
    names.swap(garbage);
    hasGarbage = false;
  }
  for (GLuint n : names) glDeleteProgram(n);
}

GLuint DeviceCore::sampler(SamplerDescriptor d) {
  std::lock_guard lock(samplerMutex);
  GLuint& s = samplers[int(d.filter)][int(d.addressMode)];
  if (s) return s;
  glCreateSamplers(1, &s);
  const GLint filter = d.filter == SamplerFilter::nearest ? GL_NEAREST : GL_LINEAR;
  const GLint wrap = d.addressMode == SamplerAddressMode::repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, filter);
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, filter);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, wrap);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, wrap);
  return s;
}

void DeviceCore::enqueue(CommandBuffer* cb) {
  std::unique_lock lock(completionMutex);
  if (stopping) {
    // The device is going away: finish here.
    lock.unlock();
    if (auto f = static_cast<GLsync>(cb->fence_)) {
      context();
      glClientWaitSync(f, GL_SYNC_FLUSH_COMMANDS_BIT, ~0ull);
      glDeleteSync(f);
      cb->fence_ = nullptr;
    }
    cb->complete();
    return;
  }
  if (!completionThread.joinable()) completionThread = std::thread([this] { completionLoop(); });
  pending.push_back(cb);
  completionWake.notify_one();
}

void DeviceCore::completionLoop() {
  completionThreadId = std::this_thread::get_id();
  context();
  for (;;) {
    CommandBuffer* cb = nullptr;
    {
      std::unique_lock lock(completionMutex);
      completionWake.wait(lock, [&] { return stopping || !pending.empty(); });
      if (pending.empty()) break;
      cb = pending.front();
      pending.pop_front();
    }
    if (auto f = static_cast<GLsync>(cb->fence_)) {
      GLenum r;
      do r = glClientWaitSync(f, 0, 100000000ull);
      while (r == GL_TIMEOUT_EXPIRED);
      glDeleteSync(f);
      cb->fence_ = nullptr;
      if (r == GL_WAIT_FAILED) cb->recordError("commit: waiting for the GPU failed");
    }
    cb->complete();
    std::vector<std::shared_ptr<CommandBuffer>> done;
    {
      std::lock_guard lock(completionMutex);
      for (auto it = orphans.begin(); it != orphans.end();) {
        if ((*it)->idle()) {
          done.push_back(std::move(*it));
          it = orphans.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  releaseThisThread();
}

void DeviceCore::stopCompletionThread() {
  {
    std::lock_guard lock(completionMutex);
    stopping = true;
  }
  completionWake.notify_all();
  if (completionThread.joinable()) completionThread.join();
}

DeviceCore::~DeviceCore() {
  if (root != EGL_NO_CONTEXT) eglDestroyContext(display, root);
  // The display stays initialised: EGL hands every caller the same display, and other devices of
  // this process may still use it.
}

Program::~Program() {
  if (!name || !core) return;
  core->programsAlive.fetch_sub(1);
  core->discardProgram(name);
}

// ---- Device ----------------------------------------------------------------------------------

std::unique_ptr<Device> Device::create(std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<Device> {
    platform::Log::engine().error("gpu: no device: " + why);
    if (error) *error = why;
    return nullptr;
  };
  if (!epoxy_has_egl()) return fail("no EGL library");
  // Surfaceless needs no display server; fall back to the default display when it is missing.
  EGLDisplay display = EGL_NO_DISPLAY;
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (clientExtensions && std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless"))
    display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return fail("EGL has no surfaceless platform");
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return fail(eglErrorText("eglInitialize"));
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  if (!extensions || !std::strstr(extensions, "EGL_KHR_surfaceless_context") ||
      !std::strstr(extensions, "EGL_KHR_no_config_context"))
    return fail("EGL lacks surfaceless or configless contexts");
  if (!eglBindAPI(EGL_OPENGL_API)) return fail(eglErrorText("eglBindAPI(OpenGL)"));
  EGLContext root = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
  if (root == EGL_NO_CONTEXT) return fail(eglErrorText("creating an OpenGL 4.5 core context"));

  auto core = std::make_shared<DeviceCore>();
  core->display = display;
  core->root = root;
  GlContext& gl = core->context();
  (void)gl;
  if (epoxy_gl_version() < 45) {
    core->releaseThisThread();
    return fail("OpenGL 4.5 is not available");
  }
  core->renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &core->maxTextureSize);
  core->colorSampleCounts = sampleCounts(GL_RGBA8);
  core->depthSampleCounts = sampleCounts(GL_DEPTH_COMPONENT32F);
  GLint a = 0;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &a);
  core->uniformAlignment = size_t(std::max(a, 1));
  glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &a);
  core->storageAlignment = size_t(std::max(a, 1));
  // The context made above used the default alignment before it was known; fix its ring.
  core->context().bytes.alignment = std::max<size_t>(16, core->uniformAlignment);
  if (core->renderer.find("llvmpipe") != std::string::npos) applyLlvmpipeHeapWorkaround();
  return std::unique_ptr<Device>(new Device(std::move(core)));
}

Device::~Device() {
  core_->stopCompletionThread();
  core_->releaseThisThread();
  std::vector<std::unique_ptr<GlContext>> parked;
  {
    std::lock_guard lock(core_->parkMutex);
    core_->parking = false;
    parked.swap(core_->parked);
  }
  for (auto& gl : parked) core_->destroyContext(*gl);
}

std::string Device::name() const { return core_->renderer; }
int Device::maxTextureSize() const { return core_->maxTextureSize; }
uint64_t Device::allocationCount() const { return core_->allocations.load(); }
uint64_t Device::programsLinked() const { return core_->programsLinked.load(); }
void Device::handOverThreadContext() { core_->parkThisThread(); }
int64_t Device::programsAlive() const { return core_->programsAlive.load(); }
int64_t Device::queriesAlive() const { return core_->queriesAlive.load(); }

void Device::releaseUnusedPrograms() {
  if (!core_->existingContext()) return;
  GlContext& gl = core_->context(); // current, for the deletions below
  std::erase_if(gl.programs, [](const auto& entry) { return entry.second.use_count() == 1; });
  core_->collectGarbage();
}

void Device::releaseThreadContext() { core_->releaseThisThread(); }

void Device::limitTextureBytes(uint64_t bytes) { core_->textureByteLimit.store(bytes); }

bool Device::supportsTextureSampleCount(int count) const {
  if (count == 1) return true;
  auto has = [count](const std::vector<int>& v) { return std::find(v.begin(), v.end(), count) != v.end(); };
  return has(core_->colorSampleCounts) && has(core_->depthSampleCounts);
}

std::unique_ptr<CommandQueue> Device::makeCommandQueue() {
  return std::unique_ptr<CommandQueue>(new CommandQueue(core_));
}

std::unique_ptr<Buffer> Device::makeBuffer(size_t length) { return makeBuffer(nullptr, length); }

std::unique_ptr<Buffer> Device::makeBuffer(const void* bytes, size_t length) {
  if (length == 0) return nullptr;
  core_->context();
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint name = 0;
  glCreateBuffers(1, &name);
  const GLbitfield flags = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
  glNamedBufferStorage(name, GLsizeiptr(length), bytes, flags);
  void* mapped = glGetError() == GL_NO_ERROR ? glMapNamedBufferRange(name, 0, GLsizeiptr(length), flags) : nullptr;
  if (!mapped) {
    glDeleteBuffers(1, &name);
    return nullptr;
  }
  auto buffer = std::unique_ptr<Buffer>(new Buffer());
  buffer->core_ = core_;
  buffer->name_ = name;
  buffer->serial_ = core_->nextSerial();
  buffer->length_ = length;
  buffer->contents_ = mapped;
  core_->allocations.fetch_add(1);
  return buffer;
}

Buffer::~Buffer() {
  if (!name_) return;
  core_->context();
  glUnmapNamedBuffer(name_);
  glDeleteBuffers(1, &name_);
}

std::unique_ptr<Texture> Device::makeTexture(const TextureDescriptor& d) {
  if (d.width < 1 || d.height < 1 || d.width > core_->maxTextureSize || d.height > core_->maxTextureSize)
    return nullptr;
  if (d.pixelFormat == PixelFormat::invalid) return nullptr;
  if (d.sampleCount < 1 || !supportsTextureSampleCount(d.sampleCount)) return nullptr;
  const uint64_t limit = core_->textureByteLimit.load();
  if (limit && uint64_t(d.width) * uint64_t(d.height) * uint64_t(d.sampleCount) * 4 > limit) return nullptr;
  const GLenum internal = d.pixelFormat == PixelFormat::bgra8Unorm ? GL_RGBA8 : GL_DEPTH_COMPONENT32F;
  const bool multisample = d.sampleCount > 1;
  core_->context();
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint name = 0;
  glCreateTextures(multisample ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D, 1, &name);
  if (multisample) {
    glTextureStorage2DMultisample(name, d.sampleCount, internal, d.width, d.height, GL_TRUE);
  } else {
    glTextureStorage2D(name, 1, internal, d.width, d.height);
    glTextureParameteri(name, GL_TEXTURE_MAX_LEVEL, 0);
  }
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return nullptr;
  }
  auto texture = std::unique_ptr<Texture>(new Texture());
  texture->core_ = core_;
  texture->name_ = name;
  texture->serial_ = core_->nextSerial();
  texture->width_ = d.width;
  texture->height_ = d.height;
  texture->sampleCount_ = d.sampleCount;
  texture->format_ = d.pixelFormat;
  texture->usage_ = d.usage;
  core_->allocations.fetch_add(1);
  return texture;
}

Texture::~Texture() {
  if (!name_) return;
  GlContext& gl = core_->context();
  gl.forget(serial_);
  glDeleteTextures(1, &name_);
}

namespace {

bool regionInside(const Texture& t, Region r) {
  return r.x >= 0 && r.y >= 0 && r.width >= 1 && r.height >= 1 && r.x <= t.width() - r.width &&
         r.y <= t.height() - r.height;
}

} // namespace

bool Texture::replaceRegion(Region region, const void* bytes, size_t bytesPerRow) {
  if (!bytes || sampleCount_ > 1 || !regionInside(*this, region) || bytesPerRow % 4 != 0 ||
      bytesPerRow < size_t(region.width) * 4) {
    reportMisuse("replaceRegion", "region outside the texture, multisample texture or bad row stride");
    return false;
  }
  GlContext& gl = core_->context();
  gl.setUnpackRowLength(int(bytesPerRow / 4));
  const bool depth = format_ == PixelFormat::depth32Float;
  glTextureSubImage2D(name_, 0, region.x, region.y, region.width, region.height, depth ? GL_DEPTH_COMPONENT : GL_BGRA,
                      depth ? GL_FLOAT : GL_UNSIGNED_BYTE, bytes);
  return true;
}

namespace {

// R, G, B, A pixels to B, G, R, A in place (four at a time where SSE2 is there).
void swapRedAndBlue(uint8_t* row, int pixels) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i keep = _mm_set1_epi32(int(0xFF00FF00u)), swap = _mm_set1_epi32(0x00FF00FF);
  for (; x + 4 <= pixels; x += 4) {
    auto* at = reinterpret_cast<__m128i*>(row + size_t(x) * 4);
    const __m128i v = _mm_loadu_si128(at);
    const __m128i rb = _mm_and_si128(v, swap);
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(_mm_srli_epi32(rb, 16), _mm_slli_epi32(rb, 16))));
  }
#endif
  for (; x < pixels; ++x) std::swap(row[size_t(x) * 4], row[size_t(x) * 4 + 2]);
}

} // namespace

bool Texture::getBytes(void* bytes, size_t bytesPerRow, Region region) const {
  if (!bytes || sampleCount_ > 1 || !regionInside(*this, region) || bytesPerRow % 4 != 0 ||
      bytesPerRow < size_t(region.width) * 4) {
    reportMisuse("getBytes", "region outside the texture, multisample texture or bad row stride");
    return false;
  }
  GlContext& gl = core_->context();
  gl.setPackRowLength(int(bytesPerRow / 4));
  const bool depth = format_ == PixelFormat::depth32Float;
  const size_t size = bytesPerRow * size_t(region.height - 1) + size_t(region.width) * 4;
  if (depth) {
    glGetTextureSubImage(name_, 0, region.x, region.y, 0, region.width, region.height, 1, GL_DEPTH_COMPONENT, GL_FLOAT,
                         GLsizei(size), bytes);
    return true;
  }
  // Workaround "llvmpipe BGRA read-back": llvmpipe keeps these textures in R, G, B, A order and
  // converts a B, G, R, A read pixel by pixel (0.7-1.1 ms of CPU for 1920x1080); its R, G, B, A
  // read is a copy, and swapping red and blue here after it costs less than the conversion.
  glGetTextureSubImage(name_, 0, region.x, region.y, 0, region.width, region.height, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                       GLsizei(size), bytes);
  auto* rows = static_cast<uint8_t*>(bytes);
  for (int y = 0; y < region.height; ++y) swapRedAndBlue(rows + size_t(y) * bytesPerRow, region.width);
  return true;
}

// ---- pipelines -------------------------------------------------------------------------------

namespace {

GLuint compile(GLenum stage, const ShaderFunction& f, std::string& log) {
  GLuint s = glCreateShader(stage);
  const char* src = f.source.c_str();
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint n = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &n);
    std::string text(std::max(n, 1), '\0');
    glGetShaderInfoLog(s, n, nullptr, text.data());
    text.resize(std::strlen(text.c_str()));
    log = f.name + ": " + text;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

} // namespace

std::shared_ptr<Program> DeviceCore::program(const ShaderFunction& vertex, const ShaderFunction& fragment,
                                             std::string& error) {
  // Workaround "llvmpipe shared programs": a program object drawn with from two contexts at once
  // crashed llvmpipe now and then (thumbnails rendered on a thread pool); programs are therefore
  // shared between pipelines of one context only, so no two contexts ever draw with the same one.
  // A context keeps them when its thread ends and hands them to the thread that takes it over.
  GlContext& gl = context();
  std::string key = vertex.source;
  key += '\0';
  key += fragment.source;
  if (auto it = gl.programs.find(key); it != gl.programs.end()) return it->second;
  collectGarbage();
  GLuint vs = compile(GL_VERTEX_SHADER, vertex, error);
  if (!vs) return nullptr;
  GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, error);
  if (!fs) {
    glDeleteShader(vs);
    return nullptr;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  glLinkProgram(p);
  glDetachShader(p, vs);
  glDetachShader(p, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint n = 0;
    glGetProgramiv(p, GL_INFO_LOG_LENGTH, &n);
    std::string text(std::max(n, 1), '\0');
    glGetProgramInfoLog(p, n, nullptr, text.data());
    text.resize(std::strlen(text.c_str()));
    glDeleteProgram(p);
    error = "link: " + text;
    return nullptr;
  }
  auto program = std::make_shared<Program>();
  program->core = shared_from_this();
  program->name = p;
  program->serial = nextSerial();
  programsLinked.fetch_add(1);
  programsAlive.fetch_add(1);
  gl.programs.emplace(std::move(key), program);
  return program;
}

std::unique_ptr<RenderPipelineState> Device::makeRenderPipelineState(const RenderPipelineDescriptor& d,
                                                                     std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<RenderPipelineState> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (d.vertexFunction.source.empty() || d.vertexFunction.stage != ShaderStage::vertex)
    return fail("no vertex function");
  if (d.fragmentFunction.source.empty() || d.fragmentFunction.stage != ShaderStage::fragment)
    return fail("no fragment function");
  if (d.colorPixelFormat != PixelFormat::bgra8Unorm) return fail("colour format must be BGRA8Unorm");
  if (d.depthPixelFormat != PixelFormat::invalid && d.depthPixelFormat != PixelFormat::depth32Float)
    return fail("depth format must be Depth32Float");
  if (d.sampleCount < 1 || !supportsTextureSampleCount(d.sampleCount)) return fail("unsupported sample count");

  std::string log;
  std::shared_ptr<Program> program = core_->program(d.vertexFunction, d.fragmentFunction, log);
  if (!program) return fail(log);
  auto state = std::unique_ptr<RenderPipelineState>(new RenderPipelineState());
  state->program_ = std::move(program);
  state->serial_ = core_->nextSerial();
  state->label_ = d.label;
  state->sampleCount_ = d.sampleCount;
  state->blending_ = d.blending;
  state->depthFormat_ = d.depthPixelFormat;
  return state;
}

RenderPipelineState::~RenderPipelineState() = default;

std::unique_ptr<DepthStencilState> Device::makeDepthStencilState(const DepthStencilDescriptor& d) {
  auto state = std::unique_ptr<DepthStencilState>(new DepthStencilState());
  state->descriptor_ = d;
  return state;
}

} // namespace noctivar::gpu
