/*
 * Wraps an OpenGL context with a cache of the last state it set, so each setter issues a GL call
 * only when the requested value differs from the cached one. Programs, buffers and textures are
 * compared by serial number rather than by GL name. A persistently mapped buffer split into
 * segments hands out aligned byte ranges, fencing a segment when leaving it and waiting on the
 * next segment's fence before reusing it. Framebuffers for color and depth texture pairs live in a
 * small fixed table that fills empty slots first and then evicts the least recently used entry.
 * init must run before the vertex array or ring is used, and destroy releases both.
 */
#include "engine/gpu/GlContext.h"

#include "platform/log/Log.h"

#include <cstring>
#include <set>

namespace noctivar::gpu {

namespace {

GLenum glFactor(BlendFactor f) {
  switch (f) {
  case BlendFactor::zero: return GL_ZERO;
  case BlendFactor::one: return GL_ONE;
  case BlendFactor::sourceAlpha: return GL_SRC_ALPHA;
  case BlendFactor::oneMinusSourceAlpha: return GL_ONE_MINUS_SRC_ALPHA;
  case BlendFactor::sourceColor: return GL_SRC_COLOR;
  case BlendFactor::oneMinusSourceColor: return GL_ONE_MINUS_SRC_COLOR;
  case BlendFactor::destinationAlpha: return GL_DST_ALPHA;
  case BlendFactor::oneMinusDestinationAlpha: return GL_ONE_MINUS_DST_ALPHA;
  }
  // Reached only for values outside the enum.
  return GL_ONE;
}

// Rounds v up to a multiple of a, which must be nonzero: roundUp(100, 16) is 112, and roundUp(112,
// 16) stays 112.
size_t roundUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

} // namespace

GLenum glCompare(CompareFunction f) {
  switch (f) {
  case CompareFunction::never: return GL_NEVER;
  case CompareFunction::less: return GL_LESS;
  case CompareFunction::equal: return GL_EQUAL;
  case CompareFunction::lessEqual: return GL_LEQUAL;
  case CompareFunction::greater: return GL_GREATER;
  case CompareFunction::notEqual: return GL_NOTEQUAL;
  case CompareFunction::greaterEqual: return GL_GEQUAL;
  case CompareFunction::always: return GL_ALWAYS;
  }
  return GL_ALWAYS;
}

// Logs each distinct "function: problem" text only once per process. The set is shared across
// threads under the mutex, and the log call runs after the lock is released.
void reportMisuse(const char* function, const char* problem) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::string message = std::string(function) + ": " + problem;
  {
    std::lock_guard lock(mutex);
    if (!reported.insert(message).second) return;
  }
  platform::Log::engine().error(message);
}

// Bump allocation within the current segment. With segmentSize 1000, alignment 16, head 990 and
// length 20, the offset rounds to 992; 992 + 20 exceeds 1000, so it moves to segment 1 and returns
// 1000, with head becoming 1020.
size_t BytesRing::allocate(size_t length) {
  const size_t segmentSize = size / segments;
  size_t offset = roundUp(head, alignment);
  if (offset + length > size_t(segment + 1) * segmentSize) {
    // Leaving this segment: fence its readers, then wait until the next one is free again.
    if (fences[segment]) glDeleteSync(fences[segment]);
    // The new fence follows every command queued so far, including all reads of the segment being
    // left.
    fences[segment] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    segment = (segment + 1) % segments;
    if (GLsync f = fences[segment]) {
      // Waits in one-second slices until the GPU passes the fence. The flush bit makes sure the
      // fence is actually submitted, so the wait can finish.
      while (glClientWaitSync(f, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull) == GL_TIMEOUT_EXPIRED) {
      }
      glDeleteSync(f);
      fences[segment] = nullptr;
    }
    offset = size_t(segment) * segmentSize;
  }
  head = offset + length;
  return offset;
}

void GlContext::init() {
  glCreateVertexArrays(1, &vao);
  glBindVertexArray(vao);
  // Row 0 at the top and depth 0..1, as the layer promises.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glEnable(GL_DEPTH_TEST);
  // The cached depth fields mirror what was just set, so the first setDepth call compares against
  // real state.
  depthTest = true;
  depthFunc = GL_LESS;
  depthMask = true;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);

  // Offsets must satisfy the device's uniform offset alignment for glBindBufferRange, with 16 as
  // the minimum.
  bytes.alignment = std::max<size_t>(16, core->uniformAlignment);
  // Gives the ring its own serial, so the bindUniform and bindStorage caches can tell its ranges
  // apart from other buffers.
  bytes.serial = core->nextSerial();
  glCreateBuffers(1, &bytes.buffer);
  const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
  glNamedBufferStorage(bytes.buffer, BytesRing::size, nullptr, flags);
  // Persistent, coherent mapping lets CPU writes reach the GPU without unmapping or flushing. The
  // pointer stays valid until destroy.
  bytes.mapped = static_cast<uint8_t*>(glMapNamedBufferRange(bytes.buffer, 0, BytesRing::size, flags));
}

void GlContext::destroy() {
  // Fences go first; the buffer is then unmapped before it is deleted.
  for (auto& f : bytes.fences)
    if (f) glDeleteSync(f), f = nullptr;
  if (bytes.buffer) {
    glUnmapNamedBuffer(bytes.buffer);
    glDeleteBuffers(1, &bytes.buffer);
  }
  forgetFramebuffers();
  if (vao) glDeleteVertexArrays(1, &vao);
  vao = 0;
  programs.clear();
  core->collectGarbage();
}

void GlContext::useProgram(const Program& p) {
  // Compared by serial rather than by GL name, because GL can reuse the names of deleted objects.
  if (program == p.serial) return;
  glUseProgram(p.name);
  program = p.serial;
}

void GlContext::bindDrawFramebuffer(GLuint fbo) {
  if (drawFramebuffer == fbo) return;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  drawFramebuffer = fbo;
}

void GlContext::setBlend(const BlendDescriptor& b) {
  if (blend == b) return;
  if (b.enabled != blend.enabled) {
    if (b.enabled)
      glEnablei(GL_BLEND, 0);
    else
      glDisablei(GL_BLEND, 0);
  }
  if (b.enabled)
    glBlendFuncSeparatei(0, glFactor(b.sourceRGB), glFactor(b.destinationRGB), glFactor(b.sourceAlpha),
                         glFactor(b.destinationAlpha));
  // While disabled the factors are irrelevant; remember them as unknown so enabling sets them.
  blend = b;
  if (!b.enabled) blend = BlendDescriptor{.enabled = false, .sourceRGB = BlendFactor::zero, .destinationRGB = BlendFactor::zero,
                                          .sourceAlpha = BlendFactor::zero, .destinationAlpha = BlendFactor::zero};
}

void GlContext::setDepth(GLenum func, bool mask) {
  // The comma expression calls GL and updates the cache only when the value changed.
  if (depthFunc != func) glDepthFunc(func), depthFunc = func;
  setDepthMask(mask);
}

void GlContext::setDepthMask(bool mask) {
  if (depthMask != mask) glDepthMask(mask ? GL_TRUE : GL_FALSE), depthMask = mask;
}

void GlContext::setCull(CullMode mode) {
  if (cull == mode) return;
  if (mode == CullMode::none) {
    glDisable(GL_CULL_FACE);
  } else {
    // Culling is enabled only when leaving none; switching between front and back changes only the
    // face.
    if (cull == CullMode::none) glEnable(GL_CULL_FACE);
    glCullFace(mode == CullMode::front ? GL_FRONT : GL_BACK);
  }
  cull = mode;
}

void GlContext::setViewport(int w, int h) {
  // The origin is always 0,0, so only width and height can differ.
  if (viewport[2] == w && viewport[3] == h && viewport[0] == 0 && viewport[1] == 0) return;
  glViewport(0, 0, w, h);
  viewport[0] = 0, viewport[1] = 0, viewport[2] = w, viewport[3] = h;
}

void GlContext::bindUniform(int binding, GLuint buffer, uint64_t serial, size_t offset, size_t size) {
  Range& r = uniforms[binding];
  // A new offset in the ring changes the key and forces a rebind, even though the buffer is the
  // same. A zero buffer clears the binding point.
  if (r.serial == serial && r.offset == offset && r.size == size) return;
  if (buffer)
    glBindBufferRange(GL_UNIFORM_BUFFER, binding, buffer, GLintptr(offset), GLsizeiptr(size));
  else
    glBindBufferBase(GL_UNIFORM_BUFFER, binding, 0);
  r = {serial, offset, size};
}

void GlContext::bindStorage(int binding, GLuint buffer, uint64_t serial, size_t offset, size_t size) {
  Range& r = storage[binding];
  if (r.serial == serial && r.offset == offset && r.size == size) return;
  if (buffer)
    glBindBufferRange(GL_SHADER_STORAGE_BUFFER, binding, buffer, GLintptr(offset), GLsizeiptr(size));
  else
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
  r = {serial, offset, size};
}

void GlContext::bindTexture(int unit, GLuint texture, uint64_t serial, GLuint sampler) {
  if (textures[unit] != serial) glBindTextureUnit(unit, texture), textures[unit] = serial;
  // The sampler is cached by its GL name, separately from the texture serial.
  if (samplers[unit] != sampler) glBindSampler(unit, sampler), samplers[unit] = sampler;
}

void GlContext::bindElementBuffer(GLuint buffer, uint64_t serial) {
  if (elementBuffer == serial) return;
  // The element buffer is part of vertex array state, so it is set on vao directly.
  glVertexArrayElementBuffer(vao, buffer);
  elementBuffer = serial;
}

void GlContext::setUnpackRowLength(int n) {
  if (unpackRowLength != n) glPixelStorei(GL_UNPACK_ROW_LENGTH, n), unpackRowLength = n;
}

void GlContext::setPackRowLength(int n) {
  if (packRowLength != n) glPixelStorei(GL_PACK_ROW_LENGTH, n), packRowLength = n;
}

GLuint GlContext::framebuffer(const Texture* color, const Texture* depth) {
  // An absent attachment uses serial 0. For example, a color texture with serial 7 and no depth
  // texture gives the key (7, 0).
  const uint64_t c = color ? color->serial_ : 0, d = depth ? depth->serial_ : 0;
  ++useClock;
  FramebufferEntry* oldest = &framebuffers[0];
  for (auto& e : framebuffers) {
    if (e.fbo && e.color == c && e.depth == d) {
      e.lastUse = useClock;
      return e.fbo;
    }
    // Empty slots win over occupied ones. Among occupied slots, the one with the smallest lastUse
    // is chosen.
    if (!e.fbo || (oldest->fbo && e.lastUse < oldest->lastUse)) oldest = &e;
  }
  if (oldest->fbo) {
    // Resets the cached binding so it never holds the name of a deleted framebuffer.
    if (drawFramebuffer == oldest->fbo) bindDrawFramebuffer(0);
    glDeleteFramebuffers(1, &oldest->fbo);
  }
  GLuint fbo = 0;
  glCreateFramebuffers(1, &fbo);
  if (color) glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color->name_, 0);
  if (depth) glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, depth->name_, 0);
  // A depth-only framebuffer gets GL_NONE for its draw and read buffers, since it has no color
  // attachment.
  glNamedFramebufferDrawBuffer(fbo, color ? GL_COLOR_ATTACHMENT0 : GL_NONE);
  glNamedFramebufferReadBuffer(fbo, color ? GL_COLOR_ATTACHMENT0 : GL_NONE);
  *oldest = {c, d, fbo, useClock};
  return fbo;
}

void GlContext::forgetFramebuffers() {
  // Unbinds first for the same reason as in framebuffer: the cache must not keep a deleted name.
  bindDrawFramebuffer(0);
  for (auto& e : framebuffers)
    if (e.fbo) glDeleteFramebuffers(1, &e.fbo), e = {};
}

// Drops every cached framebuffer that has the given texture serial as its color or depth
// attachment.
void GlContext::forget(uint64_t serial) {
  for (auto& e : framebuffers) {
    if (e.fbo && (e.color == serial || e.depth == serial)) {
      if (drawFramebuffer == e.fbo) bindDrawFramebuffer(0);
      glDeleteFramebuffers(1, &e.fbo);
      e = {};
    }
  }
}

} // namespace noctivar::gpu
