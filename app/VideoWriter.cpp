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

#include <string>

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

} // namespace

struct VideoWriter::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scale = nullptr;
  int width = 0, height = 0;
  bool headerWritten = false;
  bool finished = false;

  ~Impl() {
    sws_freeContext(scale);
    av_packet_free(&packet);
    av_frame_free(&frame);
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
  m.frame = av_frame_alloc();
  m.packet = av_packet_alloc();
  if (!m.stream || !m.codec || !m.frame || !m.packet) throw VideoWriteError("out of memory");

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
  check(avcodec_open2(m.codec, encoder, nullptr), "the H.264 encoder did not open");
  check(avcodec_parameters_from_context(m.stream->codecpar, m.codec), "stream parameters");
  m.stream->time_base = m.codec->time_base;

  m.frame->format = AV_PIX_FMT_YUV420P;
  m.frame->color_primaries = m.codec->color_primaries;
  m.frame->color_trc = m.codec->color_trc;
  m.frame->colorspace = m.codec->colorspace;
  m.frame->color_range = m.codec->color_range;
  m.frame->width = width;
  m.frame->height = height;
  check(av_frame_get_buffer(m.frame, 0), "frame buffer");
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
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::append(const uint8_t* bgra, size_t bytesPerRow, int64_t frameIndex) {
  auto& m = *impl_;
  if (m.finished) throw VideoWriteError("the video is already finished");
  check(av_frame_make_writable(m.frame), "frame buffer");
  const uint8_t* source[1] = {bgra};
  const int stride[1] = {static_cast<int>(bytesPerRow)};
  sws_scale(m.scale, source, stride, 0, m.height, m.frame->data, m.frame->linesize);
  m.frame->pts = frameIndex;
  m.encode(m.frame);
}

void VideoWriter::finish() {
  auto& m = *impl_;
  if (m.finished) return;
  m.finished = true;
  m.encode(nullptr);
  check(av_write_trailer(m.format), "writing the MP4 index failed");
  check(avio_closep(&m.format->pb), "closing the file failed");
}

} // namespace noctivar::app
