// The app's command-line modes: each does one job, prints one line per result and ends the process.
//
// Options are whole arguments matched exactly, anywhere in the list; a value is the argument right
// after the first occurrence of its option. Unusable values fall back to the option's default, and
// standard error says so ("⚠ --frames -5 is unusable; using 600"); so does an argument that is no
// option and no option's value ("⚠ --sise is not an option; ignored") and a later occurrence of an
// option that takes a value ("⚠ --size 320x180 repeats --size 64x36; ignored"); standard output is
// unchanged. Results go to standard output, "✔ " for success and "✘ " for failure; the exit status
// is 0 when everything succeeded and 1 otherwise.
#pragma once

#include "app/BitmapImage.h"
#include "app/ScreensaverInstaller.h"
#include "engine/Scene.h"
#include "engine/SettingSpec.h"
#include "engine/SettingValue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace noctivar::app {

struct PixelSize {
  int64_t width = 0;
  int64_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

class CommandLineTools {
public:
  using Arguments = std::vector<std::string>;

  // Renders one image: scene type, settings, seed, pixel width and height, scale, warm-up.
  using Renderer = std::function<std::optional<BitmapImage>(const engine::SceneType&, const engine::SceneSettings&,
                                                            uint64_t, int64_t, int64_t, double,
                                                            std::optional<double>)>;

  static constexpr uint64_t defaultSeed = 96624215;

  static bool hasOption(std::string_view name, const Arguments& args);
  // The argument right after the first `name`; nothing when absent or last.
  static std::optional<std::string> optionValue(std::string_view name, const Arguments& args);

  // The option's value as a whole decimal integer / a floating-point number; nothing when absent,
  // last or not parseable.
  static std::optional<int64_t> integerOption(std::string_view name, const Arguments& args);
  static std::optional<double> numberOption(std::string_view name, const Arguments& args);

  // "--size" as WxH (lower-case x): both integers, not range-checked; nothing unless exactly two parse.
  static std::optional<PixelSize> sizeArgument(const Arguments& args);

  // Whether `args` ask for one of the modes here (install, benchmark, thumbnails).
  static bool modeRequested(const Arguments& args);

  // Whether `argument` is an option of the app (of any of its modes, the reel's too) and whether
  // it takes the argument after it as its value; nothing when it is no option.
  static std::optional<bool> takesValue(std::string_view argument);
  // For the arguments after the program's name (args[0]), in their order: "⚠ ARG is not an option;
  // ignored" once for each argument that is neither an option of the app nor an option's value (the
  // argument right after an option that takes one, whatever it looks like, as the option lookup
  // reads it); "⚠ OPTION VALUE repeats OPTION FIRST; ignored" for each later occurrence of an option
  // that takes a value (the lookup takes the first).
  static std::vector<std::string> argumentWarnings(const Arguments& args);
  // An argument as a line repeats it: quoted (platform::quoted), and within "" where its edges would
  // not be seen (empty, or beginning or ending with a space).
  static std::string shown(std::string_view argument);
  // What went wrong, in the words of a line: "PATH: reason" for a file-system error (the path it
  // names, quoted, and its code's message), else the error's own text, quoted.
  static std::string describe(const std::exception& error);

  // "⚠ <option> <value> is unusable; using <replacement>", the value shown().
  static std::string unusable(std::string_view option, std::string_view value, std::string_view replacement);
  // The warnings for the values of the mode that `args` ask for that fall back to their defaults or
  // are ignored (each "--set" piece that no scene of `catalogue` to be rendered can take, an "--only"
  // that names nothing, each unknown id in it).
  static std::vector<std::string> warnings(const Arguments& args, std::span<const engine::SceneType> catalogue = {});
  // "⚠ --only ID names no scene; skipped" once for each id of `ids` that no scene of `catalogue` has.
  static std::vector<std::string> unknownIdWarnings(const std::vector<std::string>& ids,
                                                    std::span<const engine::SceneType> catalogue);
  // One "⚠ --set PIECE is unusable: why" per piece of the "--set" text that no scene of `scenes`
  // takes: not key=value, a key no scene has, a number that does not parse, a colour.
  static std::vector<std::string> overrideWarnings(std::string_view text, std::span<const engine::SceneType> scenes);

  // Why a render target of `size` cannot be made (a side below 1, or beyond `maxSide` when known);
  // nothing when it can.
  static std::optional<std::string> sizeRefusal(PixelSize size, std::optional<int64_t> maxSide);

  // "--set" text "k=v,k2=v2" against a schema: sliders take numbers, choices ids, texts text, toggles
  // "true" (anything else is false); unknown keys, colours and malformed pairs are ignored.
  static std::map<std::string, engine::SettingValue> parseOverrides(std::string_view text,
                                                                    const std::vector<engine::SettingSpec>& schema);

  // The modes, each run to its end; the dispatcher hands them their parsed options.
  struct Modes {
    std::function<int(ScreensaverInstaller::Target)> install;
    std::function<int(int64_t width, int64_t height, int64_t frames)> benchmark;
    std::function<int(const Arguments&)> thumbnails;
  };

  // The mode that `args` ask for, run to its end: its exit status; nothing when no mode option is
  // there. Install comes first, then the benchmark, then thumbnails.
  static std::optional<int> run(const Arguments& args, const Modes& modes);

  // "--install-wallpaper": both with "--install-screensaver", else wallpaper; otherwise both with
  // "--with-wallpaper", else screensaver.
  static ScreensaverInstaller::Target installTarget(const Arguments& args);
  // Runs the install on a thread of its own while the calling thread serves a main loop, prints
  // "✔ NOCTIVAR set as <word>" (status 0) or "✘ <error>" (status 1).
  static int install(ScreensaverInstaller::Target target, const ScreensaverInstaller& installer, std::ostream& out);

  // "--size" (default 3440x1440; sides of 0 or less are unusable) and "--frames" (default 600; a
  // negative count is unusable).
  static PixelSize benchmarkSize(const Arguments& args);
  static int64_t benchmarkFrames(const Arguments& args);
  // Times every scene of `catalogue`, each after its warm-up and one untimed frame: a header line
  // (the GPU's name, size, frames), then per scene
  // "<id padded to 10> GPU avg …, p95 … (≈N% of a 60 fps frame) | CPU avg …, p95 …". With 0 frames
  // nothing is drawn and every row reads 0. A negative count or a size beyond the GPU's largest
  // texture is refused with one line before any work.
  // Without a GPU device it prints "no Metal device" and fails; a scene whose target cannot be made
  // prints "✘ <id>: texture not created" and fails. Status 0 when every scene was timed. Once `out`
  // has failed (a write to it did), no further scene is timed and the status is 1.
  static int benchmark(int64_t width, int64_t height, int64_t frames, std::span<const engine::SceneType> catalogue,
                       std::ostream& out);
  // "avg %.2f ms, p95 %.2f ms" of durations in seconds (0 for none); p95 is the element at
  // Int((count - 1) × 0.95) of the sorted list.
  static std::string ms(std::vector<double> seconds);
  // Warm-up steps of 1/60 s for a warm-up in seconds: 0 for a negative, non-finite or huge one.
  static int64_t warmupSteps(double seconds, double stepsPerSecond);

  // Runs the requested mode over the whole catalogue with the off-screen renderer: its exit status,
  // or nothing when no mode is requested.
  static std::optional<int> runRequested(const Arguments& args);

  // "--render-thumbnails [DIR] [--size WxH] [--only ids] [--seed N] [--warmup S] [--suffix S] [--set k=v,...]"
  // over `catalogue`, in catalogue order; returns the exit status. An unknown id in "--only" is
  // skipped (warnings() says so); an "--only" that names no scene renders nothing and succeeds. The
  // folder is whatever follows "--render-thumbnails", an option's name too. An empty folder, a size
  // outside 1..maxSide and a suffix with control or bidi characters or a "/" are refused before any
  // work, and so is a folder that cannot be made or written into (found by making it and a file in
  // it); a file that exists and is no regular file is refused before its scene is rendered.
  // A line repeats an option's value as shown() does, a path as platform::quoted does.
  static int renderThumbnails(const Arguments& args, std::span<const engine::SceneType> catalogue,
                              const Renderer& render, std::ostream& out,
                              std::optional<int64_t> maxSide = std::nullopt);

};

} // namespace noctivar::app
