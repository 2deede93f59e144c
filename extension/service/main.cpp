// noctivar-extension: serves the wallpaper agent on the socket it names, either an inherited
// listening descriptor (LISTEN_FDS, descriptor 3) or the path in NOCTIVAR_EXTENSION_SOCKET.
#include "platform/log/Log.h"
#include "extension/service/DescriptorTable.h"
#include "extension/service/NOCTIVARExtension.h"
#include "extension/service/SystemEnvironment.h"
#include "platform/bus/PeerBudget.h"
#include "platform/ipc/XPCListener.h"

#include <csignal>
#include <cstdlib>
#include <systemd/sd-daemon.h>
#include <unistd.h>

using noctivar::platform::Log;
using namespace noctivar;

namespace {

std::unique_ptr<platform::ipc::XPCListener> openListener() {
  if (sd_listen_fds(1) >= 1) return platform::ipc::XPCListener::adopt(SD_LISTEN_FDS_START);
  const char* path = std::getenv("NOCTIVAR_EXTENSION_SOCKET");
  if (path && *path) return platform::ipc::XPCListener::bind(path);
  return nullptr;
}

} // namespace

int main() {
  // Termination signals are taken by the main thread alone; every other thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  extension::raiseDescriptorLimit();

  // The process's parts, made here and only here.
  extension::ExtensionParts parts;
  extension::NOCTIVARExtension principal(extension::systemStartupEnvironment(parts));
  extension::ExtensionConfig config = principal.configuration();

  std::unique_ptr<platform::ipc::XPCListener> listener;
  try {
    listener = openListener();
  } catch (const std::exception& e) {
    platform::Log::host().fault(std::string("cannot listen: ") + e.what());
    return 1;
  }
  if (!listener) {
    platform::Log::host().fault("no socket: pass a listening descriptor (LISTEN_FDS) or set NOCTIVAR_EXTENSION_SOCKET");
    return 64;
  }
  // The peers' half of the table is counted from what is open now. The host's windows' descriptors
  // count in its half from their acquire on, before their renderers open them.
  platform::PeerBudget::shared().setHostCommitted(
      [&parts] { return parts.host.hostWindowCount() * extension::windowDescriptors; });
  platform::PeerBudget::shared().setHostReclaim([&parts] { return parts.host.reclaimForHost(); });
  extension::tellDescriptorTable(platform::PeerBudget::shared());
  listener->setDelegate([config](const std::shared_ptr<platform::ipc::XPCConnection>& c) { return config.accept(c); });
  listener->resume();

  // The main queue has nothing else to do: wait, without using the CPU, for a termination signal.
  int received = 0;
  sigwait(&signals, &received);
  platform::Log::host().info("exit on signal " + std::to_string(received));
  _exit(0);
}
