// What every device does on a failure: set the error value, build the text of a failed system
// call, trace it.
#pragma once

#include <string>

#include "ErrorCode.h"

// The link library's own kind (range 100) with an empty message.
void SetCorelinkError(ErrorCode& error, CorelinkErrorCode::Type type);
// A generic kind (range 0) with the given message.
void SetGenericError(ErrorCode& error, ErrorCode::Type type, std::string message = {});

// The system's text for an error number.
std::string SystemText(int errorNumber);
// "Function: <function>[, Description: <description>], Error: <n>, Message: <text>" and a line
// feed; the description part only when one is given.
std::string SystemFailureText(const char* function, int errorNumber, const char* description = nullptr);
// Traces "Function: %s, Error: %d, Message: %s" at level Error.
void TraceSystemCall(const char* function, int errorNumber);
