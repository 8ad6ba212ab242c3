#include "Failure.h"

#include <string.h>

#include "trace.h"

void SetCorelinkError(ErrorCode& error, CorelinkErrorCode::Type type) {
    error.assign(type);
    error.setMessage({});
}

void SetGenericError(ErrorCode& error, ErrorCode::Type type, std::string message) {
    ErrorCodeConstruct(error, type);
    error.setMessage(std::move(message));
}

std::string SystemText(int errorNumber) {
    char buffer[256];
    return strerror_r(errorNumber, buffer, sizeof(buffer));  // GNU form: returns the text
}

std::string SystemFailureText(const char* function, int errorNumber, const char* description) {
    std::string text = "Function: ";
    text += function;
    if (description != nullptr) {
        text += ", Description: ";
        text += description;
    }
    text += ", Error: " + std::to_string(errorNumber) + ", Message: " + SystemText(errorNumber) + "\n";
    return text;
}

void TraceSystemCall(const char* function, int errorNumber) {
    Trace::Print(Trace::Error, "Function: %s, Error: %d, Message: %s", function, errorNumber,
                 SystemText(errorNumber).c_str());
}
