// The loggers of both programs: subsystem "com.noctivar", one per category.
//
// Lines go to the systemd journal when its socket exists, else to standard error. The least level
// written comes from NOCTIVAR_LOG_LEVEL ("debug", "info", "notice", "error", "fault"; default
// "notice"). Tests install a capture sink to see every line exactly, whatever the level.
//
// Every message is written as loggable() of platform/log/Quote.h gives it: a text from outside
// cannot begin a line of its own, whoever logs it.
//
// Repeated lines are limited, so that a peer that makes the same failure over and over cannot
// fill the journal: lines of one category and level whose first 40 bytes agree once digits are
// set aside (one "shape") are written at most 5 times in a second. The rest of that second is
// counted and written as one summary, "<the last of them, cut> ... repeated N times", once the
// second is over (by the log's own thread when no later line comes). At most 64 shapes are
// followed at once; lines of further shapes share one budget per category and level. Above the
// shapes, each category writes at most 300 lines and 32 KB a minute, summaries included; what
// it could not write is counted and written once the minute is over, as "log: N lines not
// written: over the budget of 300 lines and 32 KB a minute".
//
// Lines that peers cause have limits of their own, so that no peer can hide the process's own
// errors and faults. Every line said while an ordinary peer is served is the peers': the connection
// of such a peer says its lines, and runs its requests, its replies and its handlers, under a
// Log::PeerScope, and work started there carries the scope (a queue's items and timer handlers run
// under the scope they were submitted or set under). So a line needs no mark of its own, whoever
// says it and however far from the request. A line a peer causes outside such a scope (the listener
// refusing a connection) is logged through peerCaused():
//
//   Log::host().peerCaused().error("xpc: refused a connection ...");
//
// Such lines pass the repeat limit and a minute's budget of their own (again 64 shapes, 300 lines
// and 32 KB a minute per category, counted as "log: N lines peers caused not written: over their
// budget of 300 lines and 32 KB a minute"), beside those of the process's own lines, which a flood
// of them never uses up.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace noctivar::platform {

enum class LogLevel { debug = 0, info = 1, notice = 2, error = 3, fault = 4 };

struct LogLine {
  std::string category;
  LogLevel level;
  std::string message;
  bool peerCaused = false; // logged through Logger::peerCaused() or under a Log::PeerScope
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

class Logger {
public:
  explicit Logger(std::string category) : category_(std::move(category)) {}
  const std::string& category() const { return category_; }
  // The same category for lines a peer causes: they have their own limits (above).
  Logger peerCaused() const { return Logger(category_, true); }

  bool enabled(LogLevel level) const;
  void log(LogLevel level, std::string_view message) const;
  void debug(std::string_view m) const { log(LogLevel::debug, m); }
  void info(std::string_view m) const { log(LogLevel::info, m); }
  void notice(std::string_view m) const { log(LogLevel::notice, m); }
  void error(std::string_view m) const { log(LogLevel::error, m); }
  void fault(std::string_view m) const { log(LogLevel::fault, m); }

private:
  Logger(std::string category, bool peerCaused) : category_(std::move(category)), peerCaused_(peerCaused) {}

  std::string category_;
  bool peerCaused_ = false;
};

class Log {
public:
  static constexpr const char* subsystem = "com.noctivar";
  static const Logger& host();
  static const Logger& engine();
  static const Logger& settings();
  static const Logger& app();

  // While alive, every line this thread logs, of every category and level, is the peers' when
  // `servingPeer` is set, and the process's own when not; the thread's earlier state comes back
  // when it ends.
  class PeerScope {
  public:
    explicit PeerScope(bool servingPeer = true) noexcept;
    ~PeerScope();
    PeerScope(const PeerScope&) = delete;
    PeerScope& operator=(const PeerScope&) = delete;

  private:
    bool previous_;
  };
  // Whether this thread serves a peer now: the state to carry to work it starts elsewhere.
  static bool servingPeer() noexcept;
};

// Writes at debug level to the "host" log; the message is built only when debug lines are wanted.
void debugLog(const std::function<std::string()>& message);
void debugLog(std::string_view message);

// While alive, every line of every logger (all levels) is recorded here, and nothing reaches the
// journal or standard error. One capture at a time per process; for tests.
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // The messages of one category, in order.
  std::vector<std::string> messages(std::string_view category) const;
  bool contains(std::string_view category, std::string_view message) const;
  void clear();
  // From now on, captured lines pass the repeat limit and the budget as written lines do, timed by
  // `now`. The log's thread calls `now` too, until the capture ends: it must be safe to call from
  // another thread and outlive the capture.
  void limitRepeats(std::function<std::chrono::steady_clock::time_point()> now);
};

} // namespace noctivar::platform
