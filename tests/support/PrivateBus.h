// A D-Bus session bus of one test alone: a dbus-daemon of its own in a temporary folder. Tests run
// side by side on one machine; names posted by another test on a shared bus never reach this one.
#pragma once

#include "tests/support/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace noctivar::testing {

class PrivateBus {
public:
  // Starts the daemon and waits until it listens. address() stays empty when it cannot start.
  PrivateBus() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    std::string listen = "--address=unix:path=" + (dir_ / "bus").string();
    std::string print = "--print-address=3";
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"), const_cast<char*>("--nofork"),
                    listen.data(), print.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) daemon_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    // The daemon prints its address once it listens; end of file first means it failed.
    std::string line;
    char c;
    while (daemon_ > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(ready[0]);
    if (daemon_ > 0 && !line.empty()) address_ = line;
  }
  ~PrivateBus() {
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The bus's address for sd-bus or DBUS_SESSION_BUS_ADDRESS; empty when the daemon did not start.
  const std::string& address() const { return address_; }

private:
  TempDir dir_{"noctivar-bus"};
  pid_t daemon_ = -1;
  std::string address_;
};

} // namespace noctivar::testing
