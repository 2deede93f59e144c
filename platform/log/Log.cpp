#include "platform/log/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <syslog.h>

namespace noctivar::platform {

namespace {

struct Sink {
  std::mutex mutex;
  std::optional<std::vector<LogLine>> captured; // set while a LogCapture lives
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
  {
    std::lock_guard lock(sink().mutex);
    if (sink().captured) {
      sink().captured->push_back(LogLine{category_, level, std::string(message)});
      return;
    }
  }
  if (level < threshold()) return;
  if (journalAvailable()) {
    sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(), "PRIORITY=%d",
                    syslogPriority(level), "SYSLOG_IDENTIFIER=noctivar", "NOCTIVAR_SUBSYSTEM=%s",
                    Log::subsystem, "NOCTIVAR_CATEGORY=%s", category_.c_str(), nullptr);
    return;
  }
  std::fprintf(stderr, "[%s:%s] %s: %.*s\n", Log::subsystem, category_.c_str(), levelName(level),
               static_cast<int>(message.size()), message.data());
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
