// Logging facade of the engine and the receiver: one logger per type, named by the application's
// identifier (subsystem) and the type's name (category), over one process-wide sink.
//
// The default sink is the systemd journal when its socket exists, else standard error. Tests
// install a MemoryLogSink. Lines below the process-wide threshold (Info by default) are dropped
// before they are formatted. Nothing masks values by itself: a caller that logs a request or a
// reply passes it through redactedForLog (Redaction.h) first.
//
// Every member may be called from any thread. The sink runs on the logging thread, outside any
// lock of this facade; a sink must not log.
#pragma once

#include <chrono>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Subsystem of every logger of the application.
inline constexpr const char* kApplicationIdentifier = "VarnelReceiver";

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// Upper-case name of a level ("DEBUG", "INFO", "WARNING", "ERROR").
const char* LogLevelName(LogLevel level);

struct LogRecord {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
};

class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

class Logger {
  public:
    Logger(std::string subsystem, std::string category);

    void debug(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void warning(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

    // True when a line of `level` passes the threshold; lets a caller skip building an argument
    // (a masked payload, say) for a line that would be dropped.
    static bool enabled(LogLevel level);

    // Installs `sink` for every logger and returns the one it replaces; null puts the default sink
    // (journal or standard error) back.
    static std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);
    static void setThreshold(LogLevel level);
    static LogLevel threshold();

    // Waits up to `most` for the lines written so far to reach the journal, standard error and
    // standard output (their queues), for a process about to end without exit's handlers (which
    // give them a moment of their own).
    static void flush(std::chrono::milliseconds most);

  private:
    void emit(LogLevel level, const char* fmt, va_list args) const;

    std::string subsystem_;
    std::string category_;
};

// Keeps every record, for tests.
class MemoryLogSink : public LogSink {
  public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    // Messages in order, optionally only those of one category.
    std::vector<std::string> messages(std::string_view category = {}) const;
    // True when some message of `level` contains `text`.
    bool contains(std::string_view text) const;
    bool contains(LogLevel level, std::string_view text) const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// Standard error, one line per record: local time with milliseconds, level, [category], message.
// A write never holds the caller: the line is queued for standard error's writer (LineWriter),
// which drops what its queue cannot hold and says how many lines it dropped.
class StderrLogSink : public LogSink {
  public:
    void write(const LogRecord& record) override;
};

// The systemd journal: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER (the subsystem), SUBSYSTEM, CATEGORY.
// A write never holds the caller: the entry is queued (OutputQueue) and sent on the queue's own
// thread; entries the queue cannot hold are dropped, and the next that goes follows a warning
// "N log lines dropped" (category Logger).
class JournalLogSink : public LogSink {
  public:
    void write(const LogRecord& record) override;
    // True when the journal's socket exists.
    static bool available();
};
