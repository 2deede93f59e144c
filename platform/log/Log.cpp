#include "platform/log/Log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <syslog.h>

namespace noctivar::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The repeat limit of Log.h. Not thread-safe: the sink's mutex guards it.
class RepeatLimit {
public:
  static constexpr int perSecond = 5;
  static constexpr std::size_t shapeBytes = 40;
  static constexpr std::size_t maxShapes = 64;
  static constexpr std::size_t sampleBytes = 160;

  // The lines to write for `line` at `now`: summaries of shapes whose second is over, then the
  // line itself unless its shape has used up its second.
  void pass(LogLine line, Clock::time_point now, std::vector<LogLine>& out) {
    if (now - lastSweep_ >= std::chrono::seconds(1)) sweep(now, out);
    std::string key = keyOf(line);
    auto it = shapes_.find(key);
    if (it == shapes_.end()) {
      if (shapes_.size() >= maxShapes) key = line.category + '\x1f' + std::to_string(static_cast<int>(line.level)) + "\x1f*";
      it = shapes_.try_emplace(key, Shape{now}).first;
    }
    Shape& shape = it->second;
    if (now - shape.since >= std::chrono::seconds(1)) {
      summarise(shape, out);
      shape = Shape{now};
    }
    if (shape.written < perSecond) {
      ++shape.written;
      out.push_back(std::move(line));
      return;
    }
    ++shape.repeated;
    shape.last = std::move(line);
  }

  void reset() { shapes_.clear(); }

private:
  struct Shape {
    Clock::time_point since;
    int written = 0;
    uint64_t repeated = 0;
    LogLine last;
  };

  static std::string keyOf(const LogLine& line) {
    std::string key = line.category + '\x1f' + std::to_string(static_cast<int>(line.level)) + '\x1f';
    std::size_t taken = 0;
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

  static void summarise(Shape& shape, std::vector<LogLine>& out) {
    if (shape.repeated == 0) return;
    std::string text = std::move(shape.last.message);
    if (text.size() > sampleBytes) {
      std::size_t cut = sampleBytes;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text.resize(cut);
      text += "…";
    }
    out.push_back(LogLine{std::move(shape.last.category), shape.last.level,
                          text + " ... repeated " + std::to_string(shape.repeated) + " times"});
    shape.repeated = 0;
  }

  // Summarises every shape whose second is over and forgets those with nothing left to say.
  void sweep(Clock::time_point now, std::vector<LogLine>& out) {
    lastSweep_ = now;
    for (auto it = shapes_.begin(); it != shapes_.end();) {
      if (now - it->second.since < std::chrono::seconds(1)) {
        ++it;
        continue;
      }
      summarise(it->second, out);
      it = shapes_.erase(it);
    }
  }

  std::unordered_map<std::string, Shape> shapes_;
  Clock::time_point lastSweep_{};
};

struct Sink {
  std::mutex mutex;
  std::optional<std::vector<LogLine>> captured; // set while a LogCapture lives
  RepeatLimit limit;
  std::function<Clock::time_point()> captureClock; // set when captured lines are limited too
};

Sink& sink() {
  static Sink s;
  return s;
}

LogLevel thresholdFromEnvironment() {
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

} // namespace

bool Logger::enabled(LogLevel level) const {
  {
    std::lock_guard lock(sink().mutex);
    if (sink().captured) return true;
  }
  return level >= threshold();
}

void Logger::log(LogLevel level, std::string_view message) const {
  std::vector<LogLine> lines;
  {
    std::lock_guard lock(sink().mutex);
    if (sink().captured) {
      if (sink().captureClock)
        sink().limit.pass(LogLine{category_, level, std::string(message)}, sink().captureClock(), *sink().captured);
      else
        sink().captured->push_back(LogLine{category_, level, std::string(message)});
      return;
    }
    if (level < threshold()) return;
    sink().limit.pass(LogLine{category_, level, std::string(message)}, Clock::now(), lines);
  }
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
  if (sink().captureClock) {
    sink().captureClock = nullptr;
    sink().limit.reset();
  }
}

void LogCapture::limitRepeats(std::function<std::chrono::steady_clock::time_point()> now) {
  std::lock_guard lock(sink().mutex);
  sink().limit.reset();
  sink().captureClock = std::move(now);
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(sink().mutex);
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
