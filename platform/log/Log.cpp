/*
 * Routes each log line of the process to the systemd journal, or to stderr when the journal's
 * socket is absent, after a level threshold and two rate limits. Logger::log takes the sink's
 * mutex, passes the line through LineLimits, and writes whatever comes out only after letting the
 * mutex go. LineLimits keeps one LineLimit for the process's own lines and one for lines peers
 * cause, chosen by the logger or by a PeerScope on the calling thread. Each LineLimit turns
 * repeats of one shape past five a second, and lines of a category past its minute's budget, into
 * counts. The sink's flusher thread writes those counts when no later line comes. While a
 * LogCapture lives, lines go into its vector instead, with no threshold, and pass the limits only
 * after limitRepeats.
 */
#include "platform/log/Log.h"

#include "platform/log/Quote.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <systemd/sd-journal.h>
#include <syslog.h>

namespace noctivar::platform {

namespace {

// Set by Log::PeerScope for the calling thread alone, so lines a thread logs while serving a peer
// count in the peers' limits even through a logger that is not peer-caused.
thread_local bool servingPeerNow = false;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The repeat limit and the minute's budget of Log.h, for the process's own lines or for those peers
// cause. Not thread-safe: the sink's mutex guards it.
class LineLimit {
public:
  explicit LineLimit(bool peerCaused) : peerCaused_(peerCaused) {}

  // A shape is a line's category, its level and the first 40 characters of its message; at most 64
  // shapes are told apart, summaries quote at most 160 bytes, and a category writes 300 lines and
  // 32 KB a minute.
  static constexpr int perSecond = 5;
  static constexpr std::size_t shapeBytes = 40;
  static constexpr std::size_t maxShapes = 64;
  static constexpr std::size_t sampleBytes = 160;
  static constexpr uint64_t linesPerMinute = 300;
  static constexpr uint64_t bytesPerMinute = 32u << 10;

  // The lines to write for `line` at `now`: counts whose second or minute is over, then the line
  // itself unless its shape has used up its second or its category its minute.
  void pass(LogLine line, Clock::time_point now, std::vector<LogLine>& out) {
    // At most once a second, counts whose time is over are written first, so they come out ahead
    // of the line that follows them.
    if (now - lastSweep_ >= 1s) flush(now, out);
    std::string key = keyOf(line);
    auto it = shapes_.find(key);
    if (it == shapes_.end()) {
      // With 64 shapes kept, a new one falls into a catch-all key for its category and level, so a
      // stream of ever-new messages shares one shape instead of adding more.
      if (shapes_.size() >= maxShapes) key = line.category + '\x1f' + std::to_string(static_cast<int>(line.level)) + "\x1f*";
      it = shapes_.try_emplace(key, Shape{now}).first;
    }
    Shape& shape = it->second;
    // The shape's second is over: its repeats go out as one summary, and a new second starts with
    // this line.
    if (now - shape.since >= 1s) {
      summarise(shape, now, out);
      shape = Shape{now};
    }
    if (shape.written < perSecond) {
      ++shape.written;
      admit(std::move(line), 1, now, out);
      return;
    }
    // Past five in its second, the line is only counted; the latest is kept as the sample its
    // summary quotes.
    ++shape.repeated;
    shape.last = std::move(line);
    held_ = true;
  }

  // Writes the counts whose second or minute is over, and forgets what has nothing left to say.
  void flush(Clock::time_point now, std::vector<LogLine>& out) {
    lastSweep_ = now;
    // held_ is worked out again from what stays: a shape still in its second with repeats, or a
    // budget still in its minute with drops.
    held_ = false;
    for (auto it = shapes_.begin(); it != shapes_.end();) {
      if (now - it->second.since < 1s) {
        held_ = held_ || it->second.repeated > 0;
        ++it;
        continue;
      }
      summarise(it->second, now, out);
      it = shapes_.erase(it);
    }
    for (auto it = budgets_.begin(); it != budgets_.end();) {
      if (now - it->second.since < 1min) {
        held_ = held_ || it->second.dropped > 0;
        ++it;
        continue;
      }
      report(it->first, it->second, out);
      it = budgets_.erase(it);
    }
  }

  // Writes every count, whether its time is over or not: the process ends.
  void flushAll(Clock::time_point now, std::vector<LogLine>& out) {
    for (auto& [key, shape] : shapes_) summarise(shape, now, out);
    for (auto& [category, budget] : budgets_) report(category, budget, out);
    reset();
  }

  // Whether a count waits to be written.
  bool held() const { return held_; }

  void reset() {
    shapes_.clear();
    budgets_.clear();
    held_ = false;
  }

private:
  struct Shape {
    Clock::time_point since;
    int written = 0;
    uint64_t repeated = 0;
    LogLine last;
  };
  // What one category has written in its minute, and what it could not.
  struct Budget {
    Clock::time_point since;
    uint64_t lines = 0;
    uint64_t bytes = 0;
    uint64_t dropped = 0;
    LogLevel level = LogLevel::debug; // the highest of the lines dropped
  };

  static std::string keyOf(const LogLine& line) {
    std::string key = line.category + '\x1f' + std::to_string(static_cast<int>(line.level)) + '\x1f';
    std::size_t taken = 0;
    // Each run of digits becomes one '#', so "pid 41 left" and "pid 7 left" share a key; `taken`
    // counts the characters of the key, a run counting as one, up to 40.
    for (std::size_t i = 0; i < line.message.size() && taken < shapeBytes; ++i, ++taken) {
      if (std::isdigit(static_cast<unsigned char>(line.message[i]))) {
        while (i + 1 < line.message.size() && std::isdigit(static_cast<unsigned char>(line.message[i + 1]))) ++i;
        key += '#';
      } else {
        key += line.message[i];
      }
    }
    return key;
  }

  static LogLine summaryOf(Shape& shape) {
    std::string text = std::move(shape.last.message);
    if (text.size() > sampleBytes) {
      std::size_t cut = sampleBytes;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text.resize(cut);
      text += "…";
    }
    return LogLine{std::move(shape.last.category), shape.last.level,
                   text + " ... repeated " + std::to_string(shape.repeated) + " times", shape.last.peerCaused};
  }

  void summarise(Shape& shape, Clock::time_point now, std::vector<LogLine>& out) {
    if (shape.repeated == 0) return;
    // Kept before the reset below, so a summary that is dropped adds all its repeats to its
    // budget's count.
    const uint64_t repeated = shape.repeated;
    LogLine summary = summaryOf(shape);
    shape.repeated = 0;
    admit(std::move(summary), repeated, now, out);
  }

  // Writes `line`, which stands for `lines` lines logged, unless its category has used up its minute.
  void admit(LogLine line, uint64_t lines, Clock::time_point now, std::vector<LogLine>& out) {
    auto it = budgets_.try_emplace(line.category, Budget{now}).first;
    Budget& budget = it->second;
    if (now - budget.since >= 1min) {
      report(it->first, budget, out);
      budget = Budget{now};
    }
    // A summary costs one of the 300 lines however many it stands for; the bytes must fit too, so
    // a single 33 KB line is dropped even as the first of its minute.
    if (budget.lines < linesPerMinute && budget.bytes + line.message.size() <= bytesPerMinute) {
      ++budget.lines;
      budget.bytes += line.message.size();
      out.push_back(std::move(line));
      return;
    }
    // Dropped lines count by what they stand for: a summary of 37 repeats adds 37, and the report
    // takes the highest level dropped.
    budget.dropped += lines;
    budget.level = std::max(budget.level, line.level);
    held_ = true;
  }

  void report(const std::string& category, Budget& budget, std::vector<LogLine>& out) const {
    if (budget.dropped == 0) return;
    out.push_back(LogLine{category, budget.level,
                          "log: " + std::to_string(budget.dropped) +
                              (peerCaused_ ? " lines peers caused not written: over their budget of "
                                           : " lines not written: over the budget of ") +
                              std::to_string(linesPerMinute) + " lines and " + std::to_string(bytesPerMinute >> 10) +
                              " KB a minute",
                          peerCaused_});
    budget.dropped = 0;
  }

  std::unordered_map<std::string, Shape> shapes_;
  std::unordered_map<std::string, Budget> budgets_; // by category
  Clock::time_point lastSweep_{};
  bool held_ = false;
  bool peerCaused_;
};

// The process's own lines and those peers cause, each under limits of their own.
struct LineLimits {
  LineLimit own{false};
  LineLimit peers{true};

  void pass(LogLine line, Clock::time_point now, std::vector<LogLine>& out) {
    (line.peerCaused ? peers : own).pass(std::move(line), now, out);
  }
  void flush(Clock::time_point now, std::vector<LogLine>& out) {
    own.flush(now, out);
    peers.flush(now, out);
  }
  void flushAll(Clock::time_point now, std::vector<LogLine>& out) {
    own.flushAll(now, out);
    peers.flushAll(now, out);
  }
  bool held() const { return own.held() || peers.held(); }
  void reset() {
    own.reset();
    peers.reset();
  }
};

void writeLines(const std::vector<LogLine>& lines);

// Where every line goes. A count held back by the limit is written by a thread of the sink's own
// within a second or two even when no later line comes; the thread starts with the first count and
// ends, after writing what is still held, when the process does.
struct Sink {
  static constexpr auto flushPeriod = 500ms;

  std::mutex mutex;
  std::optional<std::vector<LogLine>> captured; // set while a LogCapture lives
  LineLimits limit;
  std::function<Clock::time_point()> captureClock; // set when captured lines are limited too
  std::condition_variable wake;
  std::thread flusher;
  pid_t flusherOwner = 0; // a child forked without it must not wait for it
  bool stopping = false;

  // Passes `line` through the limit; the mutex is held.
  void pass(LogLine line, Clock::time_point now, std::vector<LogLine>& out) {
    // The flusher is started or woken only as counts first come to be held, not on every line.
    const bool held = limit.held();
    limit.pass(std::move(line), now, out);
    if (held || !limit.held() || stopping) return;
    if (flusher.joinable()) {
      wake.notify_one();
      return;
    }
    try {
      flusher = std::thread([this] { flush(); });
      flusherOwner = ::getpid();
    } catch (const std::system_error&) {
      // No thread to spare: the counts go out with the next line, as they can.
    }
  }

  void flush() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (!limit.held()) {
        wake.wait(lock);
        continue;
      }
      wake.wait_for(lock, flushPeriod);
      // Captured without a clock, the limits are not in use and there is nothing to flush; with a
      // clock, counts go into the capture rather than out.
      if (stopping || (captured && !captureClock)) continue;
      std::vector<LogLine> lines;
      limit.flush(captureClock ? captureClock() : Clock::now(), captured ? *captured : lines);
      if (lines.empty()) continue;
      // Written without the mutex, so other threads can log in the meantime.
      lock.unlock();
      writeLines(lines);
      lock.lock();
    }
  }

  ~Sink() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (flusher.joinable()) {
      // A forked child's copy of the sink has no running flusher, so it detaches instead of
      // joining.
      if (flusherOwner == ::getpid()) flusher.join();
      else flusher.detach();
    }
    std::vector<LogLine> lines;
    {
      std::lock_guard lock(mutex);
      // Under a capture, the counts belong to the capture and are not written out.
      if (captured) return;
      limit.flushAll(Clock::now(), lines);
    }
    writeLines(lines);
  }
};

Sink& sink() {
  static Sink s;
  return s;
}

LogLevel thresholdFromEnvironment() {
  // Read once, on the first call to threshold; an unset or unknown value means notice.
  const char* v = std::getenv("NOCTIVAR_LOG_LEVEL");
  std::string s = v ? v : "";
  if (s == "debug") return LogLevel::debug;
  if (s == "info") return LogLevel::info;
  if (s == "error") return LogLevel::error;
  if (s == "fault") return LogLevel::fault;
  return LogLevel::notice;
}

LogLevel threshold() {
  static const LogLevel level = thresholdFromEnvironment();
  return level;
}

bool journalAvailable() {
  // Checked once per process; without the journal's socket, every line goes to stderr.
  static const bool available = [] {
    struct stat st {};
    return ::stat("/run/systemd/journal/socket", &st) == 0;
  }();
  return available;
}

int syslogPriority(LogLevel level) {
  switch (level) {
  case LogLevel::debug: return LOG_DEBUG;
  case LogLevel::info: return LOG_INFO;
  case LogLevel::notice: return LOG_NOTICE;
  case LogLevel::error: return LOG_ERR;
  case LogLevel::fault: return LOG_CRIT;
  }
  return LOG_NOTICE;
}

const char* levelName(LogLevel level) {
  switch (level) {
  case LogLevel::debug: return "debug";
  case LogLevel::info: return "info";
  case LogLevel::notice: return "notice";
  case LogLevel::error: return "error";
  case LogLevel::fault: return "fault";
  }
  return "notice";
}

void writeLines(const std::vector<LogLine>& lines) {
  for (const auto& line : lines) {
    if (journalAvailable()) {
      sd_journal_send("MESSAGE=%s", line.message.c_str(), "PRIORITY=%d", syslogPriority(line.level),
                      "SYSLOG_IDENTIFIER=noctivar", "NOCTIVAR_SUBSYSTEM=%s", Log::subsystem, "NOCTIVAR_CATEGORY=%s",
                      line.category.c_str(), nullptr);
      continue;
    }
    std::fprintf(stderr, "[%s:%s] %s: %s\n", Log::subsystem, line.category.c_str(), levelName(line.level),
                 line.message.c_str());
  }
}

} // namespace

bool Logger::enabled(LogLevel level) const {
  {
    std::lock_guard lock(sink().mutex);
    // A capture sees every level, whatever the threshold.
    if (sink().captured) return true;
  }
  return level >= threshold();
}

void Logger::log(LogLevel level, std::string_view message) const {
  const bool peerCaused = peerCaused_ || servingPeerNow;
  std::vector<LogLine> lines;
  {
    Sink& to = sink();
    std::lock_guard lock(to.mutex);
    if (to.captured) {
      // Captured lines skip the threshold; they pass the limits only when limitRepeats gave a
      // clock, and land in the capture either way.
      LogLine line{category_, level, loggable(message), peerCaused};
      if (to.captureClock) to.pass(std::move(line), to.captureClock(), *to.captured);
      else to.captured->push_back(std::move(line));
      return;
    }
    if (level < threshold()) return;
    to.pass(LogLine{category_, level, loggable(message), peerCaused}, Clock::now(), lines);
  }
  writeLines(lines);
}

// Saves the thread's previous value, and the destructor restores it, so scopes nest.
Log::PeerScope::PeerScope(bool servingPeer) noexcept : previous_(std::exchange(servingPeerNow, servingPeer)) {}
Log::PeerScope::~PeerScope() { servingPeerNow = previous_; }
bool Log::servingPeer() noexcept { return servingPeerNow; }

const Logger& Log::host() {
  static const Logger l("host");
  return l;
}
const Logger& Log::engine() {
  static const Logger l("engine");
  return l;
}
const Logger& Log::settings() {
  static const Logger l("settings");
  return l;
}
const Logger& Log::app() {
  static const Logger l("app");
  return l;
}

void debugLog(const std::function<std::string()>& message) {
  // The message is built only when debug lines would be kept.
  if (!Log::host().enabled(LogLevel::debug)) return;
  Log::host().debug(message());
}

void debugLog(std::string_view message) { Log::host().debug(message); }

LogCapture::LogCapture() {
  std::lock_guard lock(sink().mutex);
  sink().captured.emplace();
}

LogCapture::~LogCapture() {
  std::lock_guard lock(sink().mutex);
  sink().captured.reset();
  // Counts left from a limited capture are dropped, so they never reach the process's own log.
  if (sink().captureClock) {
    sink().captureClock = nullptr;
    sink().limit.reset();
  }
}

void LogCapture::limitRepeats(std::function<std::chrono::steady_clock::time_point()> now) {
  std::lock_guard lock(sink().mutex);
  // Starts the limits afresh, so counts from before the capture do not mix with its lines.
  sink().limit.reset();
  sink().captureClock = std::move(now);
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(sink().mutex);
  // A copy taken under the mutex, so callers can read it while other threads go on logging.
  return sink().captured ? *sink().captured : std::vector<LogLine>{};
}

std::vector<std::string> LogCapture::messages(std::string_view category) const {
  std::vector<std::string> out;
  for (const auto& l : lines())
    if (l.category == category) out.push_back(l.message);
  return out;
}

bool LogCapture::contains(std::string_view category, std::string_view message) const {
  auto ls = lines();
  return std::any_of(ls.begin(), ls.end(),
                     [&](const LogLine& l) { return l.category == category && l.message == message; });
}

void LogCapture::clear() {
  std::lock_guard lock(sink().mutex);
  if (sink().captured) sink().captured->clear();
}

} // namespace noctivar::platform
