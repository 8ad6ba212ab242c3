// The texts of failed TLS library calls. Each is traced at level Error and becomes the message of
// the failing error value.
#pragma once

#include <string>

namespace SslDiagnostics {

// How the library's queued errors are joined: the connection layer writes ", SSL error: " before
// each, the socket layer once before the first and ", " after each.
enum class ErrorList { PrefixEach, PrefixOnce };

// "Function: <function>", then ", Description: <description>" whenever a description is given
// (also an empty one), then the queued errors ("0x<packed code>[ (<reason>)]"), taken off the
// calling thread's error queue; ", No OpenSSL internal errors." when there are none. Traced.
std::string LibraryFailure(const char* function, const char* description, ErrorList list);
// The system-failure text (see Failure.h) with its description. Traced.
std::string SystemFailure(const char* function, int errorNumber, const char* description);

// The name of an SSL_get_error kind, e.g. "SSL_ERROR_SYSCALL"; "SSL_ERROR_<n>" for others.
std::string KindName(int kind);

}  // namespace SslDiagnostics
