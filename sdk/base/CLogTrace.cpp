#include "base/CLogTrace.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "base/Mutex_zemsdk.h"

namespace {

constexpr size_t kLineBuffer = 2000;
constexpr size_t kLineBound = 1998;  // bytes for the whole line before "\n", terminator included
constexpr size_t kReducedText = 80;  // bytes for the text while the reduce flag is set

constexpr unsigned kOptTime = 0x01;
constexpr unsigned kOptLevel = 0x02;
constexpr unsigned kOptModule = 0x04;
constexpr unsigned kOptInstance = 0x10;
constexpr unsigned kOptThread = 0x20;
constexpr unsigned kDefaultOptions = kOptTime | kOptLevel | kOptModule | kOptInstance | kOptThread;

constexpr unsigned kNoInstance = static_cast<unsigned>(-1);

// What each LOG_OUTPUT_FORMAT_OPTIONS value does, in value order 0..9.
struct OptionSwitch {
    unsigned bit;
    bool on;
};
// clang-format off
constexpr OptionSwitch kOptionSwitches[] = {
    {kOptTime, true},     {kOptTime, false},
    {kOptModule, true},   {kOptModule, false},
    {kOptLevel, false},   {kOptLevel, true},
    {kOptInstance, true}, {kOptInstance, false},
    {kOptThread, true},   {kOptThread, false},
};
// clang-format on

const char* LevelTag(LOG_LEVEL level) {
    switch (level) {
        case LOG_LEVEL_ERROR:
            return "[ERROR]:";
        case LOG_LEVEL_WARN:
            return "[WARN ]:";
        case LOG_LEVEL_INFO:
            return "[INFO ]:";
        case LOG_LEVEL_TRACE:
            return "[TRACE]:";
        case LOG_LEVEL_DEBUG:
            return "[DEBUG]:";
        default:
            return "";
    }
}

// Drops every line.
void defLOut(const char*) {}

// Process-wide logger state. Never destroyed: a thread still logging at exit touches nothing freed.
struct LoggerState {
    std::atomic<LOG_LEVEL> defLevel{LOG_LEVEL_INFO};
    std::atomic<unsigned> options{kDefaultOptions};
    std::atomic<ZEM_SDK_LogCallBack> sink{nullptr};
    std::atomic<bool> reduce{false};
    std::atomic<CLogTrace::InstanceNameLookup> nameLookup{nullptr};

    // Module thresholds, under their own lock so that the filter never takes the log lock.
    // std::less<> lets the filter look names up without building a string.
    std::shared_mutex modulesLock;
    std::map<std::string, LOG_LEVEL, std::less<>> modules;
    // The highest module threshold (-1 while there is none), written under modulesLock: a line
    // above it and above the default threshold is rejected without the lock and the look-up.
    std::atomic<int> highestModuleLevel{-1};

    char line[kLineBuffer] = {};
};

LoggerState& State() {
    static LoggerState* state = new LoggerState;
    return *state;
}

// The log lock: guards the line buffer and is held across the sink call.
Mutex_zemsdk& TraceMutex() {
    static Mutex_zemsdk* mutex = new Mutex_zemsdk;
    return *mutex;
}

// Set while this thread holds the log lock (the sink runs then); a nested log call on the same
// thread would otherwise lock the non-recursive lock again.
thread_local bool t_insideLog = false;

// Appends to the line buffer within `room` bytes (terminator included) of its current end, cutting
// what does not fit.
class LineWriter {
  public:
    explicit LineWriter(char* buffer) : m_buf(buffer) {}

    size_t Room() const { return kLineBound - m_len; }
    size_t Length() const { return m_len; }

    void Append(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, fmt);
        AppendV(Room(), fmt, args);
        va_end(args);
    }

    void AppendV(size_t room, const char* fmt, va_list args) {
        if (room == 0) return;
        int n = std::vsnprintf(m_buf + m_len, room, fmt, args);
        if (n < 0) {
            m_buf[m_len] = '\0';
            return;
        }
        m_len += std::min(static_cast<size_t>(n), room - 1);
    }

    // The line end is the one piece allowed past the bound: the line then holds at most 1998
    // characters.
    void End() {
        m_buf[m_len++] = '\n';
        m_buf[m_len] = '\0';
    }

  private:
    char* m_buf;
    size_t m_len = 0;
};

void AppendInstance(LineWriter& out, unsigned instance) {
    const int id = static_cast<int>(instance);
    if (instance == 0 || instance == kNoInstance) {
        out.Append("<I=%02d> ", id);
        return;
    }
    std::string name;
    if (auto lookup = State().nameLookup.load()) {
        try {
            name = lookup(instance);
        } catch (...) {
            return;  // the name cannot be read: the part is left out
        }
    }
    out.Append("<I=%02d '%s'> ", id, name.c_str());
}

void AppendTime(LineWriter& out) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    if (strftime(stamp, sizeof stamp, "<%Y-%m-%d %H:%M:%S", &local) == 0) stamp[0] = '\0';
    out.Append("%s.%03d> ", stamp, static_cast<int>(now.tv_nsec / 1000000));
}

void AppendThread(LineWriter& out) {
    char id[2 + 2 * sizeof(unsigned long) + 1];
    std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(pthread_self()));
    out.Append("{%s}:", id);
}

}  // namespace

CLogTrace::CLogTrace(const char* moduleName, unsigned instanceId)
    : m_module(moduleName != nullptr ? moduleName : ""), m_instanceId(instanceId) {
    ZEM_SDK_LogCallBack none = nullptr;
    State().sink.compare_exchange_strong(none, &defLOut);
}

#define CLOGTRACE_LEVEL_MEMBER(name, level)                     \
    void CLogTrace::name(const char* fmt, ...) {                \
        va_list args;                                           \
        va_start(args, fmt);                                    \
        LOut(m_instanceId, m_module.c_str(), level, fmt, args); \
        va_end(args);                                           \
    }

CLOGTRACE_LEVEL_MEMBER(Error, LOG_LEVEL_ERROR)
CLOGTRACE_LEVEL_MEMBER(Warning, LOG_LEVEL_WARN)
CLOGTRACE_LEVEL_MEMBER(Info, LOG_LEVEL_INFO)
CLOGTRACE_LEVEL_MEMBER(Trace, LOG_LEVEL_TRACE)
CLOGTRACE_LEVEL_MEMBER(Debug, LOG_LEVEL_DEBUG)

#undef CLOGTRACE_LEVEL_MEMBER

bool CLogTrace::NeedToOutput(const char* module, LOG_LEVEL level) {
    LoggerState& state = State();
    if (level > state.defLevel.load(std::memory_order_relaxed) &&
        level > state.highestModuleLevel.load(std::memory_order_relaxed))
        return false;
    const std::string_view name = module != nullptr ? module : "";
    LOG_LEVEL threshold;
    {
        std::shared_lock lock(state.modulesLock);
        auto found = state.modules.find(name);
        threshold = found != state.modules.end() ? found->second : state.defLevel.load();
    }
    // A threshold below 0 lets nothing pass, not even a line of a negative level.
    return threshold >= 0 && level <= threshold;
}

void CLogTrace::LOut(unsigned instance, const char* module, LOG_LEVEL level, const char* fmt, va_list args) {
    if (!NeedToOutput(module, level)) return;
    if (t_insideLog) return;  // logged from inside the sink: dropped

    LoggerState& state = State();
    Mutex_zemsdk& lock = TraceMutex();
    lock.Lock();
    t_insideLog = true;

    LineWriter out(state.line);
    const unsigned options = state.options.load();
    if (options & kOptInstance) AppendInstance(out, instance);
    if (options & kOptTime) AppendTime(out);
    if (options & kOptLevel) out.Append("%s", LevelTag(level));
    if (options & kOptThread) AppendThread(out);
    if (options & kOptModule) out.Append("%s:", module != nullptr ? module : "");
    out.Append(" ");
    if (fmt != nullptr) {
        const size_t room = state.reduce.load() ? std::min(kReducedText, out.Room()) : out.Room();
        out.AppendV(room, fmt, args);
    }
    out.End();

    if (ZEM_SDK_LogCallBack sink = state.sink.load()) {
        try {
            sink(state.line);
        } catch (...) {
        }
    }

    std::memset(state.line, 0, out.Length() + 1);
    t_insideLog = false;
    lock.Unlock();
}

bool CLogTrace::ReduceTraceBuffer(bool on) {
    State().reduce.store(on);
    return on;
}

void CLogTrace::SetCallBack(ZEM_SDK_LogCallBack sink) {
    State().sink.store(sink);
}

void CLogTrace::SetDefaultLogLevel(LOG_LEVEL level) {
    State().defLevel.store(level);
}

void CLogTrace::SetModuleLogLevel(const char* module, LOG_LEVEL level) {
    LoggerState& state = State();
    std::unique_lock lock(state.modulesLock);
    state.modules.insert_or_assign(std::string(module != nullptr ? module : ""), level);
    int highest = -1;
    for (const auto& entry : state.modules) highest = std::max<int>(highest, entry.second);
    state.highestModuleLevel.store(highest);
}

void CLogTrace::SetOutputFormatOption(LOG_OUTPUT_FORMAT_OPTIONS option) {
    if (option < 0 || option >= static_cast<int>(std::size(kOptionSwitches))) return;
    const OptionSwitch& change = kOptionSwitches[option];
    if (change.on) {
        State().options.fetch_or(change.bit);
    } else {
        State().options.fetch_and(~change.bit);
    }
}

LOG_LEVEL CLogTrace::GetDefaultLogLevel() {
    return State().defLevel.load();
}

unsigned CLogTrace::GetOutputOptions() {
    return State().options.load();
}

void CLogTrace::SetOutputOptions(unsigned bits) {
    State().options.store(bits);
}

void CLogTrace::SetInstanceNameLookup(InstanceNameLookup lookup) {
    State().nameLookup.store(lookup);
}

void CLogTrace::defaultLOutCallback(const char* line) {
    if (line == nullptr) return;
    // Escaped in chunks and written at once: the same bytes as one printf("%c") per character.
    static constexpr char kHex[] = "0123456789ABCDEF";
    char out[1024];
    size_t used = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(line); *p != 0; ++p) {
        if (used + 4 > sizeof out) {
            std::fwrite(out, 1, used, stdout);
            used = 0;
        }
        const unsigned char c = *p;
        if ((c >= 0x20 && c <= 0x7E) || c == '\n' || c == '\a' || c == '\t') {
            out[used++] = static_cast<char>(c);
        } else {
            out[used++] = '<';
            out[used++] = kHex[c >> 4];
            out[used++] = kHex[c & 0x0F];
            out[used++] = '>';
        }
    }
    std::fwrite(out, 1, used, stdout);
}

// C interface of the logger.

ZEM_SDK_API void ZEM_SDK_SetLogCallBack(ZEM_SDK_LogCallBack sink) {
    CLogTrace::SetCallBack(sink);
    CLogTrace::InitCorelinkLogLevel();
}

ZEM_SDK_API void ZEM_SDK_SetDefaultLogCallback(void) {
    CLogTrace::SetCallBack(&CLogTrace::defaultLOutCallback);
    CLogTrace::InitCorelinkLogLevel();
}

ZEM_SDK_API void ZEM_SDK_SetDefaultLogLevel(LOG_LEVEL level) {
    CLogTrace::SetDefaultLogLevel(level);
    CLogTrace::InitCorelinkLogLevel();
}

ZEM_SDK_API void ZEM_SDK_SetModuleLogLevel(const char* module, LOG_LEVEL level) {
    CLogTrace::SetModuleLogLevel(module, level);
}

ZEM_SDK_API void ZEM_SDK_SetTraceOutputFormatOption(LOG_OUTPUT_FORMAT_OPTIONS option) {
    CLogTrace::SetOutputFormatOption(option);
}

ZEM_SDK_API void ZEM_SDK_LogOut(const char* module, LOG_LEVEL level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    CLogTrace::LOut(0, module, level, fmt, args);
    va_end(args);
}

ZEM_SDK_API void ZEM_SDK_LogOutFor(int instanceId, const char* module, LOG_LEVEL level, const char* fmt,
                                   ...) {
    va_list args;
    va_start(args, fmt);
    CLogTrace::LOut(static_cast<unsigned>(instanceId), module, level, fmt, args);
    va_end(args);
}
