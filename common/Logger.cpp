/*
 * Turns printf-style log calls into records and hands each to the one sink the process shares. A
 * call first passes the threshold, an atomic read without a lock, then is formatted on the calling
 * thread, and only then takes the slot's mutex for long enough to copy the sink's pointer. The
 * standard error and journal sinks build their text on the calling thread as well, but push it to
 * a queue whose own thread does the output. The memory sink keeps its records under its own mutex
 * instead. Both the sink and the journal's queue are made on first use.
 */
#include "common/Logger.h"

#include <sys/time.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "common/LineWriter.h"
#include "common/OutputQueue.h"

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
// What the journal's queue holds: as much as standard error's.
constexpr size_t kJournalQueueBytes = LineWriter::kQueueBytes;

// The choice is made once and kept in the slot: a journal socket that appears later is not noticed
// until setSink(nullptr) chooses again.
std::shared_ptr<LogSink> makeDefaultSink() {
    if (JournalLogSink::available()) return std::make_shared<JournalLogSink>();
    return std::make_shared<StderrLogSink>();
}

// The sink is a process-wide singleton that is never destroyed, so a thread still logging while
// the process exits touches nothing freed.
struct SinkSlot {
    // Guards `sink` only; `threshold` is atomic so that a line below it costs no lock.
    std::mutex mutex;
    std::shared_ptr<LogSink> sink;
    std::atomic<int> threshold{static_cast<int>(LogLevel::Info)};
};

SinkSlot& slot() {
    static auto* instance = new SinkSlot;
    return *instance;
}

// Returns a counted reference, not a plain pointer: setSink may replace the sink while another
// thread is still inside its write(), and the old one then lives until that write returns.
std::shared_ptr<LogSink> currentSink() {
    SinkSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.sink) s.sink = makeDefaultSink();
    return s.sink;
}

// Formats into the stack buffer first and allocates a larger one only when the text needs it. The
// first pass uses a copy of `args`, because vsnprintf consumes the list and the second pass needs
// it intact. 511 characters still fit beside the terminating NUL; for 512, `needed` is not below
// the buffer's size, so a string of 513 is filled and then cut to 512.
std::string format(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int needed = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    // A format error gives an empty message; the record itself still goes to the sink.
    if (needed < 0) return std::string();
    if (static_cast<size_t>(needed) < sizeof small) return std::string(small, static_cast<size_t>(needed));
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<size_t>(needed));
    return text;
}

// Syslog's severities, which run opposite to LogLevel: the lower the number, the graver the line.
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

// A journal entry: its fields, each "NAME=value", with a NUL byte after each but the last. A value
// ends at its first NUL byte, as a C string's.
std::string journalEntry(LogLevel level, std::string_view subsystem, std::string_view category,
                         std::string_view message) {
    // Without this cut, a NUL inside a message would end its field early and sendJournalEntry
    // would send the remainder as a field of its own. Text without a NUL is kept whole, since find
    // then gives npos.
    const auto cText = [](std::string_view text) { return text.substr(0, text.find('\0')); };
    std::string entry = "MESSAGE=";
    entry += cText(message);
    entry += '\0';
    entry += "PRIORITY=" + std::to_string(journalPriority(level));
    entry += '\0';
    entry += "SYSLOG_IDENTIFIER=";
    entry += cText(subsystem);
    entry += '\0';
    entry += "SUBSYSTEM=";
    entry += cText(subsystem);
    entry += '\0';
    entry += "CATEGORY=";
    entry += cText(category);
    return entry;
}

// Splits the entry at its NUL bytes into the array sd_journal_sendv takes. The pieces point into
// `entry`, so nothing is copied. For "A=1", NUL, "B=2" (7 bytes) the first piece is [0, 3) and the
// second starts at 4; no further NUL is found, so its end becomes 7 and the loop stops.
bool sendJournalEntry(const std::string& entry) {
    std::vector<iovec> fields;
    for (size_t at = 0;;) {
        const size_t end = std::min(entry.find('\0', at), entry.size());
        fields.push_back(iovec{const_cast<char*>(entry.data() + at), end - at});
        if (end == entry.size()) break;
        at = end + 1;
    }
    return sd_journal_sendv(fields.data(), static_cast<int>(fields.size())) >= 0;
}

// The journal's entries go through a queue of their own, sent on its thread: a journal that takes
// no entry (sd_journal_send blocks then) holds no caller (never destroyed).
OutputQueue& journalQueue() {
    static OutputQueue* queue = [] {
        auto* made = new OutputQueue(kJournalQueueBytes, &sendJournalEntry, [](unsigned long dropped) {
            return journalEntry(LogLevel::Warning, kApplicationIdentifier, "Logger",
                                std::to_string(dropped) + " log lines dropped");
        });
        made->servesTheProcess();
        return made;
    }();
    return *queue;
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

// The threshold is tested before the argument list is opened, so a dropped line costs one atomic
// load, though the caller has already evaluated its arguments.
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
    // Formatted before the sink is fetched, so no lock is held during that work.
    const LogRecord record{level, subsystem_, category_, format(fmt, args)};
    currentSink()->write(record);
}

bool Logger::enabled(LogLevel level) {
    // Relaxed is enough: the threshold publishes no other data, so a thread may at worst act on
    // the former value for a moment.
    return static_cast<int>(level) >= slot().threshold.load(std::memory_order_relaxed);
}

std::shared_ptr<LogSink> Logger::setSink(std::shared_ptr<LogSink> sink) {
    SinkSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Null when no line has been logged and no sink set yet; handing that null back to setSink
    // later installs the default, so saving and restoring works in either case.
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

void Logger::flush(std::chrono::milliseconds most) {
    // Reaches only queues already marked as serving the process; one that was never used does not
    // exist yet and has nothing to wait for. Whether the time sufficed is not reported.
    OutputQueue::deliverProcessQueues(std::chrono::steady_clock::now() + most);
}

// ---- Memory sink ---------------------------------------------------------------------------------

void MemoryLogSink::write(const LogRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
}

// A copy, so the caller can walk it while other threads go on logging.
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

// An empty `text` is found in every message, so it asks only whether there is any record.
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
    // The _r form fills the caller's own struct; localtime's shared one could be overwritten by
    // another logging thread.
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = stamp;
    char millis[24];
    // Padded to three digits: 45678 microseconds give ".045", not ".45".
    std::snprintf(millis, sizeof millis, ".%03ld ", static_cast<long>(now.tv_usec / 1000));
    line += millis;
    line += LogLevelName(record.level);
    line += " [";
    line += record.category;
    line += "] ";
    line += record.message;
    line += '\n';
    // Queued: a standard error that nobody reads never holds the caller.
    LineWriter::standardError().write(line);
}

// ---- Journal -------------------------------------------------------------------------------------

void JournalLogSink::write(const LogRecord& record) {
    // The result is not needed here: the queue counts a dropped entry itself and announces it
    // later.
    journalQueue().push(journalEntry(record.level, record.subsystem, record.category, record.message));
}

bool JournalLogSink::available() {
    return access(kJournalSocket, F_OK) == 0;
}
