// The app's start-up order: the command-line modes, then the video reel, and only then the library
// model and the windows. A run that does one job never reads the settings, renders a thumbnail or
// opens a window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace noctivar::app {

class AppStartup {
public:
  using Arguments = std::vector<std::string>;

  struct Steps {
    // Binds the menu-bar extra to "showMenuBarExtra" (reads the user defaults).
    std::function<void()> bindDefaults;
    // Runs the mode the arguments ask for ("--install-screensaver", "--install-wallpaper",
    // "--benchmark", "--render-thumbnails"): its exit status, or nothing when none is asked for.
    std::function<std::optional<int>(const Arguments&)> commandLine;
    // "--render-video PATH": the reel's exit status, or nothing when not asked for.
    std::function<std::optional<int>(const Arguments&)> videoReel;
    // Creates the library model (reads the settings, the install state, starts the thumbnails).
    std::function<void()> createModel;
    // Shows the windows and runs the event loop; its result is the process's exit status.
    std::function<int()> runWindows;
  };

  // Runs the steps in order and gives the process's exit status.
  static int run(const Arguments& args, const Steps& steps);
};

} // namespace noctivar::app
