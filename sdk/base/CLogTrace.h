// Per-module logger of the SDK over one process-wide sink.
#pragma once

#include <cstdarg>
#include <string>

#include "ZEM_SDK_Log.h"

class CLogTrace {
  public:
    // Reads an instance's name for the line prefix; may throw, and the prefix part is then left out.
    using InstanceNameLookup = std::string (*)(unsigned instanceId);

    // Keeps a copy of the module name (null stands for "") and the instance id (unsigned; -1, all
    // bits set, stands for no instance).
    CLogTrace(const char* moduleName, unsigned instanceId);

    // One line of level 0 (Error) to 4 (Debug) with this object's instance and module.
    void Error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void Warning(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void Info(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void Trace(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void Debug(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    const std::string& ModuleName() const { return m_module; }
    unsigned InstanceId() const { return m_instanceId; }

    // Filters, formats and emits one line. Lines below their threshold are rejected before any
    // formatting and without the log lock. A log call made on the thread that runs the sink, while
    // the sink runs, is dropped.
    static void LOut(unsigned instance, const char* module, LOG_LEVEL level, const char* fmt, va_list args);

    // True when a line of `level` for `module` passes its threshold.
    static bool NeedToOutput(const char* module, LOG_LEVEL level);

    // While on, the text of every line (of every thread) is cut to 79 characters. Returns `on`.
    static bool ReduceTraceBuffer(bool on);

    // Setters behind the C log functions of ZEM_SDK_Log.h. SetCallBack and SetDefaultLogLevel do
    // not touch the link library's trace; the C functions add that step.
    static void SetCallBack(ZEM_SDK_LogCallBack sink);
    static void SetDefaultLogLevel(LOG_LEVEL level);
    static void SetModuleLogLevel(const char* module, LOG_LEVEL level);
    static void SetOutputFormatOption(LOG_OUTPUT_FORMAT_OPTIONS option);

    // Current settings (for tests and for restoring them).
    static LOG_LEVEL GetDefaultLogLevel();
    static unsigned GetOutputOptions();
    static void SetOutputOptions(unsigned bits);

    // Sets the link library's trace level and sink from the default threshold (the bridge).
    static void InitCorelinkLogLevel();

    // Installs the instance-name reader used by the instance prefix (the instance registry sets it).
    // Until then every instance reads as unnamed (the empty text). The reader runs with the log lock
    // held (lock order: log lock, then the registry's name lock) and must not log.
    static void SetInstanceNameLookup(InstanceNameLookup lookup);

    // The built-in sink that writes to standard output.
    static void defaultLOutCallback(const char* line);

  private:
    std::string m_module;
    unsigned m_instanceId;
};
