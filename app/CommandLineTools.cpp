#include "app/CommandLineTools.h"

#include "app/OffscreenRenderer.h"
#include "engine/SceneRegistry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <set>

namespace noctivar::app {

using engine::SceneSettings;
using engine::SettingSpec;
using engine::SettingValue;

namespace {

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// A whole decimal integer with an optional sign; nothing on anything else or on overflow.
template <class Int> std::optional<Int> parseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A whole floating-point number (decimal, exponent, hexadecimal, inf, nan); no surrounding space.
std::optional<double> parseDouble(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

} // namespace

bool CommandLineTools::hasOption(std::string_view name, const Arguments& args) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

std::optional<std::string> CommandLineTools::optionValue(std::string_view name, const Arguments& args) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

std::optional<PixelSize> CommandLineTools::sizeArgument(const Arguments& args) {
  auto value = optionValue("--size", args);
  if (!value) return std::nullopt;
  std::vector<int64_t> numbers;
  for (auto piece : splitDroppingEmpty(*value, 'x'))
    if (auto n = parseInteger<int64_t>(piece)) numbers.push_back(*n);
  if (numbers.size() != 2) return std::nullopt;
  return PixelSize{numbers[0], numbers[1]};
}

std::map<std::string, SettingValue> CommandLineTools::parseOverrides(std::string_view text,
                                                                     const std::vector<SettingSpec>& schema) {
  std::map<std::string, SettingValue> overrides;
  for (auto piece : splitDroppingEmpty(text, ',')) {
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == piece.size()) continue;
    std::string key(piece.substr(0, eq));
    std::string value(piece.substr(eq + 1));
    auto spec = std::find_if(schema.begin(), schema.end(), [&](const SettingSpec& s) { return s.key == key; });
    if (spec == schema.end()) continue;
    switch (spec->kind.kind) {
    case SettingSpec::Kind::Case::slider:
      if (auto n = parseDouble(value)) overrides.insert_or_assign(key, SettingValue::number(*n));
      break;
    case SettingSpec::Kind::Case::choice: overrides.insert_or_assign(key, SettingValue::choice(value)); break;
    case SettingSpec::Kind::Case::text: overrides.insert_or_assign(key, SettingValue::text(value)); break;
    case SettingSpec::Kind::Case::toggle: overrides.insert_or_assign(key, SettingValue::boolean(value == "true")); break;
    case SettingSpec::Kind::Case::color: break;
    }
  }
  return overrides;
}

int CommandLineTools::renderThumbnails(const Arguments& args, std::span<const engine::SceneType> catalogue,
                                       const Renderer& render, std::ostream& out) {
  std::filesystem::path folder = optionValue("--render-thumbnails", args).value_or("Thumbnails");
  PixelSize size = sizeArgument(args).value_or(PixelSize{1280, 720});

  std::optional<std::set<std::string, std::less<>>> only;
  if (auto value = optionValue("--only", args)) {
    only.emplace();
    for (auto id : splitDroppingEmpty(*value, ',')) only->emplace(id);
  }
  uint64_t seed = defaultSeed;
  if (auto value = optionValue("--seed", args))
    seed = parseInteger<uint64_t>(*value).value_or(defaultSeed);
  std::optional<double> warmup;
  if (auto value = optionValue("--warmup", args)) {
    // An infinite warm-up would never end: like any unusable value it means "the scene's own".
    if (auto w = parseDouble(*value); w && std::isfinite(*w)) warmup = w;
  }
  std::string suffix = optionValue("--suffix", args).value_or("");
  std::string overridesText = optionValue("--set", args).value_or("");

  bool failed = false;
  for (const auto& type : catalogue) {
    const auto& descriptor = type.descriptor();
    if (only && !only->contains(descriptor.id)) continue;

    // The file must land inside the folder: a separator in the id or the suffix would move it.
    std::string fileName = descriptor.id + suffix + ".png";
    if (fileName.find('/') != std::string::npos) {
      out << "✘ " << descriptor.id << ": refusing to write \"" << fileName
          << "\": a file name must not contain \"/\"" << std::endl;
      failed = true;
      continue;
    }
    std::filesystem::path file = folder / fileName;

    SceneSettings settings(descriptor.settings, parseOverrides(overridesText, descriptor.settings));
    auto image = render(type, settings, seed, size.width, size.height, 2.0, warmup);
    if (!image) {
      out << "✘ " << descriptor.id << ": render failed" << std::endl;
      failed = true;
      continue;
    }
    try {
      OffscreenRenderer::writePNG(*image, file);
      out << "✔ " << descriptor.id << " → " << file.string() << std::endl;
    } catch (const std::exception& e) {
      out << "✘ " << descriptor.id << ": " << e.what() << std::endl;
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

std::optional<int> CommandLineTools::run(const Arguments& args, std::span<const engine::SceneType> catalogue,
                                         const Renderer& render, std::ostream& out) {
  if (hasOption("--install-screensaver", args) || hasOption("--install-wallpaper", args) ||
      hasOption("--benchmark", args)) {
    // These modes are not part of this build yet; say so rather than pretend.
    std::cerr << "noctivar: this mode is not available in this build\n";
    printUsage(std::cerr);
    return 1;
  }
  if (hasOption("--render-thumbnails", args)) return renderThumbnails(args, catalogue, render, out);
  return std::nullopt;
}

std::optional<int> CommandLineTools::runRequested(const Arguments& args) {
  auto render = [](const engine::SceneType& type, const SceneSettings& settings, uint64_t seed, int64_t width,
                   int64_t height, double scale, std::optional<double> warmup) {
    return OffscreenRenderer::image(type, settings, seed, width, height, scale, warmup);
  };
  auto status = run(args, engine::SceneRegistry::all(), render, std::cout);
  std::cout.flush();
  return status;
}

void CommandLineTools::printUsage(std::ostream& out) {
  out << "usage: noctivar --render-thumbnails [DIR] [--size WxH] [--only id,...] [--seed N]\n"
         "                [--warmup SECONDS] [--suffix TEXT] [--set key=value,...]\n"
         "  Renders a PNG of every scene (or of the --only ones) into DIR (default \"Thumbnails\").\n";
}

} // namespace noctivar::app
