// Starting programs without a shell: each argument is passed to the program as it stands.
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace noctivar::platform {

// The program could not be started (missing, not executable, out of resources).
class ProcessLaunchError : public std::system_error {
public:
  ProcessLaunchError(std::error_code code, const std::string& executable)
      : std::system_error(code, "cannot start " + executable), executable_(executable) {}
  const std::string& executable() const { return executable_; }

private:
  std::string executable_;
};

struct ProcessResult {
  // The exit status; a program ended by a signal counts as 128 + the signal number.
  int exitStatus = 0;
  bool killedBySignal = false;
  // Standard output and standard error, mixed in the order written.
  std::string output;
  bool succeeded() const { return exitStatus == 0 && !killedBySignal; }
};

class ProcessRunner {
public:
  // Runs `executable` (a path; no search) with `arguments`, reads its output to the end and waits
  // for it to exit. Standard input is /dev/null. Throws ProcessLaunchError when it cannot start.
  static ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments);

  // Starts `executable` and returns at once; its output goes nowhere, its exit is collected in
  // the background so it leaves no zombie. Throws ProcessLaunchError when it cannot start.
  static void launch(const std::string& executable, const std::vector<std::string>& arguments);
};

} // namespace noctivar::platform
