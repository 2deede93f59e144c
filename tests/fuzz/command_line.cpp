// The app's command-line options: one argument per NUL-separated piece of the input.
#include "app/CommandLineTools.h"
#include "engine/SettingSpec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace noctivar;

// Each call rebuilds the argument list from the fuzz bytes and runs every option reader on it. The
// `--set` value alone goes on to override parsing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The schema is built once per process by the immediately invoked lambda. It holds only the
  // playback speed spec, so `parseOverrides` checks `--set` pieces against that one setting.
  static const std::vector<engine::SettingSpec> schema = [] {
    std::vector<engine::SettingSpec> specs;
    specs.push_back(engine::playbackSpeedSpec());
    return specs;
  }();
  app::CommandLineTools::Arguments args;
  std::string current;
  // Each zero byte ends one argument. For example "a\0\0b" gives {"a", "", "b"}, so empty
  // arguments are reached too.
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  // The last piece is pushed even when no zero byte follows it, so `args` always holds at least
  // one argument; empty input gives {""}.
  args.push_back(current);
  (void)app::CommandLineTools::sizeArgument(args);
  for (const char* option : {"--only", "--seed", "--warmup", "--set", "--size", "--frames", "--seconds", "--fps"})
    (void)app::CommandLineTools::optionValue(option, args);
  if (auto overrides = app::CommandLineTools::optionValue("--set", args))
    (void)app::CommandLineTools::parseOverrides(*overrides, schema);
  return 0;
}
