/*
 * Runs the start-up steps in order, skipping any step left empty; a command-line mode or video
 * reel that returns a status ends the run there.
 */
#include "app/AppStartup.h"

namespace noctivar::app {

int AppStartup::run(const Arguments& args, const Steps& steps) {
  if (steps.bindDefaults) steps.bindDefaults();
  if (steps.commandLine)
    if (auto status = steps.commandLine(args)) return *status;
  if (steps.videoReel)
    if (auto status = steps.videoReel(args)) return *status;
  if (steps.createModel) steps.createModel();
  return steps.runWindows ? steps.runWindows() : 0;
}

} // namespace noctivar::app
