// H.264 (High profile) in an MP4 file through FFmpeg's libraries: BGRA frames in, converted to
// YUV 4:2:0 (BT.709, limited range, tagged in the stream) and encoded as they come, on a thread of
// the writer's own while the caller makes the next frame. An error of the encoder is thrown by the
// next append or by finish.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace noctivar::app {

class VideoWriteError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Where a reel's frames go.
class VideoSink {
public:
  virtual ~VideoSink() = default;
  // Appends one opaque BGRA frame (width × height, rows top first) shown at frameIndex / fps.
  // Throws VideoWriteError.
  virtual void append(const uint8_t* bgra, size_t bytesPerRow, int64_t frameIndex) = 0;
  // Flushes the encoder and completes the file. Throws VideoWriteError.
  virtual void finish() = 0;
};

class VideoWriter final : public VideoSink {
public:
  // Opens `file` (created or truncated) for a width × height video (even sides) at `fps` frames per
  // second and an average of `bitrate` bits per second. Throws VideoWriteError.
  VideoWriter(const std::filesystem::path& file, int width, int height, int fps, int64_t bitrate);
  ~VideoWriter() override;

  void append(const uint8_t* bgra, size_t bytesPerRow, int64_t frameIndex) override;
  void finish() override;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace noctivar::app
