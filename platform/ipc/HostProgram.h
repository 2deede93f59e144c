// The program the wallpaper host runs, known by the device and inode of its executable: all peers
// are the same user, so what tells the host from another peer is the program its process runs, as
// the kernel reports it (/proc/PID/exe of the peer's socket credentials), never what a peer says
// or when it connects. A host that is started again runs the same program and is known again.
//
// Whatever program is taken, every process that runs it is the host. So a program that many
// processes run for many purposes is never taken unless it is named: the host is found above the
// extension past the shells and launchers that started it (`sh -c`, a script that does not exec,
// `timeout`, `nohup`, `env`, ...), and an interpreter (python, perl, ...) or a service manager
// (systemd, init, any process 1) found there ends the search with no host.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace noctivar::platform::ipc {

class HostProgram {
public:
  // What a program is to the search, by its file name (a version after it is set aside).
  enum class Kind { program, shell, launcher, interpreter, serviceManager };
  static Kind kindOf(std::string_view path);

  // The most shells and launchers passed on the way up.
  static constexpr int maxStarters = 8;

  // No program: every peer is ordinary.
  HostProgram() = default;
  // The program at `path` (a link is followed); none when it cannot be read.
  static HostProgram at(const std::string& path);
  // The program process `pid` runs; none when it cannot be read (the process has gone, or is not
  // ours to look at).
  static HostProgram of(pid_t pid);
  // The host of a process started by `parent`: the first program above it, from `parent` up, that
  // is neither a shell nor a launcher; none when that is an interpreter or a service manager, when
  // a program on the way cannot be read, or past maxStarters.
  static HostProgram startedBy(pid_t parent);
  // The path of the executable process `pid` runs, as the kernel shows it (/proc/PID/exe), with the
  // " (deleted)" of a file since removed or replaced set aside; empty when it cannot be read.
  static std::string pathOf(pid_t pid);
  // The parent of process `pid`; 0 when it cannot be read.
  static pid_t parentOf(pid_t pid);
  // This process's host: the program named by NOCTIVAR_HOST_PROGRAM (a host that does not start
  // the extension itself), else startedBy(the parent). Read once, on the first call (the listener
  // makes it at start, while the processes that started this one are still there), and told in
  // one line at the default log level.
  static const HostProgram& ofThisProcess();

  bool known() const { return known_; }
  // Whether process `pid` runs this program.
  bool runs(pid_t pid) const;
  // Where it was found and how, or why there is none; with advice when the program is not a safe
  // one to take or none was found.
  const std::string& description() const { return description_; }

private:
  bool known_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string description_ = "no host program";
};

} // namespace noctivar::platform::ipc
