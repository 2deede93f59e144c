// The windowed life of the app: the Qt application, the library model on Qt's event loop and the
// app's windows. Made only after the command-line modes had their turn.
#pragma once

#include <memory>

namespace noctivar::views {

class WindowedApp {
public:
  // Creates the application and the library model (which reads the settings, the install state and
  // starts the thumbnails). Null, after telling why on standard error, when there is no display.
  static std::unique_ptr<WindowedApp> create(int& argc, char** argv);
  ~WindowedApp();
  // Shows the windows and runs the event loop; the process's exit status.
  int exec();

private:
  struct Parts;
  explicit WindowedApp(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

} // namespace noctivar::views
