/* SDK result codes: 0 success, negative values errors. Every C function returns one of these
 * (or a value where its declaration says so). */
#ifndef ZEM_SDK_RESULTS_H
#define ZEM_SDK_RESULTS_H

typedef enum RESULT_CODE {
    RESULT_SUCCESS = 0,
    RESULT_ERROR = -1,
    RESULT_ERROR_NOT_AVAILABLE = -2,
    RESULT_ERROR_UNSUPPORTED = -3,
    /* A connect or disconnect of the same instance or link is already running, or the link is
     * in use by another instance. Has no text of its own. */
    RESULT_ERROR_BUSY = -4,
    RESULT_ERROR_NOT_INITIALIZED = -50,
    RESULT_ERROR_IO_COMMUNICATION = -100,
    RESULT_ERROR_TIMEOUT = -101,
    RESULT_ERROR_NOT_PAIRED = -102,
    RESULT_ERROR_NOT_CONNECTED = -103,
    RESULT_ERROR_ALREADY_CONNECTED = -104,
    RESULT_ERROR_INVALID_RESPONSE = -150,
    RESULT_ERROR_BUFFER_SIZE = -151,
    RESULT_ERROR_PARAMETER = -152,
    RESULT_ERROR_TERMINAL_LOCKED = -153,
    RESULT_ERROR_PARAMETER_LEN = -154,
    RESULT_ERROR_ENCRYPTION_FAILED = -155,
    RESULT_ERROR_MEMORY = -200,
    RESULT_ERROR_FILE_OPERATION = -201,
    RESULT_ERROR_JVM = -250
} RESULT_CODE;

#endif
