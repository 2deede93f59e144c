// Command queues, command buffers and the render encoder.
#include "engine/gpu/GlContext.h"

#include "platform/log/Log.h"

#include <algorithm>
#include <cstring>

namespace noctivar::gpu {

namespace {

// Only triangleStrip draws strips; every other type draws separate triangles.
GLenum glPrimitive(PrimitiveType t) { return t == PrimitiveType::triangleStrip ? GL_TRIANGLE_STRIP : GL_TRIANGLES; }

// Both resolve actions blit the multisample colour into the resolve texture when encoding ends.
bool resolves(StoreAction a) {
  return a == StoreAction::multisampleResolve || a == StoreAction::storeAndMultisampleResolve;
}

} // namespace

// ---- CommandQueue ----------------------------------------------------------------------------

CommandQueue::~CommandQueue() {
  // Waiting here would block the very thread that has to run complete(). The buffers are handed to
  // core_->orphans instead, and the completion loop drops each of them once it is idle.
  if (std::this_thread::get_id() == core_->completionThreadId) {
    // Destroyed by a completion handler: one of these buffers may be running its handlers right
    // now, so the completion thread releases them once they are done.
    std::lock_guard lock(core_->completionMutex);
    for (auto& cb : pool_) core_->orphans.push_back(std::move(cb));
    return;
  }
  // Buffers that were never committed return at once from waitUntilCompleted.
  for (auto& cb : pool_) cb->waitUntilCompleted();
}

std::shared_ptr<CommandBuffer> CommandQueue::makeCommandBuffer() {
  for (auto& cb : pool_) {
    // Only the pool holds it and the GPU is done with it: nobody can still read its results.
    if (cb.use_count() == 1 && cb->idle()) {
      // Keeps the query objects and queryContext_, so the next markStart on the same context
      // reuses them.
      cb->reset();
      return cb;
    }
  }
  pool_.push_back(std::shared_ptr<CommandBuffer>(new CommandBuffer(core_)));
  return pool_.back();
}

// ---- CommandBuffer ---------------------------------------------------------------------------

CommandBuffer::CommandBuffer(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {
  // The encoder reports its errors through this pointer, via check().
  encoder_.commandBuffer_ = this;
}

CommandBuffer::~CommandBuffer() {
  // Non-zero names mean markStart has created the pair of timestamp queries.
  if (queries_[0]) {
    GlContext* gl = core_->existingContext();
    // Query objects can only be deleted in the context that created them. Any other context's
    // queries are queued for that context to collect.
    if (gl && queryContext_ == gl->serial) {
      core_->context();
      glDeleteQueries(2, queries_);
      gl->queries -= 2;
      core_->queriesAlive.fetch_sub(2);
    } else {
      // Another thread's context made them (maybe parked by now, and reused for years).
      core_->discardQueries(queryContext_, queries_, 2);
    }
  }
  if (fence_) {
    // The device context must be current before the sync object is deleted.
    core_->context();
    glDeleteSync(static_cast<GLsync>(fence_));
  }
}

void CommandBuffer::reset() {
  std::lock_guard lock(mutex_);
  status_ = Status::notEnqueued;
  handlersDone_ = false;
  handlers_.clear();
  error_.reset();
  started_ = false;
  gpuStart_ = gpuEnd_ = 0;
  commitContext_ = 0;
  encoder_.open_ = false;
  encoder_.pipeline_ = nullptr;
}

// True when the buffer was never committed or its completion handlers have all run.
bool CommandBuffer::idle() const {
  std::lock_guard lock(mutex_);
  return status_ == Status::notEnqueued || handlersDone_;
}

CommandBuffer::Status CommandBuffer::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void CommandBuffer::recordError(std::string message) {
  std::lock_guard lock(mutex_);
  // Only the first error is kept, and complete() turns it into Status::error.
  if (!error_) error_ = std::move(message);
}

void CommandBuffer::markStart(GlContext& gl) {
  // Runs once per use; reset clears started_.
  if (started_) return;
  started_ = true;
  if (queryContext_ != gl.serial || !queries_[0]) {
    // Query objects belong to one context: a buffer used on another thread gets new ones, and
    // leaves the old ones to their context.
    if (queries_[0]) core_->discardQueries(queryContext_, queries_, 2);
    // Query 0 records the start of the work, and commit writes the end into query 1.
    glCreateQueries(GL_TIMESTAMP, 2, queries_);
    gl.queries += 2;
    core_->queriesAlive.fetch_add(2);
    queryContext_ = gl.serial;
  }
  glQueryCounter(queries_[0], GL_TIMESTAMP);
}

RenderCommandEncoder* CommandBuffer::renderCommandEncoder(const RenderPassDescriptor& pass) {
  // A rejected call returns null and records the error, so the buffer later completes with
  // Status::error.
  if (status() != Status::notEnqueued) {
    reportMisuse("renderCommandEncoder", "command buffer already committed");
    recordError("renderCommandEncoder: command buffer already committed");
    return nullptr;
  }
  if (encoder_.open_) {
    reportMisuse("renderCommandEncoder", "previous encoder not ended");
    recordError("renderCommandEncoder: previous encoder not ended");
    return nullptr;
  }
  GlContext& gl = core_->context();
  // The start timestamp is written before begin validates the pass, so even a rejected pass starts
  // the timing.
  markStart(gl);
  // begin returns false without recording an error when the pass has neither a colour nor a depth
  // texture.
  if (!encoder_.begin(pass, gl)) return nullptr;
  return &encoder_;
}

void CommandBuffer::encodeClearOnly(const RenderPassDescriptor& pass) {
  // Opening and ending an encoder without drawing applies only the load actions (clears) and the
  // store actions (resolve and discards).
  if (auto* encoder = renderCommandEncoder(pass)) encoder->endEncoding();
}

bool CommandBuffer::copyTexture(const Texture& source, Texture& destination) {
  const char* fn = "copyTexture";
  const char* problem = nullptr;
  if (status() != Status::notEnqueued) problem = "command buffer already committed";
  else if (encoder_.open_) problem = "an encoder is open";
  else if (source.sampleCount() != 1 || destination.sampleCount() != 1) problem = "multisample texture";
  else if (source.pixelFormat() != destination.pixelFormat() || source.width() != destination.width() ||
           source.height() != destination.height())
    problem = "textures differ in format or size";
  if (problem) {
    reportMisuse(fn, problem);
    recordError(std::string(fn) + ": " + problem);
    return false;
  }
  GlContext& gl = core_->context();
  markStart(gl);
  // Copies mip level 0 whole. The checks above ensure both textures have the same format and size.
  glCopyImageSubData(source.name_, GL_TEXTURE_2D, 0, 0, 0, 0, destination.name_, GL_TEXTURE_2D, 0, 0, 0, 0,
                     source.width(), source.height(), 1);
  return true;
}

void CommandBuffer::addCompletedHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  // Handlers can only be added before commit; afterwards they are reported and not added.
  if (status_ != Status::notEnqueued) {
    reportMisuse("addCompletedHandler", "command buffer already committed");
    return;
  }
  handlers_.push_back(std::move(handler));
}

void CommandBuffer::commit() {
  if (status() != Status::notEnqueued) {
    // A second commit is only reported. The status already records the first commit.
    reportMisuse("commit", "command buffer committed twice");
    return;
  }
  if (encoder_.open_) {
    reportMisuse("commit", "encoder not ended");
    recordError("commit: encoder not ended");
    // Ending the encoder still performs its resolve and discards before the fence is placed.
    encoder_.endEncoding();
  }
  GlContext& gl = core_->context();
  if (started_ && queryContext_ != gl.serial) {
    // The fence would not cover work encoded in another thread's context.
    reportMisuse("commit", "encoded on another thread");
    recordError("commit: encoded on another thread");
    // Clearing started_ makes markStart below create queries in this context and restart the
    // timing here.
    started_ = false;
  }
  markStart(gl);
  // The end timestamp follows all the work encoded, so gpuEnd_ minus gpuStart_ spans the whole
  // buffer.
  glQueryCounter(queries_[1], GL_TIMESTAMP);
  if (GLenum e = glGetError(); e != GL_NO_ERROR) {
    char text[48];
    std::snprintf(text, sizeof text, "GL error 0x%04x", unsigned(e));
    recordError(text);
    // glGetError returns one flag per call. Draining the remaining flags keeps them from being
    // charged to the next buffer committed on this context.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  fence_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // The fence is waited on from the completion thread's own context. Flushing makes sure it
  // reaches the GPU, so that wait can end.
  glFlush();
  // Lets waitUntilCompleted read the timestamps only in the context that issued them.
  commitContext_ = gl.serial;
  {
    std::lock_guard lock(mutex_);
    status_ = Status::committed;
  }
  // From here on, the completion thread waits for the fence and then calls complete().
  core_->enqueue(this);
}

void CommandBuffer::complete() {
  {
    std::lock_guard lock(mutex_);
    status_ = error_ ? Status::error : Status::completed;
  }
  // Handlers run outside mutex_, so they can call methods that take it, such as status().
  for (auto& h : handlers_) h(*this);
  // Notify under the lock: once it is released the waiter may recycle or destroy this buffer.
  std::lock_guard lock(mutex_);
  handlers_.clear();
  handlersDone_ = true;
  completed_.notify_all();
}

void CommandBuffer::waitUntilCompleted() {
  {
    std::unique_lock lock(mutex_);
    if (status_ == Status::notEnqueued) return;
    // On the completion thread itself, waiting would deadlock, because that thread is the one that
    // sets handlersDone_.
    if (std::this_thread::get_id() != core_->completionThreadId)
      completed_.wait(lock, [&] { return handlersDone_; });
  }
  GlContext* gl = core_->existingContext();
  // The timestamps are read only in the committing context, and only once: a non-zero gpuEnd_
  // means they were already fetched.
  if (gl && gl->serial == commitContext_ && queryContext_ == commitContext_ && gpuEnd_ == 0) {
    core_->context();
    GLuint64 start = 0, end = 0;
    glGetQueryObjectui64v(queries_[0], GL_QUERY_RESULT, &start);
    glGetQueryObjectui64v(queries_[1], GL_QUERY_RESULT, &end);
    // Timestamps are in nanoseconds; for example, 1,500,000,000 becomes 1.5 seconds.
    gpuStart_ = double(start) * 1e-9;
    gpuEnd_ = double(end) * 1e-9;
  }
}

// ---- RenderCommandEncoder --------------------------------------------------------------------

bool RenderCommandEncoder::check(bool ok, const char* function, const char* problem) {
  if (ok) return true;
  reportMisuse(function, problem);
  commandBuffer_->recordError(std::string(function) + ": " + problem);
  return false;
}

bool RenderCommandEncoder::begin(const RenderPassDescriptor& pass, GlContext& gl) {
  const auto& ca = pass.colorAttachments[0];
  const auto& da = pass.depthAttachment;
  const Texture* color = ca.texture;
  const Texture* depth = da.texture;
  if (!color && !depth) return false;
  const char* fn = "renderCommandEncoder";
  // Checks run in order and stop at the first failure, which is recorded on the command buffer.
  if (color && !check(color->pixelFormat() == PixelFormat::bgra8Unorm, fn, "colour texture is not BGRA8Unorm"))
    return false;
  if (color && !check(contains(color->usage(), TextureUsage::renderTarget), fn, "colour texture lacks renderTarget usage"))
    return false;
  if (depth && !check(depth->pixelFormat() == PixelFormat::depth32Float, fn, "depth texture is not Depth32Float"))
    return false;
  if (depth && !check(contains(depth->usage(), TextureUsage::renderTarget), fn, "depth texture lacks renderTarget usage"))
    return false;
  if (color && depth &&
      !check(color->width() == depth->width() && color->height() == depth->height() &&
                 color->sampleCount() == depth->sampleCount(),
             fn, "colour and depth textures differ in size or sample count"))
    return false;
  if (color && resolves(ca.storeAction)) {
    const Texture* r = ca.resolveTexture;
    if (!check(r != nullptr, fn, "multisample resolve without a resolve texture")) return false;
    // A resolve needs a multisample source and a single-sample BGRA8 render target of the same
    // size.
    if (!check(color->sampleCount() > 1 && r->sampleCount() == 1 && r->width() == color->width() &&
                   r->height() == color->height() && r->pixelFormat() == PixelFormat::bgra8Unorm &&
                   contains(r->usage(), TextureUsage::renderTarget),
               fn, "resolve texture does not match the multisample texture"))
      return false;
  }
  pass_ = pass;
  gl_ = &gl;
  open_ = true;
  pipeline_ = nullptr;
  // Size and sample count come from the colour texture, or from the depth texture when there is no
  // colour.
  targetSampleCount_ = color ? color->sampleCount() : depth->sampleCount();
  targetHasDepth_ = depth != nullptr;
  const int w = color ? color->width() : depth->width();
  const int h = color ? color->height() : depth->height();
  targetWidth_ = w;
  targetHeight_ = h;

  // Once set, drewLarge stays true for the context. Parking then renews the context instead of
  // keeping it.
  if (!gl.drewLarge) {
    // Counts 4 bytes a sample. Example: 3840 × 2160 with 4 samples is 132,710,400 bytes.
    auto bytes = [](const Texture* t) { return t ? uint64_t(t->width()) * uint64_t(t->height()) * uint64_t(t->sampleCount()) * 4 : 0; };
    const uint64_t resolved = resolves(ca.storeAction) ? bytes(ca.resolveTexture) : 0;
    gl.drewLarge = bytes(color) + bytes(depth) + resolved >= GlContext::largeTargetBytes;
  }
  fbo_ = gl.framebuffer(color, depth);
  gl.bindDrawFramebuffer(fbo_);
  gl.setViewport(w, h);
  // Other load actions leave the attachment's contents as they are.
  if (color && ca.loadAction == LoadAction::clear) {
    const GLfloat c[4] = {GLfloat(ca.clearColor.red), GLfloat(ca.clearColor.green), GLfloat(ca.clearColor.blue),
                          GLfloat(ca.clearColor.alpha)};
    glClearNamedFramebufferfv(fbo_, GL_COLOR, 0, c);
  }
  if (depth && da.loadAction == LoadAction::clear) {
    // Depth clears obey the depth write mask, so writing must be on for the clear to take effect.
    gl.setDepthMask(true);
    const GLfloat d = GLfloat(da.clearDepth);
    glClearNamedFramebufferfv(fbo_, GL_DEPTH, 0, &d);
  }
  // A pass starts with the default depth state, no culling and no scissor.
  glDisable(GL_SCISSOR_TEST);
  // Depth test passes every fragment and writes nothing until setDepthStencilState changes it.
  gl.setDepth(GL_ALWAYS, false);
  gl.setCull(CullMode::none);
  return true;
}

void RenderCommandEncoder::endEncoding() {
  if (!check(open_, "endEncoding", "encoder is not open")) return;
  GlContext& gl = *gl_;
  gl.core->context();
  glDisable(GL_SCISSOR_TEST); // the resolve, and clears and copies after the pass, take the whole target
  const auto& ca = pass_.colorAttachments[0];
  const auto& da = pass_.depthAttachment;
  const Texture* color = ca.texture;
  // Blits the multisample colour into the resolve texture's single-sample framebuffer.
  if (color && resolves(ca.storeAction)) {
    GLuint target = gl.framebuffer(ca.resolveTexture, nullptr);
    GLuint source = gl.framebuffer(color, da.texture); // may have been evicted: look it up again
    glBlitNamedFramebuffer(source, target, 0, 0, color->width(), color->height(), 0, 0, color->width(),
                           color->height(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  GLenum discard[2];
  int n = 0;
  // After a resolve-only store, the multisample colour is no longer needed.
  // storeAndMultisampleResolve keeps it.
  if (color && (ca.storeAction == StoreAction::dontCare || ca.storeAction == StoreAction::multisampleResolve))
    discard[n++] = GL_COLOR_ATTACHMENT0;
  if (da.texture && da.storeAction == StoreAction::dontCare) discard[n++] = GL_DEPTH_ATTACHMENT;
  // Invalidating the unwanted attachments lets the driver skip storing them.
  if (n) glInvalidateNamedFramebufferData(gl.framebuffer(color, da.texture), n, discard);
  open_ = false;
  pipeline_ = nullptr;
}

void RenderCommandEncoder::setRenderPipelineState(const RenderPipelineState& p) {
  if (!check(open_, "setRenderPipelineState", "encoder is not open")) return;
  // Cleared first, so a rejected pipeline leaves draws refused by readyToDraw instead of using the
  // previous one.
  pipeline_ = nullptr;
  if (!check(p.sampleCount() == targetSampleCount_, "setRenderPipelineState",
             "pipeline sample count differs from the pass's"))
    return;
  pipeline_ = &p;
  gl_->useProgram(*p.program_);
  gl_->setBlend(p.blending_);
}

void RenderCommandEncoder::setDepthStencilState(const DepthStencilState& s) {
  if (!check(open_, "setDepthStencilState", "encoder is not open")) return;
  gl_->setDepth(glCompare(s.descriptor_.depthCompareFunction), s.descriptor_.depthWriteEnabled);
}

void RenderCommandEncoder::setCullMode(CullMode mode) {
  if (!check(open_, "setCullMode", "encoder is not open")) return;
  gl_->setCull(mode);
}

void RenderCommandEncoder::setVertexBuffer(const Buffer* buffer, size_t offset, int index) {
  const char* fn = "setVertexBuffer";
  if (!check(open_, fn, "encoder is not open")) return;
  if (!check(index >= 0 && index < maxBindings, fn, "index out of range")) return;
  // A null buffer unbinds the storage slot.
  if (!buffer) {
    gl_->bindStorage(index, 0, 0, 0, 0);
    return;
  }
  if (!check(offset < buffer->length(), fn, "offset beyond the buffer")) return;
  if (!check(offset % gl_->core->storageAlignment == 0, fn, "offset not aligned")) return;
  // Vertex buffers bind as shader storage at `index`, covering everything from the offset to the
  // end of the buffer.
  gl_->bindStorage(index, buffer->name_, buffer->serial_, offset, buffer->length() - offset);
}

void RenderCommandEncoder::setFragmentBuffer(const Buffer* buffer, size_t offset, int index) {
  const char* fn = "setFragmentBuffer";
  if (!check(open_, fn, "encoder is not open")) return;
  if (!check(index >= 0 && index < maxBindings, fn, "index out of range")) return;
  if (!buffer) {
    // Fragment slots sit at maxBindings + index, so their indices cannot collide with vertex
    // uniform slots.
    gl_->bindUniform(maxBindings + index, 0, 0, 0, 0);
    return;
  }
  if (!check(offset < buffer->length(), fn, "offset beyond the buffer")) return;
  if (!check(offset % gl_->core->uniformAlignment == 0, fn, "offset not aligned")) return;
  // The bound range is capped at maxBufferBlockLength.
  gl_->bindUniform(maxBindings + index, buffer->name_, buffer->serial_, offset,
                   std::min(buffer->length() - offset, maxBufferBlockLength));
}

void RenderCommandEncoder::setBytes(const char* fn, const void* bytes, size_t length, int index, int binding) {
  if (!check(open_, fn, "encoder is not open")) return;
  if (!check(index >= 0 && index < maxBindings, fn, "index out of range")) return;
  if (!check(bytes && length > 0 && length <= maxBytesLength, fn, "length must be 1 to 4096 bytes")) return;
  BytesRing& ring = gl_->bytes;
  // The bytes are copied into the context's ring buffer, so the caller's memory can be reused as
  // soon as this returns.
  const size_t offset = ring.allocate(length);
  std::memcpy(ring.mapped + offset, bytes, length);
  // The bound size is rounded up to 16 bytes; for example, 20 bytes bind 32.
  gl_->bindUniform(binding, ring.buffer, ring.serial, offset, (length + 15) / 16 * 16);
}

void RenderCommandEncoder::setVertexBytes(const void* bytes, size_t length, int index) {
  setBytes("setVertexBytes", bytes, length, index, index);
}

void RenderCommandEncoder::setFragmentBytes(const void* bytes, size_t length, int index) {
  setBytes("setFragmentBytes", bytes, length, index, maxBindings + index);
}

void RenderCommandEncoder::setFragmentTexture(const Texture* texture, int index, SamplerDescriptor sampler) {
  const char* fn = "setFragmentTexture";
  if (!check(open_, fn, "encoder is not open")) return;
  if (!check(index >= 0 && index < maxBindings, fn, "index out of range")) return;
  if (!texture) {
    gl_->bindTexture(index, 0, 0, 0);
    return;
  }
  if (!check(contains(texture->usage(), TextureUsage::shaderRead), fn, "texture lacks shaderRead usage")) return;
  // The sampler comes from the device's cache, which keeps one per combination of filter and
  // address mode.
  gl_->bindTexture(index, texture->name_, texture->serial_, gl_->core->sampler(sampler));
}

bool RenderCommandEncoder::readyToDraw(const char* function) {
  if (!check(open_, function, "encoder is not open")) return false;
  return check(pipeline_ != nullptr, function, "no render pipeline state set");
}

void RenderCommandEncoder::setScissorRect(Region r) {
  if (!check(open_, "setScissorRect", "encoder is not open")) return;
  // Row 0 is the top row in window coordinates too (the clip control flips clip space only).
  glEnable(GL_SCISSOR_TEST);
  // Clamps a negative origin by shrinking the size. Example: x = -5 with width 20 becomes x 0 with
  // width 15.
  glScissor(std::max(r.x, 0), std::max(r.y, 0), std::max(r.width + std::min(r.x, 0), 0),
            std::max(r.height + std::min(r.y, 0), 0));
}

void RenderCommandEncoder::drawPrimitives(PrimitiveType type, int vertexStart, int vertexCount, int instanceCount) {
  const char* fn = "drawPrimitives";
  if (!readyToDraw(fn)) return;
  if (!check(vertexStart >= 0 && vertexCount >= 0 && instanceCount >= 0, fn, "negative count")) return;
  // Counts are validated first, then empty draws are skipped.
  if (vertexCount == 0 || instanceCount == 0) return;
  glDrawArraysInstanced(glPrimitive(type), vertexStart, vertexCount, instanceCount);
}

void RenderCommandEncoder::drawIndexedPrimitives(PrimitiveType type, int indexCount, IndexType indexType,
                                                 const Buffer& indexBuffer, size_t indexBufferOffset,
                                                 int instanceCount) {
  const char* fn = "drawIndexedPrimitives";
  if (!readyToDraw(fn)) return;
  if (!check(indexCount >= 0 && instanceCount >= 0, fn, "negative count")) return;
  const size_t indexSize = indexType == IndexType::uint16 ? 2 : 4;
  // Example: uint16 indices need an even offset, and uint32 indices need a multiple of 4.
  if (!check(indexBufferOffset % indexSize == 0, fn, "index buffer offset not aligned")) return;
  // Example: 100 uint32 indices at offset 8 need at least 408 bytes.
  if (!check(indexBufferOffset + size_t(indexCount) * indexSize <= indexBuffer.length(), fn,
             "indices beyond the index buffer"))
    return;
  if (indexCount == 0 || instanceCount == 0) return;
  gl_->bindElementBuffer(indexBuffer.name_, indexBuffer.serial_);
  // With an element buffer bound, the "pointer" argument is the byte offset into that buffer.
  glDrawElementsInstanced(glPrimitive(type), indexCount, indexType == IndexType::uint16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                          reinterpret_cast<const void*>(indexBufferOffset), instanceCount);
}

} // namespace noctivar::gpu
