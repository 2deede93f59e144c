/*
 * Parses and checks the command-line modes (installing the screensaver or wallpaper, timing each
 * scene on the GPU, rendering scene thumbnails to PNG files) and runs the one asked for.
 * runRequested is the entry: it returns nothing when no mode option is present, otherwise writes
 * argument and value warnings to standard error, then run dispatches through a Modes table of
 * callbacks, so renderThumbnails, benchmark and install take their renderer, stream and installer
 * as parameters. Options are read by their first occurrence through optionValue. Results and
 * refusals go to the given stream as one ✔ or ✘ line each, and the exit status is 1 when anything
 * failed.
 */
#include "app/CommandLineTools.h"

#include "app/MainLoop.h"
#include "app/QuitSignals.h"
#include "app/OffscreenRenderer.h"
#include "engine/MetalSupport.h"
#include "engine/SceneDriver.h"
#include "engine/SceneRegistry.h"
#include "engine/gpu/Gpu.h"
#include "engine/ScenePass.h"
#include "platform/fs/AtomicFile.h"
#include "platform/log/Quote.h"
#include "platform/text/Numbers.h"
#include "scenes/Catalogue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <set>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace noctivar::app {

using engine::SceneSettings;
using engine::SettingSpec;
using engine::SettingValue;

namespace {

// Splits at every separator and keeps only non-empty pieces: "a,,b," gives "a" and "b", and an
// empty text gives no piece, so a stray or doubled separator never yields an empty id or key.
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
  // One leading "+" is dropped so "+5" parses like "5"; a second one ("++5") is refused, while a
  // "-" is left to from_chars, which accepts it only for a signed type, so "-1" is no seed.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Trailing text fails the whole parse, so "12px" gives nothing rather than 12; overflow fails
  // through the error code.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A whole floating-point number (decimal, exponent, hexadecimal, inf, nan); no surrounding space.
std::optional<double> parseDouble(const std::string& text) {
  // A leading space is refused before parseDecimal sees the text, so " 1.5" is unusable rather
  // than 1.5.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  return platform::parseDecimal(text);
}

// A "--set" piece split at its first "=": key and value, or nothing when either is empty.
std::optional<std::pair<std::string, std::string>> keyAndValue(std::string_view piece) {
  size_t eq = piece.find('=');
  // Refused when there is no "=", when it comes first ("=3") or when it comes last ("speed=");
  // only the first "=" splits, so "a=b=c" gives key "a" and value "b=c".
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == piece.size()) return std::nullopt;
  return std::pair{std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1))};
}

// What a setting of that kind takes from the text; nothing when it takes nothing (a number that
// does not parse, any colour).
std::optional<SettingValue> overrideValue(const SettingSpec& spec, const std::string& value) {
  switch (spec.kind.kind) {
  case SettingSpec::Kind::Case::slider:
    if (auto n = parseDouble(value)) return SettingValue::number(*n);
    return std::nullopt;
  // Choice and text values are taken as written, with no check here against the setting's options.
  case SettingSpec::Kind::Case::choice: return SettingValue::choice(value);
  case SettingSpec::Kind::Case::text: return SettingValue::text(value);
  // Only the exact text "true" turns a toggle on; "True", "1" or "yes" give false rather than
  // nothing, so they raise no warning.
  case SettingSpec::Kind::Case::toggle: return SettingValue::boolean(value == "true");
  case SettingSpec::Kind::Case::color: return std::nullopt;
  }
  return std::nullopt;
}

const SettingSpec* findSetting(const std::vector<SettingSpec>& schema, const std::string& key) {
  // The first spec with the key wins; the pointer is valid only while `schema` lives.
  auto spec = std::find_if(schema.begin(), schema.end(), [&](const SettingSpec& s) { return s.key == key; });
  return spec == schema.end() ? nullptr : &*spec;
}

// Why no file can be written into `folder`: it cannot be made, or a file cannot be made in it
// ("PATH: reason"); nothing when one can. Found before any scene is rendered, so that a folder
// that takes nothing costs one line, not a render and a line per scene.
std::optional<std::string> unwritableFolder(const std::filesystem::path& folder) {
  try {
    // Makes the whole chain of folders; an existing folder is no error, and a failure is reported
    // through describe as "PATH: reason".
    std::filesystem::create_directories(folder);
  } catch (const std::filesystem::filesystem_error& e) {
    return CommandLineTools::describe(e);
  }
  // The probe is made and removed before a quit can end the process between the two.
  ModeSignals::DeferQuit probing;
  std::string probe = ModeSignals::temporaryPattern(folder / "probe");
  // mkstemp rewrites the pattern in place, so `probe` then names the file it made, which is closed
  // and unlinked straight away.
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return CommandLineTools::shown(folder.string()) + ": " + std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

} // namespace

// The warning shape shared by warnings: the option, its value through shown, then the replacement
// used in its place.
std::string CommandLineTools::unusable(std::string_view option, std::string_view value, std::string_view replacement) {
  return "⚠ " + std::string(option) + " " + shown(value) + " is unusable; using " + std::string(replacement);
}

std::vector<std::string> CommandLineTools::warnings(const Arguments& args, std::span<const engine::SceneType> catalogue) {
  std::vector<std::string> lines;
  // Warns only when the option is present with a value and that value is unusable; an absent
  // option, or one at the very end of the arguments, is silent.
  auto check = [&](const char* option, bool usable, const char* replacement) {
    if (auto value = optionValue(option, args); value && !usable)
      lines.push_back(unusable(option, *value, replacement));
  };
  // The install modes read no valued option, so nothing is checked for them; benchmark and
  // thumbnails are checked in the same precedence run uses.
  if (hasOption("--install-screensaver", args) || hasOption("--install-wallpaper", args)) return lines;
  auto size = sizeArgument(args);
  if (hasOption("--benchmark", args)) {
    // Both sides must be positive here, matching the fallback in benchmarkSize.
    check("--size", size && size->width > 0 && size->height > 0, "3440x1440");
    auto frames = integerOption("--frames", args);
    check("--frames", frames && *frames >= 0, "600");
  } else if (hasOption("--render-thumbnails", args)) {
    // Any two integers count as parsed here; a side below 1 or beyond the GPU's limit is refused
    // later by sizeRefusal in renderThumbnails rather than replaced.
    check("--size", size.has_value(), "1280x720");
    auto seed = optionValue("--seed", args);
    check("--seed", seed && parseInteger<uint64_t>(*seed), "96624215");
    auto warmup = numberOption("--warmup", args);
    check("--warmup", warmup && *warmup >= 0 && *warmup <= OffscreenRenderer::maxWarmupSeconds,
          "each scene's own warm-up");
    // Narrowed to the scenes --only keeps, so --set is checked only against settings of scenes
    // that will be rendered.
    std::vector<engine::SceneType> rendered(catalogue.begin(), catalogue.end());
    if (auto only = optionValue("--only", args)) {
      auto ids = splitDroppingEmpty(*only, ',');
      // An --only that splits into no id (",," or "") selects no scene, so renderThumbnails
      // renders nothing.
      if (ids.empty()) lines.push_back("⚠ --only " + shown(*only) + " names no scene; nothing to render");
      auto unknown = unknownIdWarnings(std::vector<std::string>(ids.begin(), ids.end()), catalogue);
      lines.insert(lines.end(), unknown.begin(), unknown.end());
      std::erase_if(rendered, [&](const engine::SceneType& t) {
        return std::find(ids.begin(), ids.end(), t.descriptor().id) == ids.end();
      });
    }
    if (auto set = optionValue("--set", args)) {
      auto more = overrideWarnings(*set, rendered);
      lines.insert(lines.end(), more.begin(), more.end());
    }
  }
  return lines;
}

std::vector<std::string> CommandLineTools::unknownIdWarnings(const std::vector<std::string>& ids,
                                                             std::span<const engine::SceneType> catalogue) {
  std::vector<std::string> lines;
  // Each unknown id is reported once however often it repeats; the views point into `ids`, which
  // outlives the set.
  std::set<std::string_view> said;
  for (const auto& id : ids)
    if (!engine::SceneRegistry::type(catalogue, id) && said.insert(id).second)
      lines.push_back("⚠ --only " + shown(id) + " names no scene; skipped");
  return lines;
}

std::optional<bool> CommandLineTools::takesValue(std::string_view argument) {
  // Every option the modes read, paired with whether the next argument is its value; anything not
  // listed counts as unknown in argumentWarnings.
  static constexpr std::pair<std::string_view, bool> options[] = {
      {"--install-screensaver", false}, {"--install-wallpaper", false}, {"--with-wallpaper", false},
      {"--benchmark", false},           {"--size", true},               {"--frames", true},
      {"--render-thumbnails", true},    {"--only", true},               {"--seed", true},
      {"--warmup", true},               {"--suffix", true},             {"--set", true},
      {"--render-video", true},         {"--seconds", true},            {"--fps", true},
      {"--bitrate", true},              {"--poster", true}};
  for (const auto& [name, value] : options)
    if (name == argument) return value;
  return std::nullopt;
}

std::vector<std::string> CommandLineTools::argumentWarnings(const Arguments& args) {
  std::vector<std::string> lines;
  std::set<std::string_view> said;
  // The first argument is never checked, and the value skip below only applies from the third
  // argument on.
  for (size_t i = 1; i < args.size(); ++i) {
    // An option's value is whatever follows it, even where the option is itself another's value
    // ("--render-thumbnails --size 64x36": the folder "--size", and the size 64x36).
    if (i > 1 && takesValue(args[i - 1]).value_or(false)) continue;
    const std::optional<bool> option = takesValue(args[i]);
    if (!option) {
      // An unknown argument is reported once, however many times it appears.
      if (said.insert(args[i]).second) lines.push_back("⚠ " + shown(args[i]) + " is not an option; ignored");
      continue;
    }
    // The lookup reads an option's first occurrence: a later one, and its value, change nothing.
    const auto first = std::find(args.begin() + 1, args.begin() + static_cast<std::ptrdiff_t>(i), args[i]);
    // A repeated flag ("--benchmark --benchmark") passes silently; only a valued option repeated
    // after its first occurrence is reported.
    if (!*option || first == args.begin() + static_cast<std::ptrdiff_t>(i)) continue;
    std::string line = "⚠ " + args[i];
    if (i + 1 < args.size()) line.append(" ").append(shown(args[i + 1])); // not " " + ...: a false -Wrestrict at -O3
    // first + 1 is the value the first occurrence takes: "--frames 10 --frames 20" reports that
    // --frames 20 repeats --frames 10. It always exists, since the argument just before args[i] is
    // never a valued option here; a repeat at the very end is shown without a value.
    lines.push_back(line + " repeats " + args[i] + " " + shown(*(first + 1)) + "; ignored");
  }
  return lines;
}

std::string CommandLineTools::shown(std::string_view argument) {
  // Passed through platform::quoted; an empty argument, or one with a leading or trailing space,
  // is also wrapped in double quotes so the emptiness or blank edge shows in the message.
  if (!argument.empty() && argument.front() != ' ' && argument.back() != ' ') return platform::quoted(argument);
  return std::string("\"").append(platform::quoted(argument)).append("\"");
}

std::string CommandLineTools::describe(const std::exception& error) {
  // A filesystem error becomes "PATH: reason" from its error code's message, or the reason alone
  // when it names no path; any other exception is its quoted what().
  if (const auto* failure = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    const std::string reason = failure->code().message();
    return failure->path1().empty() ? reason : shown(failure->path1().string()) + ": " + reason;
  }
  return platform::quoted(error.what());
}

bool CommandLineTools::hasOption(std::string_view name, const Arguments& args) {
  // Any position counts, even where the text is another option's value.
  return std::find(args.begin(), args.end(), name) != args.end();
}

std::optional<std::string> CommandLineTools::optionValue(std::string_view name, const Arguments& args) {
  auto it = std::find(args.begin(), args.end(), name);
  // The value is the argument right after the first occurrence; an option given last has none.
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

std::optional<int64_t> CommandLineTools::integerOption(std::string_view name, const Arguments& args) {
  auto value = optionValue(name, args);
  return value ? parseInteger<int64_t>(*value) : std::nullopt;
}

std::optional<double> CommandLineTools::numberOption(std::string_view name, const Arguments& args) {
  auto value = optionValue(name, args);
  return value ? parseDouble(*value) : std::nullopt;
}

std::optional<PixelSize> CommandLineTools::sizeArgument(const Arguments& args) {
  auto value = optionValue("--size", args);
  if (!value) return std::nullopt;
  std::vector<int64_t> numbers;
  // Each piece between "x" separators that parses as an integer is kept: "64x36" gives 64 and 36,
  // and so does "64xx36" since empty pieces drop, while "64x36x2" or "64xabc" yield three or one
  // number and so no size.
  for (auto piece : splitDroppingEmpty(*value, 'x'))
    if (auto n = parseInteger<int64_t>(piece)) numbers.push_back(*n);
  if (numbers.size() != 2) return std::nullopt;
  // Zero and negative sides pass here; the callers judge them.
  return PixelSize{numbers[0], numbers[1]};
}

std::map<std::string, SettingValue> CommandLineTools::parseOverrides(std::string_view text,
                                                                     const std::vector<SettingSpec>& schema) {
  std::map<std::string, SettingValue> overrides;
  // Malformed pieces, keys the schema lacks and values the kind refuses are dropped silently here
  // (overrideWarnings reports them); a key given twice keeps its later value through
  // insert_or_assign.
  for (auto piece : splitDroppingEmpty(text, ',')) {
    auto pair = keyAndValue(piece);
    if (!pair) continue;
    const SettingSpec* spec = findSetting(schema, pair->first);
    if (!spec) continue;
    if (auto value = overrideValue(*spec, pair->second)) overrides.insert_or_assign(pair->first, *value);
  }
  return overrides;
}

std::vector<std::string> CommandLineTools::overrideWarnings(std::string_view text,
                                                            std::span<const engine::SceneType> scenes) {
  std::vector<std::string> lines;
  auto add = [&](std::string_view piece, const std::string& why) {
    std::string line = "⚠ --set " + shown(piece) + " is unusable: " + why;
    // An identical line is kept once, as when the same bad piece is repeated in the list.
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
  };
  for (auto piece : splitDroppingEmpty(text, ',')) {
    auto pair = keyAndValue(piece);
    if (!pair) {
      add(piece, "not key=value; ignored");
      continue;
    }
    const SettingSpec* known = nullptr;
    bool taken = false;
    // A key counts as usable when any scene accepts the value; `known` ends as the last scene's
    // spec with that key, which picks the message below.
    for (const auto& scene : scenes)
      if (const SettingSpec* spec = findSetting(scene.descriptor().settings, pair->first)) {
        known = spec;
        taken = taken || overrideValue(*spec, pair->second).has_value();
      }
    const std::string key = shown(pair->first);
    if (!known) add(piece, "no scene has the setting " + key + "; ignored");
    else if (taken) continue;
    else if (known->kind.kind == SettingSpec::Kind::Case::color) add(piece, key + " is a colour, which --set cannot change; ignored");
    else add(piece, key + " takes a number; using its default");
  }
  return lines;
}

std::optional<std::string> CommandLineTools::sizeRefusal(PixelSize size, std::optional<int64_t> maxSide) {
  // Both sides must be at least 1; the limit is checked only when one is known, so 20000x720
  // against a limit of 16384 is refused.
  if (size.width < 1 || size.height < 1) return "the sides must be at least 1 pixel";
  if (maxSide && (size.width > *maxSide || size.height > *maxSide))
    return "larger than the GPU's largest texture, " + std::to_string(*maxSide) + " pixels a side";
  return std::nullopt;
}

int CommandLineTools::renderThumbnails(const Arguments& args, std::span<const engine::SceneType> catalogue,
                                       const Renderer& render, std::ostream& out, std::optional<int64_t> maxSide) {
  // Defaults are the folder "Thumbnails" and 1280x720; a missing or unparseable --seed gives
  // defaultSeed.
  const std::string folderText = optionValue("--render-thumbnails", args).value_or("Thumbnails");
  std::filesystem::path folder = folderText;
  PixelSize size = sizeArgument(args).value_or(PixelSize{1280, 720});

  // Without --only every scene is rendered; with it, just the listed ids, so an --only that names
  // none renders none.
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
    // A warm-up that is negative, not finite or beyond a day of simulated time is unusable: like any
    // unusable value it means "the scene's own".
    if (auto w = parseDouble(*value); w && *w >= 0 && *w <= OffscreenRenderer::maxWarmupSeconds) warmup = w;
  }
  std::string suffix = optionValue("--suffix", args).value_or("");
  std::string overridesText = optionValue("--set", args).value_or("");

  // Refused before any work, one line each.
  if (folderText.empty()) {
    out << "✘ --render-thumbnails \"\": an empty path names no folder" << std::endl;
    return 1;
  }
  if (auto reason = sizeRefusal(size, maxSide)) {
    out << "✘ --size " << shown(*optionValue("--size", args)) << ": " << *reason << std::endl;
    return 1;
  }
  if (platform::holdsControlOrBidi(suffix)) {
    out << "✘ --suffix " << shown(suffix) << ": a file name must not hold control or bidi characters"
        << std::endl;
    return 1;
  }
  // Every file would leave the folder: refused before the folder is made.
  if (suffix.find('/') != std::string::npos) {
    out << "✘ --suffix " << shown(suffix) << ": a file name must not contain \"/\"" << std::endl;
    return 1;
  }

  // The folder is made and probed only when at least one scene would be rendered; otherwise
  // nothing is written and the run returns 0.
  const bool anyScene = std::any_of(catalogue.begin(), catalogue.end(), [&](const engine::SceneType& type) {
    return !only || only->contains(type.descriptor().id);
  });
  if (auto reason = anyScene ? unwritableFolder(folder) : std::nullopt) {
    out << "✘ " << *reason << std::endl;
    return 1;
  }

  bool failed = false;
  for (const auto& type : catalogue) {
    const auto& descriptor = type.descriptor();
    if (only && !only->contains(descriptor.id)) continue;
    const std::string id = platform::quoted(descriptor.id);

    // The file must land inside the folder: a separator in the id would move it.
    std::string fileName = descriptor.id + suffix + ".png";
    if (fileName.find('/') != std::string::npos) {
      out << "✘ " << id << ": refusing to write \"" << platform::quoted(fileName)
          << "\": a file name must not contain \"/\"" << std::endl;
      failed = true;
      continue;
    }
    std::filesystem::path file = folder / fileName;
    // Checked before rendering, so a target that cannot take a regular file costs no render.
    if (auto reason = platform::nonRegularTarget(file)) {
      out << "✘ " << id << ": " << platform::quoted(file.string()) << " " << *reason << std::endl;
      failed = true;
      continue;
    }

    // Each scene parses --set against its own schema, so a key that scene lacks is silently
    // ignored for it.
    SceneSettings settings(descriptor.settings, parseOverrides(overridesText, descriptor.settings));
    auto image = render(type, settings, seed, size.width, size.height, 2.0, warmup);
    // A failed render fails this scene only; the loop goes on and only the exit status records it.
    if (!image) {
      out << "✘ " << id << ": render failed" << std::endl;
      failed = true;
      continue;
    }
    try {
      // Called before DeferQuit, so a quit during this step is not held back.
      ModeSignals::removeStaleTemporaries(file);
      // A quit waits for the file to be whole or gone: no temporary file is left behind.
      ModeSignals::DeferQuit whileWriting;
      OffscreenRenderer::writePNG(*image, file);
      out << "✔ " << id << " → " << platform::quoted(file.string()) << std::endl;
    } catch (const std::exception& e) {
      // A write failure, from the filesystem or elsewhere, fails only this scene; the next one
      // still runs.
      out << "✘ " << id << ": " << describe(e) << std::endl;
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

bool CommandLineTools::modeRequested(const Arguments& args) {
  return hasOption("--install-screensaver", args) || hasOption("--install-wallpaper", args) ||
         hasOption("--benchmark", args) || hasOption("--render-thumbnails", args);
}

std::optional<int> CommandLineTools::run(const Arguments& args, const Modes& modes) {
  // Install takes precedence, then benchmark, then thumbnails: with several mode options given,
  // only the first of these runs.
  if (hasOption("--install-screensaver", args) || hasOption("--install-wallpaper", args))
    return modes.install(installTarget(args));
  if (hasOption("--benchmark", args)) {
    PixelSize size = benchmarkSize(args);
    return modes.benchmark(size.width, size.height, benchmarkFrames(args));
  }
  if (hasOption("--render-thumbnails", args)) return modes.thumbnails(args);
  return std::nullopt;
}

ScreensaverInstaller::Target CommandLineTools::installTarget(const Arguments& args) {
  using Target = ScreensaverInstaller::Target;
  // --install-wallpaper with --install-screensaver gives both, alone the wallpaper;
  // --install-screensaver gives both only together with --with-wallpaper.
  if (hasOption("--install-wallpaper", args))
    return hasOption("--install-screensaver", args) ? Target::both : Target::wallpaper;
  return hasOption("--with-wallpaper", args) ? Target::both : Target::screensaver;
}

int CommandLineTools::install(ScreensaverInstaller::Target target, const ScreensaverInstaller& installer,
                              std::ostream& out) {
  MainLoop loop;
  std::string line;
  // The kit blocks for its agent restart and check; the main thread keeps serving its loop meanwhile.
  std::thread task([&] {
    int status = 0;
    try {
      installer.install(target);
      line = "✔ NOCTIVAR set as " + std::string(ScreensaverInstaller::word(target));
    } catch (const std::filesystem::filesystem_error& e) {
      line = "✘ " + describe(e);
      status = 1;
    } catch (const std::exception& e) {
      line = std::string("✘ ") + e.what();
      status = 1;
    }
    // The status reaches the main thread by scheduling quit on the loop rather than calling it
    // from this thread; loop.run() then returns it.
    loop.schedule(0, [&loop, status] { loop.quit(status); });
  });
  int status = loop.run();
  // Joined before `line` is read, so the worker's write to it is complete.
  task.join();
  out << line << std::endl;
  return status;
}

PixelSize CommandLineTools::benchmarkSize(const Arguments& args) {
  auto size = sizeArgument(args);
  // Missing, unparseable or non-positive sides, such as "0x720", fall back to 3440x1440.
  if (!size || size->width <= 0 || size->height <= 0) return {3440, 1440};
  return *size;
}

int64_t CommandLineTools::benchmarkFrames(const Arguments& args) {
  auto value = optionValue("--frames", args);
  auto frames = value ? parseInteger<int64_t>(*value) : std::nullopt;
  // A negative or unparseable count gives 600; 0 is allowed and times no frame.
  return frames && *frames >= 0 ? *frames : 600;
}

std::string CommandLineTools::ms(std::vector<double> seconds) {
  double average = 0, p95 = 0;
  if (!seconds.empty()) {
    double sum = 0;
    for (double s : seconds) sum += s;
    // The average covers all samples in milliseconds; p95 is the sorted sample at index
    // floor((n−1)×0.95), so 569 of 600 samples or the only one of 1, and no samples give 0.00 for
    // both.
    average = sum / static_cast<double>(seconds.size()) * 1000;
    std::sort(seconds.begin(), seconds.end());
    p95 = seconds[static_cast<size_t>(static_cast<double>(seconds.size() - 1) * 0.95)] * 1000;
  }
  return "avg " + platform::formatFixed(average, 2) + " ms, p95 " + platform::formatFixed(p95, 2) + " ms";
}

int64_t CommandLineTools::warmupSteps(double seconds, double stepsPerSecond) {
  double steps = seconds * stepsPerSecond;
  // A warm-up beyond a day of steps is no warm-up a scene declares; it would never end.
  if (!std::isfinite(steps) || steps < 0 || steps > 86400.0 * stepsPerSecond) return 0;
  return static_cast<int64_t>(steps);
}

int CommandLineTools::benchmark(int64_t width, int64_t height, int64_t frames,
                                std::span<const engine::SceneType> catalogue, std::ostream& out) {
  if (frames < 0) {
    out << "✘ --frames " << frames << ": a count of frames cannot be negative" << std::endl;
    return 1;
  }
  gpu::Device* device = engine::MetalSupport::device();
  // A device that gives no command queue is treated like no device.
  auto queue = device ? device->makeCommandQueue() : nullptr;
  if (!queue) {
    out << "no Metal device" << std::endl;
    return 1;
  }
  if (auto reason = sizeRefusal({width, height}, device->maxTextureSize())) {
    out << "✘ --size " << width << "x" << height << ": " << *reason << std::endl;
    return 1;
  }
  out << device->name() << ", " << width << "x" << height << ", " << frames << " frames" << std::endl;

  constexpr double frame = 1.0 / 60;
  bool failed = false;
  for (const auto& type : catalogue) {
    // The report is all a benchmark makes: once it cannot be written, timing more scenes is waste.
    if (!out) return 1;
    const auto& descriptor = type.descriptor();
    // Each scene is timed with its default settings and no overrides.
    engine::SceneDriver driver(type, device, engine::SceneSettings(descriptor.settings, {}), 1);
    std::unique_ptr<gpu::Texture> target = device->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                    .width = static_cast<int>(width),
                                    .height = static_cast<int>(height),
                                    .usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget});
    if (!target) {
      out << "✘ " << descriptor.id << ": texture not created" << std::endl;
      failed = true;
      continue;
    }
    // Warm-up advances the scene in fixed 1/60 s steps before any frame, so a 2 s warm-up is 120
    // updates, none of them drawn or timed.
    for (int64_t i = warmupSteps(descriptor.thumbnailWarmup, 60); i > 0; --i) driver.scene().update(frame);

    std::vector<double> gpuSamples, cpuSamples;
    std::optional<std::string> error;
    // One frame, encoded, committed and waited for; false when the queue gives no command buffer.
    auto renderFrame = [&](bool timed) {
      auto commandBuffer = queue->makeCommandBuffer();
      if (!commandBuffer) return false;
      // CPU time spans the resize, update and encoding only; the commit and the wait are excluded,
      // and GPU time comes from the command buffer's own start and end times.
      auto start = std::chrono::steady_clock::now();
      driver.resize(target->width(), target->height(), 2.0);
      driver.scene().update(driver.playbackSpeed() * frame);
      auto pass = engine::scenePass(*target);
      driver.scene().render(pass, *commandBuffer);
      auto encoded = std::chrono::steady_clock::now();
      commandBuffer->commit();
      commandBuffer->waitUntilCompleted();
      // Any command-buffer error stops the timed loop and fails the scene; samples are kept only
      // for timed frames without an error.
      error = commandBuffer->error();
      if (timed && !error) {
        cpuSamples.push_back(std::chrono::duration<double>(encoded - start).count());
        gpuSamples.push_back(commandBuffer->gpuEndTime() - commandBuffer->gpuStartTime());
      }
      return true;
    };
    // The first frame builds pipelines and fills caches: it is drawn untimed, or it would stand
    // out of every short run's average.
    if (frames > 0) renderFrame(false);
    for (int64_t i = 0; i < frames && !error; ++i)
      if (!renderFrame(true)) break;
    if (error) {
      out << "✘ " << descriptor.id << ": " << *error << std::endl;
      failed = true;
      continue;
    }
    double gpuSum = 0;
    for (double s : gpuSamples) gpuSum += s;
    // Divides by at least 1, so zero samples give 0 rather than NaN.
    double gpuAverage = gpuSum / static_cast<double>(std::max<size_t>(gpuSamples.size(), 1));
    // The share of a 60 fps frame budget: a 4 ms average is 4 / 16.67 × 100 ≈ 24%.
    double share = gpuAverage * 1000 / 16.666666666666668 * 100;
    char id[64];
    // Left-pads the id to 10 columns so the lines align; an id over 63 bytes is cut.
    std::snprintf(id, sizeof id, "%-10s", descriptor.id.c_str());
    out << id << " GPU " << ms(gpuSamples) << " (≈" << platform::formatFixed(share, 0) << "% of a 60 fps frame) | CPU "
        << ms(cpuSamples) << std::endl;
  }
  return failed ? 1 : 0;
}

std::optional<int> CommandLineTools::runRequested(const Arguments& args) {
  // The mode lambdas capture copies of this catalogue, so each mode holds what it iterates.
  auto catalogue = noctivar::scenes::catalogue();
  Modes modes;
  modes.install = [](ScreensaverInstaller::Target target) {
    return install(target, ScreensaverInstaller(), std::cout);
  };
  modes.benchmark = [catalogue](int64_t w, int64_t h, int64_t frames) {
    return benchmark(w, h, frames, catalogue, std::cout);
  };
  modes.thumbnails = [catalogue](const Arguments& a) {
    auto render = [](const engine::SceneType& type, const SceneSettings& settings, uint64_t seed, int64_t width,
                     int64_t height, double scale, std::optional<double> warmup) {
      return OffscreenRenderer::image(type, settings, seed, width, height, scale, warmup);
    };
    // The largest image the GPU can render; without a device every render fails on its own.
    gpu::Device* device = engine::MetalSupport::device();
    std::optional<int64_t> maxSide;
    if (device) maxSide = device->maxTextureSize();
    return renderThumbnails(a, catalogue, render, std::cout, maxSide);
  };
  // Nothing runs or prints without a mode option, so start-up goes on to its next step.
  if (!modeRequested(args)) return std::nullopt;
  // Warnings go to standard error before the mode runs, leaving standard output to the results.
  for (const auto& warning : argumentWarnings(args)) std::cerr << warning << std::endl;
  for (const auto& warning : warnings(args, catalogue)) std::cerr << warning << std::endl;
  auto status = run(args, modes);
  // Flushed so every result line is out before the status is returned.
  std::cout.flush();
  return status;
}

} // namespace noctivar::app
