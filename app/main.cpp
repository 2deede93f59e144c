// Entry of the app `noctivar`: command-line modes run first, before anything that needs a display.
#include "app/AppPresentation.h"
#include "app/AppStartup.h"
#include "app/CommandLineTools.h"
#include "app/VideoReel.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace noctivar::app;
  std::vector<std::string> args(argv, argv + argc);
  AppStartup::Steps steps;
  steps.bindDefaults = [] { (void)AppPresentation::showMenuBarExtra(UserDefaults::standard()); };
  steps.commandLine = [](const AppStartup::Arguments& a) { return CommandLineTools::runRequested(a); };
  steps.videoReel = [](const AppStartup::Arguments& a) { return VideoReel::runRequested(a); };
  // The windowed app comes later; until then a run without a mode shows how to use the modes.
  steps.runWindows = [argc] {
    CommandLineTools::printUsage(std::cout);
    return argc > 1 ? 1 : 0;
  };
  return AppStartup::run(args, steps);
}
