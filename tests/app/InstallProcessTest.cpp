// The app binary's install and benchmark modes as a user runs them: an install into a temporary kit
// home with a fake wallpaper agent, read back through the kit; the benchmark without a GPU.
#include "kit/KitEnvironment.h"
#include "kit/Mossplate.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace noctivar;

namespace {

// The app's exit code, or -1 when it did not exit normally, with everything it wrote to standard
// output.
struct Result {
  int status;
  std::string output;
};

// The variable assignments are prefixed to the shell command, so they apply to the app process
// alone. Standard error is discarded, so output holds only what the app printed to standard
// output.
Result runApp(const std::string& environment, const std::string& args) {
  std::string command = environment + " '" NOCTIVAR_APP "' " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  std::array<char, 512> buffer;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  // pclose returns a wait status; WIFEXITED and WEXITSTATUS turn it into the plain exit code, and
  // a process ended by a signal gives -1, which no test expects.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

} // namespace

TEST(InstallProcess, InstallsIntoTheKitHomeAndReadsBackThroughTheKit) {
  noctivar::testing::TempDir tmp("noctivar-install");
  // A fake killall lives under the kit root's usr/bin. Each call appends its arguments, as one
  // line, to the agent file, so the test can see which agent was restarted.
  fs::create_directories(tmp / "root/usr/bin");
  fs::create_directories(tmp / "home");
  // The fake agent only records that it was restarted.
  std::ofstream(tmp / "root/usr/bin/killall") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << (tmp / "agent").string()
                                               << "'\n";
  // owner_all includes execute permission, which the script needs in order to run.
  fs::permissions(tmp / "root/usr/bin/killall", fs::perms::owner_all);
  std::string env = "NOCTIVAR_KIT_HOME='" + (tmp / "home").string() + "' NOCTIVAR_KIT_ROOT='" +
                    (tmp / "root").string() + "' NOCTIVAR_KIT_SYSTEM_VERSION=15.0";

  // The benchmark flag is given too, yet the output must be exactly the one success line and the
  // status 0.
  Result r = runApp(env, "--install-wallpaper --with-wallpaper --benchmark");
  EXPECT_EQ(r.output, "✔ NOCTIVAR set as wallpaper\n");
  EXPECT_EQ(r.status, 0);
  std::ifstream agent(tmp / "agent");
  std::string agentLine;
  std::getline(agent, agentLine);
  // The first recorded call must have had the single argument WallpaperAgent.
  EXPECT_EQ(agentLine, "WallpaperAgent");

  // The test process reads the same temporary home and root through a scoped kit environment. This
  // checks that the app wrote an extension identifier that the kit itself reads back.
  kit::KitEnvironment environment = kit::KitEnvironment::fromProcess();
  environment.home = tmp / "home";
  environment.systemRoot = tmp / "root";
  kit::ScopedKitEnvironment scope(environment);
  kit::Mossplate kit;
  EXPECT_EQ(kit.getCurrentWallpaperExtension(nullptr), std::optional<std::string>("com.noctivar.app.extension"));
}

// The kit's message names the store and says what is wrong with it in plain words.
TEST(InstallProcess, AFailedInstallPrintsTheKitsMessage) {
  // Relative to the temporary directory; each case joins it onto its own folder.
  const std::string store = "home/Library/Application Support/com.apple.wallpaper/Store/Index.plist";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::string line; // after "✘ ", with PATH for the store's path, FOLDER for its folder
  } cases[] = {
      {"the store's folder is a file",
       [](const fs::path& dir) {
         fs::create_directories(dir / "home/Library/Application Support");
         std::ofstream(dir / "home/Library/Application Support/com.apple.wallpaper") << "not a folder";
       },
       "FOLDER: Not a directory"},
      {"the store is no property list",
       [&](const fs::path& dir) {
         fs::create_directories((dir / store).parent_path());
         std::ofstream(dir / store) << "hello";
       },
       "Failed to read plist: PATH: not a property list: expected an element"},
  };
  // Each case gets a fresh temporary directory, so one case's files cannot leak into the next.
  for (const auto& c : cases) {
    noctivar::testing::TempDir tmp("noctivar-install");
    c.prepare(tmp.path());
    Result r = runApp("NOCTIVAR_KIT_HOME='" + (tmp / "home").string() + "' NOCTIVAR_KIT_ROOT='" + tmp.path().string() + "'",
                      "--install-screensaver");
    EXPECT_EQ(r.status, 1) << c.name;
    std::string line = c.line;
    // The placeholders become this case's absolute paths. In the first case FOLDER is the regular
    // file that prepare wrote where the folder should be.
    if (auto at = line.find("PATH"); at != std::string::npos) line.replace(at, 4, (tmp / store).string());
    if (auto at = line.find("FOLDER"); at != std::string::npos) line.replace(at, 6, (tmp / store).parent_path().string());
    EXPECT_EQ(r.output, "✘ " + line + "\n") << c.name;
  }
}

TEST(InstallProcess, TheBenchmarkWithoutAGpuDeviceFails) {
  // Pointing the EGL vendor list at a missing file leaves no GPU driver to load, so the app finds
  // no device and exits with 1.
  Result r = runApp("__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json", "--benchmark --size 64x36 --frames 1");
  EXPECT_EQ(r.output, "no Metal device\n");
  EXPECT_EQ(r.status, 1);
}
