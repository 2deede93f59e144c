// main() of the Qt widget tests: an X server (the one DISPLAY names, else a private Xvfb for this
// process) and a QApplication around the GoogleTest run. Without an X server the run fails.
#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t startXvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                        "1600x1000x24", nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    // The server goes with this process, also when a test run is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::close(fds[0]);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, 2);
    ::execv(argv[0], const_cast<char**>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return -1;
  }
  // Xvfb writes its display number and a newline once it accepts connections.
  std::string number;
  char ch;
  while (::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  ::close(fds[0]);
  if (number.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

} // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing (ctest's discovery at build time) needs no X server. InitGoogleTest has taken the flag
  // out of argv by now, so it is read from GoogleTest.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  pid_t xvfb = -1;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    xvfb = startXvfb();
    if (xvfb < 0) {
      std::cerr << "no X server: set DISPLAY or install Xvfb (scripts/setup)\n";
      return 1;
    }
  }
  int status;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  if (xvfb > 0) {
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
  }
  return status;
}
