// The showcase reel: the chosen scenes one after another, each for a fixed time, cross-fading into
// the next (the last into the first), encoded as H.264 in an MP4 while it renders, with an optional
// JPEG poster of the first frame.
#pragma once

#include "app/BitmapImage.h"
#include "app/CommandLineTools.h"
#include "app/VideoWriter.h"
#include "engine/Scene.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace noctivar::app {

class VideoReel {
public:
  using Arguments = std::vector<std::string>;

  struct Options {
    std::filesystem::path output;
    PixelSize size{1280, 828};
    std::optional<std::vector<std::string>> ids; // in reel order; nothing: every scene
    double seconds = 3.5;
    int64_t fps = 30;
    int64_t bitrate = 3200000;
    std::optional<std::filesystem::path> poster;
    // One "⚠ --fps 1e9 is unusable; using 30" per value that fell back to its default.
    std::vector<std::string> warnings;
  };

  static constexpr uint64_t seed = 7;
  // What a reel can use: the frame rates of displays, the bit rate and frame size of H.264's largest
  // level (High profile, level 6.2: 800 Mbit/s, 139,264 macroblocks), an hour per scene and a day of video.
  static constexpr int64_t maxFps = 240;
  static constexpr int64_t maxBitrate = 800'000'000;
  // The encoder counts in kbit/s: below 1000 bit/s it is handed 0 and refuses to open.
  static constexpr int64_t minBitrate = 1000;
  static constexpr int64_t maxSide = 16384;
  static constexpr int64_t maxMacroblocks = 139264;
  static constexpr double maxSeconds = 3600;
  static constexpr double maxReelSeconds = 86400;

  // The reel's options when "--render-video" is followed by a path; nothing otherwise. Values that
  // do not parse, sides of 0 or less and bit rates of 0 or less take the defaults, with a warning.
  static std::optional<Options> options(const Arguments& args);
  // Why the options cannot make a reel of `sceneCount` scenes (odd or oversized sides, seconds or fps
  // out of range, a bit rate above the encoder's, less than one frame per scene, too long a reel), or
  // nothing when they can.
  static std::optional<std::string> refusal(const Options& options, size_t sceneCount = 1);

  // Frames per scene: seconds × fps, truncated. Fade: fps / 2 (integer division).
  static int64_t framesPerScene(double seconds, int64_t fps);
  static int64_t fadeLength(int64_t fps);
  // The mix of the next scene into frame f of a scene (0: the scene alone). With one scene, never.
  static float mix(int64_t f, int64_t framesPerScene, int64_t fade, size_t sceneCount);
  // out = (a × (256 − w) + b × w) >> 8 per byte, w = mix × 256 truncated; mix 0 copies a.
  static void blend(const uint8_t* a, const uint8_t* b, float mix, uint8_t* out, size_t length);

  // Renders frame f of a scene: the current scene into `a` and, when `next` is given, that scene
  // into `b`, both width × height BGRA. False when the GPU cannot make the frame.
  using FrameRenderer = std::function<bool(size_t current, std::optional<size_t> next, BitmapImage& a, BitmapImage& b)>;
  // Called once per frame with the scene index and the share of the reel done (0 to 1).
  using Progress = std::function<void(size_t scene, double done)>;

  // Drives the schedule: every frame rendered, blended and appended in order; the first frame's
  // `a` is handed to `onFirstFrame` (the poster). Returns the frame count; throws VideoWriteError
  // (also when the renderer fails).
  static int64_t record(size_t sceneCount, int64_t framesPerScene, int64_t fade, int width, int height,
                        const FrameRenderer& render, VideoSink& sink, const Progress& progress = {},
                        const std::function<void(const BitmapImage&)>& onFirstFrame = {});

  // Reports the share of the reel done to `err`: on a terminal one line rewritten in place, otherwise
  // a plain line each time another tenth is done (the ids name the scenes by index).
  static Progress progressReporter(std::ostream& err, bool terminal, std::vector<std::string> ids);

  // The whole mode over `catalogue`: validates (every warning to `err`, every refusal before any
  // work), renders and encodes into a temporary file beside the file the output names (through a
  // symbolic link, the file it finally names) and renames it over that file on success. Prints
  // "✔ PATH: K frames, S scenes" (status 0) or "✘ PATH: reason" (status 1) to `out`; an unknown id
  // is skipped with a warning on `err` (a reel with no scene left fails). What is at the output path
  // stays untouched unless the reel succeeded; a target that is no regular file is refused, and so
  // is an empty path for the video or the poster. A poster that cannot be written (no regular file,
  // the video's own path) is left out with a warning on `err`; it is written once the reel is whole,
  // so a reel that fails or is stopped leaves no poster. SIGTERM, SIGINT or SIGHUP while recording
  // removes the temporary file and ends the process with 128 + the signal.
  static int render(const Options& options, std::span<const engine::SceneType> catalogue, std::ostream& out,
                    std::ostream& err, bool errIsTerminal = false);

  // The mode's exit status when "--render-video PATH" is present; nothing otherwise.
  static std::optional<int> runRequested(const Arguments& args);

  // Encodes an opaque BGRA image as a JPEG at quality 82 (libjpeg-turbo). Throws std::runtime_error.
  static std::string encodeJPEG(const BitmapImage& image);
  // Writes a poster's bytes atomically, creating the folder. Throws std::filesystem::filesystem_error.
  static void writePoster(const std::string& jpeg, const std::filesystem::path& file);
};

} // namespace noctivar::app
