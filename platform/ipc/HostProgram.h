// The program the wallpaper host runs, known by the path of its executable: all peers are the same
// user, so what tells the host from another peer is the program its process runs, as the kernel
// reports it (/proc/PID/exe of the peer's socket credentials), never what a peer says or when it
// connects. A host that is started again runs the same program and is known again, also after an
// upgrade replaced the program's file (its path stays; its inode does not).
//
// A program is named (NOCTIVAR_HOST_PROGRAM), and is the host from the start, or found above the
// extension, and is taken for the host only once a process of it connects (the listener decides):
// what started the extension may be no peer at all (a bus that activated it, a session manager
// through `sh -c`, a terminal multiplexer), and until a process of it connects no host is known.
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

  // No program: no host is known.
  HostProgram() = default;
  // The program at `path`, named (links are followed to the canonical path); none when it cannot
  // be read or is no file.
  static HostProgram at(const std::string& path);
  // The program process `pid` runs, found; none when it cannot be read (the process has gone, or
  // is not ours to look at).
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
  // one line at the default log level: the host named, the program found and when it is taken, or
  // that none is known; with how to name the host when it is not named.
  static const HostProgram& ofThisProcess();

  bool known() const { return !path_.empty(); }
  // Named, so the host from the start; a program found is the host once a process of it connects.
  bool named() const { return named_; }
  // The program's canonical path; empty when none is known.
  const std::string& path() const { return path_; }
  // Whether `program`, a path as pathOf reads it, is this program.
  bool is(const std::string& program) const { return known() && program == path_; }
  // Whether process `pid` runs this program.
  bool runs(pid_t pid) const { return is(pathOf(pid)); }
  // Where it was found and how, or why there is none; with advice when a named program is not a
  // safe one to take.
  const std::string& description() const { return description_; }

private:
  bool named_ = false;
  std::string path_;
  std::string description_ = "no host program";
};

} // namespace noctivar::platform::ipc
