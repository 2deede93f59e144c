// A temporary home and system root for the kit, fake tools in it, and no real waits.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "kit/KitEnvironment.h"

namespace noctivar::kit::testing {

class TempKit {
public:
  explicit TempKit(SystemVersion version = {15, 0, 0}) {
    static int counter = 0;
    dir = std::filesystem::temp_directory_path() /
          ("noctivar-kit-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    home = dir / "home";
    root = dir / "root";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(root / "usr/bin");
    KitEnvironment env;
    env.home = home;
    env.systemRoot = root;
    env.systemVersion = version;
    env.pluginkitPath = (root / "usr/bin/pluginkit").string();
    env.killallPath = (root / "usr/bin/killall").string();
    env.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
    env.sleep = [this](std::chrono::nanoseconds d) { slept += d; };
    scope = std::make_unique<ScopedKitEnvironment>(env);
  }
  ~TempKit() {
    scope.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // A fake pluginkit: records its arguments one per line, prints `output`, exits with `status`.
  void fakePluginkit(const std::string& output, int status) {
    std::ofstream(dir / "pk-output") << output;
    writeScript(root / "usr/bin/pluginkit",
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dir / "pk-args").string() + "'\n" +
                    "cat '" + (dir / "pk-output").string() + "'\nexit " + std::to_string(status) + "\n");
  }
  std::string pluginkitArguments() const {
    std::ifstream in(dir / "pk-args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool pluginkitRan() const { return std::filesystem::exists(dir / "pk-args"); }

  static void writeScript(const std::filesystem::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  static void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir, home, root;
  std::chrono::nanoseconds slept{0};

private:
  std::unique_ptr<ScopedKitEnvironment> scope;
};

} // namespace noctivar::kit::testing
