// The program the wallpaper host runs, known by the device and inode of its executable: all peers
// are the same user, so what tells the host from another peer is the program its process runs, as
// the kernel reports it (/proc/PID/exe of the peer's socket credentials), never what a peer says
// or when it connects. A host that is started again runs the same program and is known again.
#pragma once

#include <string>
#include <sys/types.h>

namespace noctivar::platform::ipc {

class HostProgram {
public:
  // No program: every peer is ordinary.
  HostProgram() = default;
  // The program at `path` (a link is followed); none when it cannot be read.
  static HostProgram at(const std::string& path);
  // The program process `pid` runs; none when it cannot be read (the process has gone, or is not
  // ours to look at).
  static HostProgram of(pid_t pid);
  // This process's host: the program named by NOCTIVAR_HOST_PROGRAM (a host that does not start
  // the extension itself), else the one the process that started this one runs. Read once, on the
  // first call (the listener makes it at start, while that process is still its parent), and told
  // in the log once.
  static const HostProgram& ofThisProcess();

  bool known() const { return known_; }
  // Whether process `pid` runs this program.
  bool runs(pid_t pid) const;
  // Where it was found, or why there is none.
  const std::string& description() const { return description_; }

private:
  bool known_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string description_ = "no host program";
};

} // namespace noctivar::platform::ipc
