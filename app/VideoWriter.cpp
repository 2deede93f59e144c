#include "app/VideoWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace noctivar::app {

namespace {

std::string describe(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

void check(int result, const char* what) {
  if (result < 0) throw VideoWriteError(std::string(what) + ": " + describe(result));
}

// Frames the encoder looks ahead for its rate control.
constexpr int lookahead = 10;

} // namespace

struct VideoWriter::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  // One frame filled by the caller while the other is encoded.
  AVFrame* frames[2] = {nullptr, nullptr};
  int nextFrame = 0;
  AVPacket* packet = nullptr;
  SwsContext* scale = nullptr;
  int width = 0, height = 0;
  bool headerWritten = false;
  bool finished = false;

  // The encoding thread: frames queued by append (null: flush and stop), the first error it met.
  std::thread encoder;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<AVFrame*> queue;
  bool busy = false, stopped = false;
  std::optional<std::string> error;

  ~Impl() {
    stopEncoder();
    sws_freeContext(scale);
    av_packet_free(&packet);
    for (AVFrame*& f : frames) av_frame_free(&f);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // Sends `input` (null: flush) and writes every packet the encoder has ready.
  void encode(AVFrame* input) {
    check(avcodec_send_frame(codec, input), "encoding a frame failed");
    for (;;) {
      int result = avcodec_receive_packet(codec, packet);
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
      check(result, "encoding a frame failed");
      // Each frame lasts 1/fps; without it the file's edit list would cut the last frame.
      packet->duration = 1;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      result = av_interleaved_write_frame(format, packet); // takes the packet's data
      check(result, "writing a frame failed");
    }
  }

  void encodeQueued() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !queue.empty(); });
      AVFrame* input = queue.front();
      queue.pop_front();
      if (!error) {
        busy = true;
        lock.unlock();
        std::optional<std::string> failure;
        try {
          encode(input);
        } catch (const std::exception& e) {
          failure = e.what();
        }
        lock.lock();
        busy = false;
        if (failure) error = failure;
      }
      changed.notify_all();
      if (!input) return;
    }
  }

  // Waits until at most one frame is queued or being encoded: the other one is free to fill.
  void waitForFreeFrame(std::unique_lock<std::mutex>& lock) {
    changed.wait(lock, [&] { return queue.size() + (busy ? 1 : 0) <= 1; });
  }

  // Encodes what is queued and flushes the encoder, unless `abandon` (or an error) says to skip it.
  void stopEncoder(bool abandon = true) {
    if (!encoder.joinable()) return;
    {
      std::lock_guard lock(mutex);
      if (abandon && !error) error = "the video was abandoned";
      if (!stopped) queue.push_back(nullptr);
      stopped = true;
    }
    changed.notify_all();
    encoder.join();
  }
};

VideoWriter::VideoWriter(const std::filesystem::path& file, int width, int height, int fps, int64_t bitrate)
    : impl_(std::make_unique<Impl>()) {
  if (width <= 0 || height <= 0 || width % 2 || height % 2)
    throw VideoWriteError("the video's sides must be even and positive");
  auto& m = *impl_;
  m.width = width;
  m.height = height;
  av_log_set_level(AV_LOG_ERROR); // the encoder's chatter is not the mode's output
  check(avformat_alloc_output_context2(&m.format, nullptr, "mp4", file.c_str()), "no MP4 writer");
  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  if (!encoder) throw VideoWriteError("no H.264 encoder (libx264) in this FFmpeg");
  m.stream = avformat_new_stream(m.format, nullptr);
  m.codec = avcodec_alloc_context3(encoder);
  m.frames[0] = av_frame_alloc();
  m.frames[1] = av_frame_alloc();
  m.packet = av_packet_alloc();
  if (!m.stream || !m.codec || !m.frames[0] || !m.frames[1] || !m.packet) throw VideoWriteError("out of memory");

  m.codec->width = width;
  m.codec->height = height;
  m.codec->pix_fmt = AV_PIX_FMT_YUV420P;
  m.codec->time_base = AVRational{1, fps};
  m.codec->framerate = AVRational{fps, 1};
  m.codec->bit_rate = bitrate;
  m.codec->gop_size = fps * 2;
  // BT.709 in limited range at every size, converted with that matrix and said so in the stream, so
  // that players neither guess nor shift the colours.
  m.codec->color_primaries = AVCOL_PRI_BT709;
  m.codec->color_trc = AVCOL_TRC_BT709;
  m.codec->colorspace = AVCOL_SPC_BT709;
  m.codec->color_range = AVCOL_RANGE_MPEG;
  if (m.format->oformat->flags & AVFMT_GLOBALHEADER) m.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(m.codec->priv_data, "profile", "high", 0);
  // The encoder's own defaults follow the machine: a frame thread per two-thirds of a core, each with
  // frames in flight, and 40 frames of look-ahead held whole (about 3.7 MB each at 1280x828), which
  // made it most of a reel's memory (250 MB on two cores, more on eight). Two frame threads (one
  // alone could not keep up with the renders) and 10 frames of look-ahead hold it near 100 MB at the
  // same bit rate, and the stream no longer depends on how many cores the machine has.
  m.codec->thread_count = 2;
  av_opt_set_int(m.codec->priv_data, "rc-lookahead", lookahead, 0);
  check(avcodec_open2(m.codec, encoder, nullptr), "the H.264 encoder did not open");
  check(avcodec_parameters_from_context(m.stream->codecpar, m.codec), "stream parameters");
  m.stream->time_base = m.codec->time_base;

  for (AVFrame* frame : m.frames) {
    frame->format = AV_PIX_FMT_YUV420P;
    frame->color_primaries = m.codec->color_primaries;
    frame->color_trc = m.codec->color_trc;
    frame->colorspace = m.codec->colorspace;
    frame->color_range = m.codec->color_range;
    frame->width = width;
    frame->height = height;
    check(av_frame_get_buffer(frame, 0), "frame buffer");
  }
  m.scale = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                           nullptr, nullptr);
  if (!m.scale) throw VideoWriteError("no BGRA to YUV 4:2:0 conversion");
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Source: full-range RGB; destination: the BT.709 matrix into limited range (16 to 235).
  if (sws_setColorspaceDetails(m.scale, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0)
    throw VideoWriteError("no BT.709 conversion");

  check(avio_open(&m.format->pb, file.c_str(), AVIO_FLAG_WRITE), "cannot open the output file");
  check(avformat_write_header(m.format, nullptr), "writing the MP4 header failed");
  m.headerWritten = true;
  m.encoder = std::thread([&m] { m.encodeQueued(); });
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::append(const uint8_t* bgra, size_t bytesPerRow, int64_t frameIndex) {
  auto& m = *impl_;
  if (m.finished) throw VideoWriteError("the video is already finished");
  AVFrame* frame = m.frames[m.nextFrame];
  {
    // The frame filled now must be neither queued nor being encoded.
    std::unique_lock lock(m.mutex);
    m.waitForFreeFrame(lock);
    if (m.error) throw VideoWriteError(*m.error);
  }
  check(av_frame_make_writable(frame), "frame buffer");
  const uint8_t* source[1] = {bgra};
  const int stride[1] = {static_cast<int>(bytesPerRow)};
  sws_scale(m.scale, source, stride, 0, m.height, frame->data, frame->linesize);
  frame->pts = frameIndex;
  {
    std::lock_guard lock(m.mutex);
    m.queue.push_back(frame);
  }
  m.changed.notify_all();
  m.nextFrame = 1 - m.nextFrame;
}

void VideoWriter::finish() {
  auto& m = *impl_;
  if (m.finished) return;
  m.finished = true;
  m.stopEncoder(false); // encodes what is queued, then flushes
  if (m.error) throw VideoWriteError(*m.error);
  check(av_write_trailer(m.format), "writing the MP4 index failed");
  check(avio_closep(&m.format->pb), "closing the file failed");
}

} // namespace noctivar::app
