#include "app/VideoReel.h"

#include "app/QuitSignals.h"

#include "engine/MetalSupport.h"
#include "engine/SceneDriver.h"
#include "engine/SceneRegistry.h"
#include "engine/ScenePass.h"
#include "engine/gpu/Gpu.h"
#include "platform/fs/AtomicFile.h"
#include "platform/log/Quote.h"
#include "scenes/Catalogue.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <utility>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <zlib.h>

namespace noctivar::app {
namespace fs = std::filesystem;

std::optional<VideoReel::Options> VideoReel::options(const Arguments& args) {
  auto output = CommandLineTools::optionValue("--render-video", args);
  if (!output) return std::nullopt;
  Options o;
  o.output = *output;
  o.warnings = CommandLineTools::argumentWarnings(args);
  auto warn = [&](const char* option, std::string replacement) {
    o.warnings.push_back(
        CommandLineTools::unusable(option, *CommandLineTools::optionValue(option, args), replacement));
  };
  if (CommandLineTools::optionValue("--size", args)) {
    if (auto size = CommandLineTools::sizeArgument(args); size && size->width > 0 && size->height > 0) o.size = *size;
    else warn("--size", "1280x828");
  }
  if (auto only = CommandLineTools::optionValue("--only", args)) {
    o.ids.emplace();
    size_t start = 0;
    while (start <= only->size()) {
      size_t end = only->find(',', start);
      if (end == std::string::npos) end = only->size();
      if (end > start) o.ids->push_back(only->substr(start, end - start));
      start = end + 1;
    }
  }
  // A value that parses but is out of range is refused (refusal), not replaced.
  if (CommandLineTools::optionValue("--seconds", args)) {
    if (auto seconds = CommandLineTools::numberOption("--seconds", args)) o.seconds = *seconds;
    else warn("--seconds", "3.5");
  }
  if (CommandLineTools::optionValue("--fps", args)) {
    if (auto fps = CommandLineTools::integerOption("--fps", args)) o.fps = *fps;
    else warn("--fps", "30");
  }
  if (CommandLineTools::optionValue("--bitrate", args)) {
    if (auto bitrate = CommandLineTools::integerOption("--bitrate", args); bitrate && *bitrate > 0) o.bitrate = *bitrate;
    else warn("--bitrate", "3200000");
  }
  if (auto poster = CommandLineTools::optionValue("--poster", args)) o.poster = fs::path(*poster);
  return o;
}

std::optional<std::string> VideoReel::refusal(const Options& o, size_t sceneCount) {
  const int64_t width = o.size.width, height = o.size.height;
  if (width <= 0 || height <= 0) return "the sides must be positive";
  if (width > maxSide || height > maxSide || ((width + 15) / 16) * ((height + 15) / 16) > maxMacroblocks)
    return "the size " + std::to_string(width) + "x" + std::to_string(height) + " is larger than H.264 allows";
  if (width % 2 || height % 2)
    return "the sides must be even for H.264 in 4:2:0, not " + std::to_string(width) + "x" + std::to_string(height);
  if (!std::isfinite(o.seconds) || o.seconds <= 0 || o.seconds > maxSeconds)
    return "--seconds must be a number above 0 and at most " + std::to_string(static_cast<int>(maxSeconds));
  if (o.fps <= 0 || o.fps > maxFps) return "--fps must be an integer from 1 to " + std::to_string(maxFps);
  if (o.bitrate < minBitrate || o.bitrate > maxBitrate)
    return "--bitrate must be an integer from " + std::to_string(minBitrate) + " to " + std::to_string(maxBitrate);
  if (o.seconds * static_cast<double>(o.fps) < 1) return "less than one frame per scene";
  if (static_cast<double>(sceneCount) * o.seconds > maxReelSeconds) return "the reel would last more than a day";
  return std::nullopt;
}

int64_t VideoReel::framesPerScene(double seconds, int64_t fps) {
  return static_cast<int64_t>(seconds * static_cast<double>(fps));
}

int64_t VideoReel::fadeLength(int64_t fps) { return fps / 2; }

float VideoReel::mix(int64_t f, int64_t framesPerScene, int64_t fade, size_t sceneCount) {
  if (sceneCount <= 1 || fade <= 0 || f < framesPerScene - fade) return 0;
  return static_cast<float>(f - (framesPerScene - fade) + 1) / static_cast<float>(fade);
}

void VideoReel::blend(const uint8_t* a, const uint8_t* b, float mix, uint8_t* out, size_t length) {
  if (!(mix > 0)) {
    std::memcpy(out, a, length);
    return;
  }
  const auto wB = static_cast<uint16_t>(mix * 256.0f);
  const auto wA = static_cast<uint16_t>(256 - wB);
  for (size_t i = 0; i < length; ++i)
    out[i] = static_cast<uint8_t>(static_cast<uint16_t>(a[i] * wA + b[i] * wB) >> 8);
}

int64_t VideoReel::record(size_t sceneCount, int64_t framesPerScene, int64_t fade, int width, int height,
                          const FrameRenderer& render, VideoSink& sink, const Progress& progress,
                          const std::function<void(const BitmapImage&)>& onFirstFrame) {
  const size_t length = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  BitmapImage a{width, height, std::vector<uint8_t>(length)};
  BitmapImage b{width, height, std::vector<uint8_t>(length)};
  const double total = static_cast<double>(sceneCount) * static_cast<double>(framesPerScene);
  int64_t k = 0;
  for (size_t s = 0; s < sceneCount; ++s) {
    for (int64_t f = 0; f < framesPerScene; ++f) {
      float m = mix(f, framesPerScene, fade, sceneCount);
      std::optional<size_t> next;
      if (m > 0) next = (s + 1) % sceneCount;
      if (!render(s, next, a, b)) throw VideoWriteError("the GPU could not render frame " + std::to_string(k));
      if (k == 0 && onFirstFrame) onFirstFrame(a);
      // Blended in place: a frame of one scene goes to the encoder as it was read back.
      if (m > 0) blend(a.bytes.data(), b.bytes.data(), m, a.bytes.data(), length);
      sink.append(a.bytes.data(), static_cast<size_t>(width) * 4, k);
      ++k;
      if (progress) progress(s, static_cast<double>(k) / total);
    }
  }
  return k;
}

namespace {

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1); }

// Encodes into `out` (malloc'd by libjpeg); false when libjpeg gives up. No C++ objects with
// destructors live between setjmp and longjmp.
bool encodeJpeg(const BitmapImage& image, unsigned char** out, unsigned long* size) {
  jpeg_compress_struct info{};
  JpegFailure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpegFailed;
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX; // the alpha byte is ignored
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 82, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<JSAMPLE*>(image.bytes.data() + static_cast<size_t>(info.next_scanline) *
                                                              static_cast<size_t>(image.bytesPerRow()));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

} // namespace

std::string VideoReel::encodeJPEG(const BitmapImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.width > 65500 || image.height > 65500 ||
      image.bytes.size() != static_cast<size_t>(image.bytesPerRow() * image.height))
    throw std::runtime_error("the image cannot be a JPEG");
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  bool encoded = encodeJpeg(image, &bytes, &size);
  std::string data = encoded ? std::string(reinterpret_cast<char*>(bytes), size) : std::string();
  std::free(bytes);
  if (!encoded) throw std::runtime_error("the JPEG could not be encoded");
  return data;
}

void VideoReel::writePoster(const std::string& jpeg, const fs::path& file) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  platform::writeFileAtomically(file, jpeg);
}

namespace {

// A temporary file beside `target` with an unpredictable name; removed on destruction unless kept.
struct TemporaryFile {
  fs::path path;
  bool keep = false;
  explicit TemporaryFile(const fs::path& target) {
    std::string pattern = ModeSignals::temporaryPattern(target);
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw VideoWriteError(std::string("cannot create a file beside it: ") + std::strerror(errno));
    ::fchmod(fd, 0644);
    ::close(fd);
    path = pattern;
  }
  ~TemporaryFile() {
    if (!keep) ::unlink(path.c_str());
  }
};

void syncFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

} // namespace

VideoReel::Progress VideoReel::progressReporter(std::ostream& err, bool terminal, std::vector<std::string> ids) {
  return [&err, terminal, ids = std::move(ids), lastPercent = -1, lastScene = SIZE_MAX,
          lastTenth = 0](size_t scene, double done) mutable {
    const int percent = static_cast<int>(done * 100);
    const std::string line = "recording " + ids.at(scene) + " (" + std::to_string(scene + 1) + "/" +
                             std::to_string(ids.size()) + ") " + std::to_string(percent) + "%";
    if (terminal) {
      if (percent == lastPercent && scene == lastScene) return;
      lastPercent = percent;
      lastScene = scene;
      err << "\r" << line << "\x1b[K" << std::flush;
      return;
    }
    // A log or a pipe gets whole lines, and only a few.
    const int tenth = static_cast<int>(done * 10);
    if (tenth <= lastTenth) return;
    lastTenth = tenth;
    err << line << std::endl;
  };
}

int VideoReel::render(const Options& o, std::span<const engine::SceneType> catalogue, std::ostream& out,
                      std::ostream& err, bool errIsTerminal) {
  const std::string label = platform::quoted(o.output.string());
  auto fail = [&](const std::string& reason) {
    out << "✘ " << label << ": " << reason << std::endl;
    return 1;
  };
  for (const auto& warning : o.warnings) err << warning << std::endl;
  // An empty path (an unset variable in a script) names no file: said before any work.
  for (const auto& [option, path] : {std::pair{"--render-video", std::optional(o.output)}, {"--poster", o.poster}})
    if (path && path->empty()) {
      out << "✘ " << option << " \"\": an empty path names no file" << std::endl;
      return 1;
    }

  std::vector<const engine::SceneType*> types;
  if (!o.ids)
    for (const auto& t : catalogue) types.push_back(&t);
  else {
    for (const auto& id : *o.ids)
      if (const auto* t = engine::SceneRegistry::type(catalogue, id)) types.push_back(t);
    // An unknown id is skipped, and the reel is made of the scenes that remain.
    for (const auto& line : CommandLineTools::unknownIdWarnings(*o.ids, catalogue)) err << line << std::endl;
  }
  if (types.empty()) return fail("no scene to record");
  if (auto reason = refusal(o, types.size())) return fail(*reason);
  if (auto reason = platform::nonRegularTarget(o.output)) return fail(*reason);
  // The reel goes where any other output of ours goes: through a symbolic link, not over it.
  fs::path file;
  try {
    file = platform::replacedFile(o.output);
  } catch (const fs::filesystem_error& e) {
    return fail(e.code().message());
  }
  // A poster never fails the reel: one that cannot be written is left out, with a warning.
  std::optional<fs::path> posterFile = o.poster;
  if (posterFile) {
    const std::string shown = platform::quoted(posterFile->string());
    std::optional<std::string> reason = platform::nonRegularTarget(*posterFile);
    std::error_code ec;
    auto resolved = [&](const fs::path& p) { return fs::weakly_canonical(fs::absolute(p, ec), ec); };
    if (!reason && resolved(*posterFile) == resolved(o.output)) reason = "is the video's own path";
    if (reason) {
      err << "⚠ the poster " << shown << " " << *reason << "; recording without a poster" << std::endl;
      posterFile.reset();
    }
  }

  ModeSignals::removeStaleTemporaries(file);
  if (posterFile) ModeSignals::removeStaleTemporaries(*posterFile);

  gpu::Device* device = engine::MetalSupport::device();
  auto queue = device ? device->makeCommandQueue() : nullptr;
  if (!queue) return fail("no GPU device");
  const int width = static_cast<int>(o.size.width), height = static_cast<int>(o.size.height);
  auto makeTarget = [&] {
    return device->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                .width = width,
                                .height = height,
                                .usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget});
  };
  std::unique_ptr<gpu::Texture> targetA, targetB;
  if (width <= device->maxTextureSize() && height <= device->maxTextureSize()) {
    targetA = makeTarget();
    targetB = makeTarget();
  }
  if (!targetA || !targetB) return fail("render targets not created");

  // A scene's driver is made when the reel first draws it (the fade into its segment, or the segment
  // itself) and dropped when its segment ends: holding all of them from the start cost hundreds of
  // megabytes. The first scene's frames that the last scene fades back into are the ones right after
  // its own: they are rendered when its segment ends and kept compressed until the closing fade,
  // instead of the whole scene, as long as they take less than four frames' worth of memory; past
  // that the scene is kept and renders the rest of the fade (it has advanced by the frames kept).
  const int64_t fade = fadeLength(o.fps);
  const int64_t perScene = framesPerScene(o.seconds, o.fps);
  int64_t closingFade = 0;
  for (int64_t f = 0; f < perScene; ++f)
    if (mix(f, perScene, fade, types.size()) > 0) ++closingFade;
  struct KeptFrame {
    std::vector<uint8_t> bytes;
    bool packed; // a zlib stream, else the frame itself
  };
  std::vector<KeptFrame> closingFrames;
  size_t closingShown = 0;
  std::vector<std::unique_ptr<engine::SceneDriver>> drivers(types.size());
  // However the reel ends, its scenes go before it returns, and so do the programs they linked.
  struct Release {
    std::vector<std::unique_ptr<engine::SceneDriver>>& drivers;
    gpu::Device* device;
    ~Release() {
      drivers.clear();
      device->releaseUnusedPrograms();
    }
  } release{drivers, device};
  std::vector<std::string> ids;
  for (const auto* type : types) ids.push_back(type->descriptor().id);
  auto driverFor = [&](size_t i) -> engine::SceneDriver& {
    if (!drivers[i]) {
      const auto& descriptor = types[i]->descriptor();
      drivers[i] = std::make_unique<engine::SceneDriver>(*types[i], device,
                                                         engine::SceneSettings(descriptor.settings, {}), seed);
      drivers[i]->resize(width, height, 2.0);
      for (int64_t n = CommandLineTools::warmupSteps(std::min(descriptor.thumbnailWarmup, 8.0), 30); n > 0; --n)
        drivers[i]->scene().update(1.0 / 30);
    }
    return *drivers[i];
  };

  const double dt = 1.0 / static_cast<double>(o.fps);
  auto encodePass = [&](engine::SceneDriver& driver, gpu::Texture& target, gpu::CommandBuffer& commandBuffer) {
    driver.resize(target.width(), target.height(), 2.0);
    driver.scene().update(dt * driver.playbackSpeed());
    auto pass = engine::scenePass(target);
    driver.scene().render(pass, commandBuffer);
  };
  const char* lineEnd = errIsTerminal ? "\n" : "";
  bool progressEnded = false;
  auto endProgress = [&] {
    if (!std::exchange(progressEnded, true)) err << lineEnd << std::flush;
  };
  const gpu::Region region{0, 0, width, height};
  // Runs what `encode` puts in one command buffer and waits for it.
  auto submit = [&](const auto& encode) {
    auto commandBuffer = queue->makeCommandBuffer();
    if (!commandBuffer) return false;
    encode(*commandBuffer);
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    if (commandBuffer->error()) {
      err << lineEnd << *commandBuffer->error() << std::endl;
      return false;
    }
    return true;
  };
  auto read = [&](gpu::Texture& target, BitmapImage& image) {
    return target.getBytes(image.bytes.data(), static_cast<size_t>(image.bytesPerRow()), region);
  };
  // Renders the next frame of `driver` alone into `target` and reads it into `image`.
  auto renderAlone = [&](engine::SceneDriver& driver, gpu::Texture& target, BitmapImage& image) {
    return submit([&](gpu::CommandBuffer& commands) { encodePass(driver, target, commands); }) && read(target, image);
  };
  // `scratch` is free here: the frame that starts segment s is not rendered yet.
  auto segmentStarted = [&](size_t s, BitmapImage& scratch) {
    if (s == 0) return true;
    if (s == 1 && closingFade > 0) {
      const size_t budget = 4 * scratch.bytes.size();
      size_t kept = 0;
      while (static_cast<int64_t>(closingFrames.size()) < closingFade && kept <= budget) {
        if (!renderAlone(*drivers[0], *targetA, scratch)) return false;
        uLongf size = ::compressBound(static_cast<uLong>(scratch.bytes.size()));
        KeptFrame frame{std::vector<uint8_t>(size), true};
        if (::compress2(frame.bytes.data(), &size, scratch.bytes.data(), static_cast<uLong>(scratch.bytes.size()),
                        Z_BEST_SPEED) == Z_OK) {
          frame.bytes.resize(size);
          frame.bytes.shrink_to_fit();
        } else {
          frame = {scratch.bytes, false};
        }
        kept += frame.bytes.size();
        closingFrames.push_back(std::move(frame));
      }
      if (static_cast<int64_t>(closingFrames.size()) < closingFade) return true; // the first scene stays
    }
    drivers[s - 1].reset();
    // The context keeps every program it linked, and the heap what the scene freed (the device sets
    // a high trim threshold): both would grow with every scene of the reel.
    device->releaseUnusedPrograms();
    ::malloc_trim(0);
    return true;
  };

  size_t currentScene = 0;
  auto renderFrame = [&](size_t current, std::optional<size_t> next, BitmapImage& a, BitmapImage& b) {
    if (current != currentScene) {
      if (!segmentStarted(current, a)) return false;
      currentScene = current;
    }
    if (next == size_t(0) && closingShown < closingFrames.size()) {
      if (!renderAlone(driverFor(current), *targetA, a)) return false;
      KeptFrame frame = std::move(closingFrames[closingShown++]);
      if (!frame.packed) {
        if (frame.bytes.size() != b.bytes.size()) return false;
        b.bytes.swap(frame.bytes);
        return true;
      }
      uLongf size = static_cast<uLongf>(b.bytes.size());
      return ::uncompress(b.bytes.data(), &size, frame.bytes.data(), static_cast<uLong>(frame.bytes.size())) == Z_OK &&
             size == b.bytes.size();
    }
    const bool drawn = submit([&](gpu::CommandBuffer& commands) {
      encodePass(driverFor(current), *targetA, commands);
      if (next) encodePass(driverFor(*next), *targetB, commands);
    });
    return drawn && read(*targetA, a) && (!next || read(*targetB, b));
  };
  // The poster is the first frame, but it is written only beside a whole reel: a reel that stops
  // (a quit, a failure) leaves no poster of itself, and an older poster at that path stays.
  std::optional<std::string> posterBytes;
  auto posterFailed = [&](const std::exception& e) { // a poster never fails the reel
    err << "⚠ the poster " << platform::quoted(posterFile->string()) << " not written: "
        << CommandLineTools::describe(e) << std::endl;
  };
  auto poster = [&](const BitmapImage& first) {
    if (!posterFile) return;
    try {
      posterBytes = encodeJPEG(first);
    } catch (const std::exception& e) {
      err << lineEnd;
      posterFailed(e);
      posterFile.reset();
    }
  };

  int64_t frames = 0;
  try {
    ModeSignals::RemoveOnQuit quit;
    // Made the way the thumbnails and the poster make theirs.
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    TemporaryFile temporary(file);
    quit.arm(temporary.path);
    {
      VideoWriter writer(temporary.path, width, height, static_cast<int>(o.fps), o.bitrate);
      frames = record(types.size(), perScene, fade, width, height, renderFrame,
                      writer, progressReporter(err, errIsTerminal, ids), poster);
      writer.finish();
    }
    syncFile(temporary.path);
    endProgress();
    // A quit waits until the reel and its poster are both in place.
    ModeSignals::DeferQuit finishing;
    fs::rename(temporary.path, file);
    temporary.keep = true;
    quit.disarm();
    if (posterFile && posterBytes) {
      try {
        writePoster(*posterBytes, *posterFile);
      } catch (const std::exception& e) {
        posterFailed(e);
      }
    }
  } catch (const VideoWriteError& e) {
    endProgress();
    return fail(e.what());
  } catch (const fs::filesystem_error& e) {
    endProgress();
    return fail(e.code().message());
  }
  out << "✔ " << label << ": " << frames << " frames, " << types.size() << " scenes" << std::endl;
  return 0;
}

std::optional<int> VideoReel::runRequested(const Arguments& args) {
  auto o = options(args);
  if (!o) return std::nullopt;
  int status = render(*o, noctivar::scenes::catalogue(), std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
  std::cout.flush();
  return status;
}

} // namespace noctivar::app
