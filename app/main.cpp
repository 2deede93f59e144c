// Entry of the app `noctivar`: command-line modes run first, before anything that needs a display.
#include "app/CommandLineTools.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  noctivar::app::CommandLineTools::runIfRequested(args);
  // The windowed app comes later; until then a run without a mode shows how to use the modes.
  noctivar::app::CommandLineTools::printUsage(std::cout);
  return argc > 1 ? 1 : 0;
}
