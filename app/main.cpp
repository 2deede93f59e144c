// Entry of the app `noctivar`: command-line modes run first, before anything that needs a display;
// without one, the windowed app starts.
#include "app/AppPresentation.h"
#include "app/AppStartup.h"
#include "app/CommandLineTools.h"
#include "app/QuitSignals.h"
#include "app/StandardOutput.h"
#include "app/VideoReel.h"
#include "app/views/WindowedApp.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace noctivar::app;
  // A closed output pipe or the file-size limit fails a write with EPIPE or EFBIG, which the modes
  // report, instead of killing the process with a half-written file left behind.
  ModeSignals::ignoreBrokenPipeAndFileSize();
  std::vector<std::string> args(argv, argv + argc);
  std::unique_ptr<noctivar::views::WindowedApp> windowed;
  AppStartup::Steps steps;
  steps.bindDefaults = [] { (void)AppPresentation::showMenuBarExtra(UserDefaults::standard()); };
  steps.commandLine = [](const AppStartup::Arguments& a) {
    return StandardOutput::run([&] { return CommandLineTools::runRequested(a); }, std::cerr);
  };
  steps.videoReel = [](const AppStartup::Arguments& a) {
    return StandardOutput::run([&] { return VideoReel::runRequested(a); }, std::cerr);
  };
  steps.createModel = [&] {
    windowed = noctivar::views::WindowedApp::create(argc, argv);
    // What Qt took for itself (-platform, -style, ...) is gone from argv by now.
    for (const auto& warning : CommandLineTools::argumentWarnings({argv, argv + argc}))
      std::cerr << warning << std::endl;
  };
  steps.runWindows = [&] { return windowed ? windowed->exec() : 1; };
  return AppStartup::run(args, steps);
}
