#include "app/QuitSignals.h"

#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace noctivar::app {

void QuitSignals::install(MainScheduler& scheduler, std::function<void()> quit) {
  static std::once_flag once;
  std::call_once(once, [&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Detached: it waits for signals as long as the process lives, and nothing could join it.
    std::thread([set, &scheduler, quit = std::move(quit)] {
      for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) scheduler.schedule(0, quit);
      }
    }).detach();
  });
}

} // namespace noctivar::app
