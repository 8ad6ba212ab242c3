/* ZEM_SDK logging: levels, line-prefix options, the log sink and the log functions.
 *
 * Every SDK component logs through one process-wide logger. A line passes when its level is less
 * than or equal to the threshold of its module (or the default threshold when the module has none);
 * a threshold below 0 lets nothing pass. A passing line is formatted with its prefix and handed to
 * the registered sink. */
#ifndef ZEM_SDK_LOG_H
#define ZEM_SDK_LOG_H

#include "ZEM_SDK_Defs.h"

/* Level of a line and threshold of a module (int). */
typedef int LOG_LEVEL;
enum {
    LOG_LEVEL_NONE = -1, /* as a threshold: nothing passes */
    LOG_LEVEL_ERROR = 0,
    LOG_LEVEL_WARN = 1,
    LOG_LEVEL_INFO = 2, /* the default threshold */
    LOG_LEVEL_TRACE = 3,
    LOG_LEVEL_DEBUG = 4
};

/* Switches one part of the line prefix (ZEM_SDK_SetTraceOutputFormatOption). Mind that the level
 * pair runs the other way: 4 switches the level tag off and 5 on. Other values change nothing. */
typedef int LOG_OUTPUT_FORMAT_OPTIONS;
enum {
    LOG_OUTPUT_TIME_ON = 0,
    LOG_OUTPUT_TIME_OFF = 1,
    LOG_OUTPUT_MODULE_ON = 2,
    LOG_OUTPUT_MODULE_OFF = 3,
    LOG_OUTPUT_LEVEL_OFF = 4,
    LOG_OUTPUT_LEVEL_ON = 5,
    LOG_OUTPUT_INSTANCE_ON = 6,
    LOG_OUTPUT_INSTANCE_OFF = 7,
    LOG_OUTPUT_THREAD_ON = 8,
    LOG_OUTPUT_THREAD_OFF = 9
};

/* Log sink: receives one finished line (prefix, text and "\n", at most 1998 characters).
 * Runs on whichever SDK thread logs, with the SDK's log lock held: it must return promptly. A log
 * call made from inside the sink on the same thread is dropped. */
typedef void (*ZEM_SDK_LogCallBack)(const char* line);

ZEM_SDK_BEGIN_C

/* The sink becomes `sink`; null: lines are formatted and dropped. Also sets up the link library's
 * trace from the default threshold. Any thread. */
ZEM_SDK_API void ZEM_SDK_SetLogCallBack(ZEM_SDK_LogCallBack sink);

/* The sink becomes the built-in one, which writes each line to standard output (printable
 * characters, line feed, bell and tab as they are, every other byte as "<%02X>"). Also sets up the
 * link library's trace. */
ZEM_SDK_API void ZEM_SDK_SetDefaultLogCallback(void);

/* Threshold of every module without a threshold of its own (initially LOG_LEVEL_INFO). Also sets
 * up the link library's trace level from it. */
ZEM_SDK_API void ZEM_SDK_SetDefaultLogLevel(LOG_LEVEL level);

/* Threshold of one module (exact, case-sensitive name; added or replaced). A null name stands for
 * the empty name. */
ZEM_SDK_API void ZEM_SDK_SetModuleLogLevel(const char* module, LOG_LEVEL level);

/* Switches one prefix part, see LOG_OUTPUT_FORMAT_OPTIONS. */
ZEM_SDK_API void ZEM_SDK_SetTraceOutputFormatOption(LOG_OUTPUT_FORMAT_OPTIONS option);

/* One printf-style line of instance 0. Text from outside must be passed as the argument of "%s". */
ZEM_SDK_API void ZEM_SDK_LogOut(const char* module, LOG_LEVEL level, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* One printf-style line of the given instance; -1 for a line that belongs to no instance. */
ZEM_SDK_API void ZEM_SDK_LogOutFor(int instanceId, const char* module, LOG_LEVEL level, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

ZEM_SDK_END_C

#endif
