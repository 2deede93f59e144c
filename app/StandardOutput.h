// Standard output of a command-line mode. Its report is what the user asked for as much as its
// files, so a write that fails (a full disk, the file-size limit, a reader that went away) is said
// on standard error and fails the run, where the C library would drop it without a word at exit.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <unistd.h>

namespace noctivar::app {

class StandardOutput {
public:
  // While one lives, std::cout writes to `fd` at each flush (every line of a report ends in one)
  // and remembers the first write that failed; the stream then goes bad and takes nothing more.
  explicit StandardOutput(int fd = STDOUT_FILENO);
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // Writes what is left and checks that the descriptor took it (closing a copy of it shows an
  // error that a file system keeps until a close): the errno of the first failure, or 0.
  int finish();

  // Runs `mode` with std::cout as above: nothing when no mode ran; else its exit status, or 1 with
  // "✘ the report could not be written to standard output: REASON" on `err` when a write failed.
  static std::optional<int> run(const std::function<std::optional<int>()>& mode, std::ostream& err);

private:
  class Buffer;
  int fd_;
  std::unique_ptr<Buffer> buffer_;
  std::streambuf* previous_;
};

} // namespace noctivar::app
