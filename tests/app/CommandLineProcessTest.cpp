// The app binary's command-line modes as a user meets them: what unusable input makes them say and
// do, with standard output, standard error, exit status and files checked apart.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The binary under test; NOCTIVAR_TEST_APP points the same rows at another build.
const char* app() {
  const char* other = std::getenv("NOCTIVAR_TEST_APP");
  return other && *other ? other : NOCTIVAR_APP;
}

// Runs the app in `cwd` with `args`, without a display, standard output and error kept apart.
Result run(const std::vector<std::string>& args, const fs::path& cwd) {
  const fs::path outFile = cwd / ".out", errFile = cwd / ".err";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::vector<std::string> all{app()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(outFile), readAll(errFile)};
  fs::remove(outFile);
  fs::remove(errFile);
  return r;
}

bool isMp4(const fs::path& file) { return readAll(file).substr(4, 4) == "ftyp"; }

} // namespace

TEST(CommandLineProcess, UnusableInputIsSaidOnceAndRefusedBeforeAnyWork) {
  const std::vector<std::string> reel{"--size", "32x18", "--seconds", "0.2", "--fps", "10"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;                    // standard output; up to a final "*" when it has one
    std::vector<std::string> errHas;    // each found in standard error
    std::vector<std::string> files;     // what the working folder holds afterwards (names, sorted)
  } cases[] = {
      {"an --only naming no scene renders nothing and succeeds",
       {"--render-thumbnails", "out", "--only", ",", "--size", "32x18"}, 0, "", {"⚠ --only , names no scene"}, {}},
      {"an unknown id in a reel is skipped",
       with({"--render-video", "v.mp4", "--only", "pipes,nonexistent"}, reel), 0,
       "✘ nonexistent: no such scene\n✔ v.mp4: 2 frames, 1 scenes\n", {}, {"v.mp4"}},
      {"a poster that is a FIFO is left out and the reel recorded",
       with({"--render-video", "v.mp4", "--only", "pipes", "--poster", "fifo.jpg"}, reel), 0,
       "✔ v.mp4: 2 frames, 1 scenes\n", {"⚠ the poster fifo.jpg is a FIFO; recording without a poster"},
       {"fifo.jpg", "v.mp4"}},
      {"a poster at the video's own path is left out and said so",
       with({"--render-video", "v.mp4", "--only", "pipes", "--poster", "./v.mp4"}, reel), 0,
       "✔ v.mp4: 2 frames, 1 scenes\n", {"⚠ the poster ./v.mp4 is the video's own path"}, {"v.mp4"}},
      {"each unusable --set piece is said",
       {"--render-thumbnails", "out", "--only", "pipes", "--size", "32x18", "--set",
        "nokey=3,speed=fast,density=,twist"},
       0, "✔ pipes → out/pipes.png\n",
       {"⚠ --set nokey=3 is unusable: no scene has the setting nokey", "⚠ --set speed=fast is unusable: speed takes a number",
        "⚠ --set density= is unusable: not key=value", "⚠ --set twist is unusable: not key=value"},
       {"out"}},
      {"a thumbnail size of 0x0", {"--render-thumbnails", "out", "--only", "orbs", "--size", "0x0"}, 1,
       "✘ --size 0x0: the sides must be at least 1 pixel\n", {}, {}},
      {"a negative thumbnail side", {"--render-thumbnails", "out", "--only", "orbs", "--size", "-5x10"}, 1,
       "✘ --size -5x10: the sides must be at least 1 pixel\n", {}, {}},
      {"a thumbnail beyond the GPU", {"--render-thumbnails", "out", "--size", "100000x100000"}, 1,
       "✘ --size 100000x100000: larger than the GPU's largest texture, *", {}, {}},
      {"a wide thumbnail beyond the GPU", {"--render-thumbnails", "out", "--size", "20000x100"}, 1,
       "✘ --size 20000x100: larger than the GPU's largest texture, *", {}, {}},
      {"a benchmark beyond the GPU", {"--benchmark", "--size", "99999x2", "--frames", "1"}, 1,
       "✘ --size 99999x2: larger than the GPU's largest texture, *", {}, {}},
      {"a benchmark of no frames", {"--benchmark", "--frames", "0", "--size", "32x18"}, 1,
       "✘ --frames 0: at least 1 frame must be timed\n", {}, {}},
      {"an output folder that is an option",
       {"--render-thumbnails", "--size", "64x36", "--only", "pipes"}, 1,
       "✘ --size: looks like an option; for a file or folder of that name write ./--size\n", {}, {}},
      {"a bit rate the encoder cannot use", with({"--render-video", "v.mp4", "--only", "pipes", "--bitrate", "1"}, reel),
       1, "✘ v.mp4: --bitrate must be an integer from 1000 to 800000000\n", {}, {}},
      {"a newline in the suffix", {"--render-thumbnails", "out", "--only", "pipes", "--size", "32x18", "--suffix", "\n"},
       1, "✘ --suffix \\x0A: a file name must not hold control or bidi characters\n", {}, {}},
      {"a bidi control in the suffix",
       {"--render-thumbnails", "out", "--only", "pipes", "--size", "32x18", "--suffix", "\u202Egnp"}, 1,
       "✘ --suffix \\u{202E}gnp: a file name must not hold control or bidi characters\n", {}, {}},
      {"a bidi control in an unknown id is quoted",
       {"--render-thumbnails", "out", "--only", "pi\u202Epes", "--size", "32x18"}, 1,
       "✘ pi\\u{202E}pes: no such scene\n", {}, {}},
      {"a control character in a reel's unknown id is quoted",
       with({"--render-video", "v.mp4", "--only", "\x1b[2Jx"}, reel), 1,
       "✘ \\x1B[2Jx: no such scene\n✘ v.mp4: no scene to record\n", {}, {}},
  };
  for (const auto& c : cases) {
    noctivar::testing::TempDir tmp("noctivar-cli-process");
    ASSERT_EQ(::mkfifo((tmp / "fifo.jpg").c_str(), 0644), 0);
    Result r = run(c.args, tmp.path());
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    if (c.out.ends_with("*")) {
      const std::string start = c.out.substr(0, c.out.size() - 1);
      EXPECT_TRUE(r.out.starts_with(start) && std::count(r.out.begin(), r.out.end(), '\n') == 1) << c.name << ": " << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << c.name;
    }
    for (const auto& text : c.errHas) EXPECT_NE(r.err.find(text), std::string::npos) << c.name << ": " << r.err;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.path().filename() != "fifo.jpg" || c.args.end() != std::find(c.args.begin(), c.args.end(), "fifo.jpg"))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files) << c.name;
    if (std::find(files.begin(), files.end(), "v.mp4") != files.end()) EXPECT_TRUE(isMp4(tmp / "v.mp4")) << c.name;
  }
}
