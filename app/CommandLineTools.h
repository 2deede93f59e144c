// The app's command-line modes: each does one job, prints one line per result and ends the process.
//
// Options are whole arguments matched exactly, anywhere in the list; a value is the argument right
// after the first occurrence of its option. Unusable values fall back to the option's default
// without a message. Results go to standard output, "✔ " for success and "✘ " for failure; the exit
// status is 0 when everything succeeded and 1 otherwise.
#pragma once

#include "app/BitmapImage.h"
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

  // "--size" as WxH (lower-case x): both integers, not range-checked; nothing unless exactly two parse.
  static std::optional<PixelSize> sizeArgument(const Arguments& args);

  // "--set" text "k=v,k2=v2" against a schema: sliders take numbers, choices ids, texts text, toggles
  // "true" (anything else is false); unknown keys, colours and malformed pairs are ignored.
  static std::map<std::string, engine::SettingValue> parseOverrides(std::string_view text,
                                                                    const std::vector<engine::SettingSpec>& schema);

  // The mode that `args` ask for, run to its end over `catalogue` with `render`: its exit status;
  // nothing when no mode option is there. Install and benchmark modes come first, then thumbnails.
  static std::optional<int> run(const Arguments& args, std::span<const engine::SceneType> catalogue,
                                const Renderer& render, std::ostream& out);

  // Runs the requested mode over the whole catalogue with the off-screen renderer: its exit status,
  // or nothing when no mode is requested.
  static std::optional<int> runRequested(const Arguments& args);

  // "--render-thumbnails [DIR] [--size WxH] [--only ids] [--seed N] [--warmup S] [--suffix S] [--set k=v,...]"
  // over `catalogue`, in catalogue order; returns the exit status.
  static int renderThumbnails(const Arguments& args, std::span<const engine::SceneType> catalogue,
                              const Renderer& render, std::ostream& out);

  static void printUsage(std::ostream& out);
};

} // namespace noctivar::app
