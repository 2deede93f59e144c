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
    std::vector<std::string> ids; // in reel order; empty: every scene
    double seconds = 3.5;
    int64_t fps = 30;
    int64_t bitrate = 3200000;
    std::optional<std::filesystem::path> poster;
  };

  static constexpr uint64_t seed = 7;

  // The reel's options when "--render-video" is followed by a path; nothing otherwise. Values that
  // do not parse, sides of 0 or less and bit rates of 0 or less take the defaults.
  static std::optional<Options> options(const Arguments& args);
  // Why the options cannot make a video (odd sides, seconds or fps not positive and finite, too many
  // frames), or nothing when they can.
  static std::optional<std::string> refusal(const Options& options);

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

  // The whole mode over `catalogue`: validates, renders and encodes into a temporary file beside the
  // output and renames it there on success. Prints "✔ PATH: K frames, S scenes" (status 0) or
  // "✘ PATH: reason" (status 1) to `out`, progress to `err`. What is at the output path stays
  // untouched unless the reel succeeded; a folder there is refused.
  static int render(const Options& options, std::span<const engine::SceneType> catalogue, std::ostream& out,
                    std::ostream& err);

  // The mode's exit status when "--render-video PATH" is present; nothing otherwise.
  static std::optional<int> runRequested(const Arguments& args);

  // Encodes an opaque BGRA image as a JPEG at quality 82 (libjpeg-turbo) and writes it atomically,
  // creating the folder. Throws std::runtime_error.
  static void writeJPEG(const BitmapImage& image, const std::filesystem::path& file);
};

} // namespace noctivar::app
