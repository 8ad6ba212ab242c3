#include "common/Logger.h"

#include <sys/time.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "common/LineWriter.h"

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

std::shared_ptr<LogSink> makeDefaultSink() {
    if (JournalLogSink::available()) return std::make_shared<JournalLogSink>();
    return std::make_shared<StderrLogSink>();
}

// The sink is a process-wide singleton that is never destroyed, so a thread still logging while
// the process exits touches nothing freed.
struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink;
    std::atomic<int> threshold{static_cast<int>(LogLevel::Info)};
};

SinkSlot& slot() {
    static auto* instance = new SinkSlot;
    return *instance;
}

std::shared_ptr<LogSink> currentSink() {
    SinkSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.sink) s.sink = makeDefaultSink();
    return s.sink;
}

std::string format(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int needed = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (needed < 0) return std::string();
    if (static_cast<size_t>(needed) < sizeof small) return std::string(small, static_cast<size_t>(needed));
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<size_t>(needed));
    return text;
}

int journalPriority(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return 7;
        case LogLevel::Info:
            return 6;
        case LogLevel::Warning:
            return 4;
        case LogLevel::Error:
            return 3;
    }
    return 6;
}

}  // namespace

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
    }
    return "INFO";
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

#define LOGGER_LEVEL_FUNCTION(name, level)          \
    void Logger::name(const char* fmt, ...) const { \
        if (!enabled(level)) return;                \
        va_list args;                               \
        va_start(args, fmt);                        \
        emit(level, fmt, args);                     \
        va_end(args);                               \
    }
LOGGER_LEVEL_FUNCTION(debug, LogLevel::Debug)
LOGGER_LEVEL_FUNCTION(info, LogLevel::Info)
LOGGER_LEVEL_FUNCTION(warning, LogLevel::Warning)
LOGGER_LEVEL_FUNCTION(error, LogLevel::Error)
#undef LOGGER_LEVEL_FUNCTION

void Logger::emit(LogLevel level, const char* fmt, va_list args) const {
    const LogRecord record{level, subsystem_, category_, format(fmt, args)};
    currentSink()->write(record);
}

bool Logger::enabled(LogLevel level) {
    return static_cast<int>(level) >= slot().threshold.load(std::memory_order_relaxed);
}

std::shared_ptr<LogSink> Logger::setSink(std::shared_ptr<LogSink> sink) {
    SinkSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<LogSink> previous = std::move(s.sink);
    s.sink = sink ? std::move(sink) : makeDefaultSink();
    return previous;
}

void Logger::setThreshold(LogLevel level) {
    slot().threshold.store(static_cast<int>(level));
}

LogLevel Logger::threshold() {
    return static_cast<LogLevel>(slot().threshold.load());
}

// ---- Memory sink ---------------------------------------------------------------------------------

void MemoryLogSink::write(const LogRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> MemoryLogSink::records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<std::string> MemoryLogSink::messages(std::string_view category) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const LogRecord& record : records_)
        if (category.empty() || record.category == category) out.push_back(record.message);
    return out;
}

bool MemoryLogSink::contains(std::string_view text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const LogRecord& record : records_)
        if (record.message.find(text) != std::string::npos) return true;
    return false;
}

bool MemoryLogSink::contains(LogLevel level, std::string_view text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const LogRecord& record : records_)
        if (record.level == level && record.message.find(text) != std::string::npos) return true;
    return false;
}

void MemoryLogSink::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

// ---- Standard error ------------------------------------------------------------------------------

void StderrLogSink::write(const LogRecord& record) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = stamp;
    char millis[24];
    std::snprintf(millis, sizeof millis, ".%03ld ", static_cast<long>(now.tv_usec / 1000));
    line += millis;
    line += LogLevelName(record.level);
    line += " [";
    line += record.category;
    line += "] ";
    line += record.message;
    line += '\n';
    // A standard error that nobody reads (a pipe whose reader stalls) never holds the caller: the
    // line is dropped.
    LineWriter::standardError().write(line);
}

// ---- Journal -------------------------------------------------------------------------------------

void JournalLogSink::write(const LogRecord& record) {
    sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d", journalPriority(record.level),
                    "SYSLOG_IDENTIFIER=%s", record.subsystem.c_str(), "SUBSYSTEM=%s",
                    record.subsystem.c_str(), "CATEGORY=%s", record.category.c_str(), nullptr);
}

bool JournalLogSink::available() {
    return access(kJournalSocket, F_OK) == 0;
}
