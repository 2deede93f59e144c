// The app binary's command-line modes as a user meets them: what unusable input makes them say and
// do, with standard output, standard error, exit status and files checked apart.
#include "tests/app/DecodedVideo.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <csignal>
#include <sys/resource.h>
#include <span>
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

// What a row changes in the child before the app starts (limits, descriptors, signals,
// environment), given the working folder; and how the parent waits for it (the wait status).
using ChildSetup = std::function<void(const fs::path&)>;
using Await = std::function<int(pid_t)>;

// Runs the app in `cwd` with `args`, without a display, standard output and error kept apart.
Result run(const std::vector<std::string>& args, const fs::path& cwd, const ChildSetup& setup = {},
           const Await& await = {}) {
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
    if (setup) setup(cwd);
    std::vector<std::string> all{app()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (await) status = await(pid);
  else ::waitpid(pid, &status, 0);
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(outFile), readAll(errFile)};
  fs::remove(outFile);
  fs::remove(errFile);
  return r;
}

bool isMp4(const fs::path& file) { return readAll(file).substr(4, 4) == "ftyp"; }

// What `folder` holds, one line per entry, sorted: "NAME/" for a folder, "NAME -> TARGET" for a
// symbolic link, "NAME png WxH", "NAME mp4 WxH" or "NAME jpeg" for what the modes write, else
// "NAME N bytes".
std::vector<std::string> written(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = e.path().lexically_relative(folder).string();
    if (name == ".out" || name == ".err") continue;
    if (e.is_symlink()) {
      found.push_back(name + " -> " + fs::read_symlink(e.path()).string());
      continue;
    }
    if (e.is_directory()) {
      found.push_back(name + "/");
      continue;
    }
    const std::string bytes = readAll(e.path());
    auto be32 = [&](size_t at) {
      return std::to_string(uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
                            uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3])));
    };
    if (bytes.size() >= 24 && bytes.starts_with("\x89PNG"))
      found.push_back(name + " png " + be32(16) + "x" + be32(20));
    else if (isMp4(e.path())) {
      std::string size = noctivar::testing::runCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                                       "stream=width,height -of csv=s=x:p=0 '" + e.path().string() + "'");
      if (size.ends_with('\n')) size.pop_back();
      found.push_back(name + " mp4 " + size);
    }
    else if (bytes.starts_with("\xFF\xD8\xFF"))
      found.push_back(name + " jpeg");
    else
      found.push_back(name + " " + std::to_string(bytes.size()) + " bytes");
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Whether `text` is `pattern`, each "*" standing for any run of characters within one line.
bool matches(std::string_view pattern, std::string_view text) {
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  if (!text.starts_with(pattern.substr(0, star))) return false;
  pattern.remove_prefix(star + 1);
  text.remove_prefix(star);
  for (size_t n = 0;; ++n) {
    if (matches(pattern, text.substr(n))) return true;
    if (n == text.size() || text[n] == '\n') return false;
  }
}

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
    std::string out;                    // standard output; "*" stands for any text within a line
    std::vector<std::string> errHas;    // each found in standard error
    std::vector<std::string> files;     // what the working folder holds afterwards (names, sorted)
  } cases[] = {
      {"an --only naming no scene renders nothing and succeeds",
       {"--render-thumbnails", "out", "--only", ",", "--size", "32x18"}, 0, "", {"⚠ --only , names no scene"}, {}},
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
       "✘ --size 100000x100000: larger than the GPU's largest texture, *\n", {}, {}},
      {"a wide thumbnail beyond the GPU", {"--render-thumbnails", "out", "--size", "20000x100"}, 1,
       "✘ --size 20000x100: larger than the GPU's largest texture, *\n", {}, {}},
      {"a benchmark beyond the GPU", {"--benchmark", "--size", "99999x2", "--frames", "1"}, 1,
       "✘ --size 99999x2: larger than the GPU's largest texture, *\n", {}, {}},
      {"a bit rate the encoder cannot use", with({"--render-video", "v.mp4", "--only", "pipes", "--bitrate", "1"}, reel),
       1, "✘ v.mp4: --bitrate must be an integer from 1000 to 800000000\n", {}, {}},
      {"a newline in the suffix", {"--render-thumbnails", "out", "--only", "pipes", "--size", "32x18", "--suffix", "\n"},
       1, "✘ --suffix \\x0A: a file name must not hold control or bidi characters\n", {}, {}},
      {"a separator in the suffix leaves no folder",
       {"--render-thumbnails", "out", "--only", "pipes", "--size", "32x18", "--suffix", "/x"}, 1,
       "✘ --suffix /x: a file name must not contain \"/\"\n", {}, {}},
      {"a bidi control in the suffix",
       {"--render-thumbnails", "out", "--only", "pipes", "--size", "32x18", "--suffix", "\u202Egnp"}, 1,
       "✘ --suffix \\u{202E}gnp: a file name must not hold control or bidi characters\n", {}, {}},
      {"a control character in a reel's unknown id is quoted",
       with({"--render-video", "v.mp4", "--only", "\x1b[2Jx"}, reel), 1, "✘ v.mp4: no scene to record\n",
       {"⚠ --only \\x1B[2Jx names no scene; skipped"}, {}},
  };
  for (const auto& c : cases) {
    noctivar::testing::TempDir tmp("noctivar-cli-process");
    ASSERT_EQ(::mkfifo((tmp / "fifo.jpg").c_str(), 0644), 0);
    Result r = run(c.args, tmp.path());
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_TRUE(matches(c.out, r.out)) << c.name << ": " << r.out;
    for (const auto& text : c.errHas) EXPECT_NE(r.err.find(text), std::string::npos) << c.name << ": " << r.err;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.path().filename() != "fifo.jpg" || c.args.end() != std::find(c.args.begin(), c.args.end(), "fifo.jpg"))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files) << c.name;
    if (std::find(files.begin(), files.end(), "v.mp4") != files.end()) {
      EXPECT_TRUE(isMp4(tmp / "v.mp4")) << c.name;
    }
  }
}

namespace {

// One run of the app: its arguments, and what it must leave behind.
struct Row {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::optional<std::string> out;  // "*" stands for any text within a line; nothing: not checked
  std::string errHas;              // found in standard error
  std::vector<std::string> files;  // written() afterwards
  std::function<void(const fs::path&)> prepare = [](const fs::path&) {};
  ChildSetup child = {};
  Await await = {};
  std::string errLacks = "is not an option"; // not found in standard error (when not empty)
};

void expectRows(std::span<const Row> rows) {
  for (const auto& row : rows) {
    noctivar::testing::TempDir tmp("noctivar-cli-as-said");
    if (row.prepare) row.prepare(tmp.path());
    Result r = run(row.args, tmp.path(), row.child, row.await);
    EXPECT_EQ(r.status, row.status) << row.name << "\n" << r.out << r.err;
    if (row.out) {
      EXPECT_TRUE(matches(*row.out, r.out)) << row.name << ": " << r.out;
    }
    EXPECT_NE(r.err.find(row.errHas), std::string::npos) << row.name << ": " << r.err;
    if (!row.errLacks.empty()) {
      EXPECT_EQ(r.err.find(row.errLacks), std::string::npos) << row.name << ": " << r.err;
    }
    EXPECT_EQ(written(tmp.path()), row.files) << row.name;
  }
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const std::vector<std::string> tinyReel{"--size", "64x36", "--seconds", "0.2", "--fps", "10"};

// Standard output is a full disk.
void fullDisk(const fs::path&) {
  int full = ::open("/dev/full", O_WRONLY);
  ::dup2(full, STDOUT_FILENO);
  ::close(full);
}

std::string benchmarkOfNoFrames() {
  std::string rows = "*, 32x18, 0 frames\n";
  for (int scene = 0; scene < 24; ++scene)
    rows += "* GPU avg 0.00 ms, p95 0.00 ms (≈0% of a 60 fps frame) | CPU avg 0.00 ms, p95 0.00 ms\n";
  return rows;
}

} // namespace

// Whatever follows an option is its value, an option's name too; ids the catalogue lacks are
// skipped; no frames to time is a run that times nothing.
TEST(CommandLineProcess, ThumbnailsAndBenchmarkDoWhatTheOptionsSay) {
  const Row rows[] = {
      {"an unknown id among known ones is skipped",
       {"--render-thumbnails", "out", "--only", "pipes,nosuch", "--size", "32x18"}, 0, "✔ pipes → out/pipes.png\n",
       "⚠ --only nosuch names no scene; skipped\n", {"out/", "out/pipes.png png 32x18"}},
      {"an --only naming no catalogue scene renders nothing",
       {"--render-thumbnails", "out", "--only", "pi\u202Epes,nosuch"}, 0, "",
       "⚠ --only pi\\u{202E}pes names no scene; skipped\n⚠ --only nosuch names no scene; skipped\n", {}},
      {"an option's name after --render-thumbnails is the folder",
       {"--render-thumbnails", "--size", "64x36", "--only", "pipes"}, 0, "✔ pipes → --size/pipes.png\n", "",
       {"--size/", "--size/pipes.png png 64x36"}},
      {"a benchmark of no frames times nothing", {"--benchmark", "--frames", "0", "--size", "32x18"}, 0, benchmarkOfNoFrames(),
       "", {}},
  };
  expectRows(rows);
}

// The reel's file and poster are whatever follows their options; unknown ids are skipped; both
// files are written through symbolic links, which stay.
TEST(CommandLineProcess, TheReelDoesWhatTheOptionsSayAndWritesThroughLinks) {
  auto links = [](const fs::path& dir) {
    fs::create_directories(dir / "real");
    std::ofstream(dir / "real" / "v.mp4") << "an older reel";
    std::ofstream(dir / "real" / "p.jpg") << "an older poster";
    fs::create_symlink("real/v.mp4", dir / "link.mp4");
    fs::create_symlink("real/p.jpg", dir / "poster.jpg");
    fs::create_symlink("nowhere.mp4", dir / "dangling.mp4");
  };
  const Row rows[] = {
      {"an option's name after --render-video is the file", with({"--render-video", "--only", "pipes"}, tinyReel), 0,
       "✔ --only: 2 frames, 1 scenes\n", "", {"--only mp4 64x36"}},
      {"an option's name after --poster is the poster",
       with({"--render-video", "v.mp4", "--poster", "--only", "pipes"}, tinyReel), 0, "✔ v.mp4: 2 frames, 1 scenes\n",
       "", {"--only jpeg", "v.mp4 mp4 64x36"}},
      {"an unknown id is skipped", with({"--render-video", "v.mp4", "--only", "pipes,nosuch"}, tinyReel), 0,
       "✔ v.mp4: 2 frames, 1 scenes\n", "⚠ --only nosuch names no scene; skipped\n", {"v.mp4 mp4 64x36"}},
      {"a video and its poster go through their symbolic links",
       with({"--render-video", "link.mp4", "--poster", "poster.jpg", "--only", "pipes"}, tinyReel), 0,
       "✔ link.mp4: 2 frames, 1 scenes\n", "",
       {"dangling.mp4 -> nowhere.mp4", "link.mp4 -> real/v.mp4", "poster.jpg -> real/p.jpg", "real/", "real/p.jpg jpeg",
        "real/v.mp4 mp4 64x36"},
       links},
      {"a dangling link is refused", with({"--render-video", "dangling.mp4", "--only", "pipes"}, tinyReel), 1,
       "✘ dangling.mp4: is a dangling symbolic link\n", "",
       {"dangling.mp4 -> nowhere.mp4", "link.mp4 -> real/v.mp4", "poster.jpg -> real/p.jpg", "real/",
        "real/p.jpg 15 bytes", "real/v.mp4 13 bytes"},
       links},
  };
  expectRows(rows);
}

// A report that cannot be written fails the run with a line on standard error; what the mode
// makes besides is still made.
TEST(CommandLineProcess, AReportThatCannotBeWrittenFailsTheRun) {
  const std::string full = "✘ the report could not be written to standard output: No space left on device\n";
  auto storeInTheWay = [](const fs::path& dir) {
    fs::create_directories(dir / "home/Library/Application Support");
    std::ofstream(dir / "home/Library/Application Support/com.apple.wallpaper") << "not a folder";
  };
  auto kitHome = [](const fs::path& dir) {
    fullDisk(dir);
    ::setenv("NOCTIVAR_KIT_HOME", (dir / "home").c_str(), 1);
    ::setenv("NOCTIVAR_KIT_ROOT", dir.c_str(), 1);
  };
  const Row rows[] = {
      {"a benchmark onto a full disk", {"--benchmark", "--size", "32x18", "--frames", "0"}, 1, "", full, {}, {},
       fullDisk},
      {"a benchmark past the file-size limit", {"--benchmark", "--size", "32x18", "--frames", "0"}, 1, std::nullopt,
       "✘ the report could not be written to standard output: File too large\n", {}, {},
       [](const fs::path&) {
         struct rlimit limit {1024, 1024};
         ::setrlimit(RLIMIT_FSIZE, &limit);
       }},
      {"thumbnails onto a full disk", {"--render-thumbnails", "out", "--only", "pipes", "--size", "32x18"}, 1, "", full,
       {"out/", "out/pipes.png png 32x18"}, {}, fullDisk},
      {"a reel onto a full disk", with({"--render-video", "v.mp4", "--only", "pipes"}, tinyReel), 1, "", full,
       {"v.mp4 mp4 64x36"}, {}, fullDisk},
      {"a failed install onto a full disk", {"--install-screensaver"}, 1, "", full,
       {"home/", "home/Library/", "home/Library/Application Support/",
        "home/Library/Application Support/com.apple.wallpaper 12 bytes"},
       storeInTheWay, kitHome},
  };
  expectRows(rows);
}

// Every name the file system allows can be written: a temporary name that would be too long
// beside it is made short.
TEST(CommandLineProcess, NamesOfUpTo255BytesAreWritten) {
  const std::string suffix(246, 'x'), video = std::string(251, 'r') + ".mp4", poster = std::string(251, 'p') + ".jpg";
  const Row rows[] = {
      {"a thumbnail of 255 bytes",
       {"--render-thumbnails", "out", "--only", "pipes", "--size", "32x18", "--suffix", suffix}, 0,
       "✔ pipes → out/pipes" + suffix + ".png\n", "", {"out/", "out/pipes" + suffix + ".png png 32x18"}},
      {"a reel and its poster of 255 bytes",
       with({"--render-video", video, "--poster", poster, "--only", "pipes"}, tinyReel), 0,
       "✔ " + video + ": 2 frames, 1 scenes\n", "", {poster + " jpeg", video + " mp4 64x36"}},
  };
  expectRows(rows);
}

// A signal the run was started with ignored (a background job of a script) does not end it.
TEST(CommandLineProcess, AnIgnoredSigintStaysIgnored) {
  auto ignoreSigint = [](const fs::path&) { ::signal(SIGINT, SIG_IGN); };
  // Whether `pid` ignores SIGINT (its status in /proc says so).
  auto ignoring = [](pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("SigIgn:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1) & 1) != 0;
    return false;
  };
  // Once the child ignores SIGINT as it was started, interrupts the run over and over until it
  // ends by itself.
  auto interruptUntilDone = [ignoring](pid_t pid) {
    EXPECT_TRUE(noctivar::testing::waitUntil([&] { return ignoring(pid); }));
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGINT);
      ::usleep(2000);
    }
    return status;
  };
  const Row rows[] = {
      {"a reel", with({"--render-video", "v.mp4", "--only", "pipes"}, tinyReel), 0, "✔ v.mp4: 2 frames, 1 scenes\n",
       "", {"v.mp4 mp4 64x36"}, {}, ignoreSigint, interruptUntilDone},
      {"thumbnails", {"--render-thumbnails", "out", "--only", "pipes,snake", "--size", "32x18"}, 0,
       "✔ pipes → out/pipes.png\n✔ snake → out/snake.png\n", "",
       {"out/", "out/pipes.png png 32x18", "out/snake.png png 32x18"}, {}, ignoreSigint, interruptUntilDone},
  };
  expectRows(rows);
}

// An argument that is no option, nor the value of one, is said and otherwise ignored, in every
// mode and without one; so is a repeated option, whose first value is used.
TEST(CommandLineProcess, AnArgumentThatIsNoOptionIsSaid) {
  const Row rows[] = {
      {"thumbnails", {"--render-thumbnails", "out", "--only", "pipes", "--size", "32x18", "--sise", "64x36"}, 0,
       "✔ pipes → out/pipes.png\n", "⚠ --sise is not an option; ignored\n⚠ 64x36 is not an option; ignored\n",
       {"out/", "out/pipes.png png 32x18"}, {}, {}, {}, "out is not"},
      {"a benchmark", {"--benchmark", "--frame", "3", "--frames", "0", "--size", "99999x2"}, 1,
       "✘ --size 99999x2: larger than the GPU's largest texture, *\n",
       "⚠ --frame is not an option; ignored\n⚠ 3 is not an option; ignored\n", {}, {}, {}, {}, "0 is not"},
      {"a reel", with({"--render-video", "v.mp4", "--only", "pipes", "-fps", "5"}, tinyReel), 0,
       "✔ v.mp4: 2 frames, 1 scenes\n", "⚠ -fps is not an option; ignored\n⚠ 5 is not an option; ignored\n",
       {"v.mp4 mp4 64x36"}, {}, {}, {}, "v.mp4 is not"},
      {"a repeated option in thumbnails",
       {"--render-thumbnails", "out", "--only", "pipes", "--size", "32x18", "--size", "64x36"}, 0,
       "✔ pipes → out/pipes.png\n", "⚠ --size 64x36 repeats --size 32x18; ignored\n",
       {"out/", "out/pipes.png png 32x18"}},
      {"a repeated option in a reel", with(with({"--render-video", "v.mp4", "--only", "pipes"}, tinyReel), {"--fps", "5"}),
       0, "✔ v.mp4: 2 frames, 1 scenes\n", "⚠ --fps 5 repeats --fps 10; ignored\n", {"v.mp4 mp4 64x36"}},
      {"the window, here without a display", {"--render-thumbnail", "out", ""}, 1, "",
       "⚠ --render-thumbnail is not an option; ignored\n⚠ out is not an option; ignored\n"
       "⚠ \"\" is not an option; ignored\n",
       {}, {}, {}, {}, ""},
  };
  expectRows(rows);
}

// The reel makes its folder as the thumbnails and the poster make theirs.
TEST(CommandLineProcess, TheReelMakesItsFolder) {
  const Row rows[] = {
      {"a folder two deep", with({"--render-video", "new/deeper/v.mp4", "--only", "pipes"}, tinyReel), 0,
       "✔ new/deeper/v.mp4: 2 frames, 1 scenes\n", "", {"new/", "new/deeper/", "new/deeper/v.mp4 mp4 64x36"}},
      {"a file in the folder's place", with({"--render-video", "file/v.mp4", "--only", "pipes"}, tinyReel), 1,
       "✘ file/v.mp4: *\n", "", {"file 4 bytes"}, [](const fs::path& dir) { std::ofstream(dir / "file") << "file"; }},
  };
  expectRows(rows);
}

// An output that can take nothing is found before any work and said in one line, in plain words:
// an empty path (an unset variable in a script), a thumbnail folder that cannot be made or written
// into; a poster that cannot be written is said with its path and reason and the reel is kept.
TEST(CommandLineProcess, AnOutputThatCanTakeNothingIsSaidBeforeAnyWork) {
  auto fileInTheWay = [](const fs::path& dir) { std::ofstream(dir / "file") << "file"; };
  auto readOnlyFolder = [](const fs::path& dir) {
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir / "ro");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  };
  // Root writes anywhere: the run is an ordinary user's.
  auto ordinaryUser = [](const fs::path&) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
  };
  const Row rows[] = {
      {"an empty video path", with({"--render-video", "", "--only", "pipes"}, tinyReel), 1,
       "✘ --render-video \"\": an empty path names no file\n", "", {}},
      {"an empty poster path", with({"--render-video", "v.mp4", "--poster", "", "--only", "pipes"}, tinyReel), 1,
       "✘ --poster \"\": an empty path names no file\n", "", {}},
      {"an empty thumbnail folder", {"--render-thumbnails", "", "--only", "pipes", "--size", "32x18"}, 1,
       "✘ --render-thumbnails \"\": an empty path names no folder\n", "", {}},
      {"a file in the thumbnail folder's place", {"--render-thumbnails", "file/deeper", "--only", "pipes,snake",
       "--size", "32x18"}, 1, "✘ file/deeper: Not a directory\n", "", {"file 4 bytes"}, fileInTheWay},
      {"a thumbnail folder that cannot be written into", {"--render-thumbnails", "ro", "--only", "pipes,snake",
       "--size", "32x18"}, 1, "✘ ro: Permission denied\n", "", {"ro/"}, readOnlyFolder, ordinaryUser},
      {"a file in the poster folder's place",
       with({"--render-video", "v.mp4", "--poster", "file/p.jpg", "--only", "pipes"}, tinyReel), 0,
       "✔ v.mp4: 2 frames, 1 scenes\n", "⚠ the poster file/p.jpg not written: file: Not a directory\n",
       {"file 4 bytes", "v.mp4 mp4 64x36"}, fileInTheWay},
  };
  expectRows(rows);
}
