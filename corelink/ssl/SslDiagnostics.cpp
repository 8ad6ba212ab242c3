/*
 * Builds the message texts for failed TLS and system calls and traces each one on its way out. The
 * library text empties the OpenSSL error queue of the current thread, so it must be asked for on
 * the thread whose call failed, before another library call changes that queue; asking twice finds
 * nothing the second time.
 */
#include "ssl/SslDiagnostics.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>

#include "Failure.h"
#include "trace.h"

namespace SslDiagnostics {

namespace {

std::string Traced(std::string text) {
    // The text is an argument and not the format, so a percent sign in a reason or description is
    // printed as it stands.
    Trace::Print(Trace::Error, "%s", text.c_str());
    return text;
}

std::string QueuedError(unsigned long code) {
    char hex[32];
    std::snprintf(hex, sizeof(hex), "0x%lx", code);
    std::string text = hex;
    // The reason is null when the library has no text for the code; the hex number then stands
    // alone.
    if (const char* reason = ERR_reason_error_string(code)) {
        text += " (";
        text += reason;
        text += ")";
    }
    return text;
}

}  // namespace

std::string LibraryFailure(const char* function, const char* description, ErrorList list) {
    std::string text = "Function: ";
    text += function;
    if (description != nullptr) {
        text += ", Description: ";
        text += description;
    }
    unsigned long code = ERR_get_error();
    if (code == 0) return Traced(text + ", No OpenSSL internal errors.");
    if (list == ErrorList::PrefixOnce) text += ", SSL error: ";
    // With two queued errors A and B, PrefixEach gives ", SSL error: A, SSL error: B", while
    // PrefixOnce gives ", SSL error: A, B, " and keeps the closing separator.
    for (; code != 0; code = ERR_get_error()) {
        if (list == ErrorList::PrefixEach) {
            text += ", SSL error: " + QueuedError(code);
        } else {
            text += QueuedError(code) + ", ";
        }
    }
    return Traced(text);
}

std::string SystemFailure(const char* function, int errorNumber, const char* description) {
    return Traced(SystemFailureText(function, errorNumber, description));
}

std::string KindName(int kind) {
    switch (kind) {
        case SSL_ERROR_NONE: return "SSL_ERROR_NONE";
        case SSL_ERROR_SSL: return "SSL_ERROR_SSL";
        case SSL_ERROR_WANT_READ: return "SSL_ERROR_WANT_READ";
        case SSL_ERROR_WANT_WRITE: return "SSL_ERROR_WANT_WRITE";
        case SSL_ERROR_WANT_X509_LOOKUP: return "SSL_ERROR_WANT_X509_LOOKUP";
        case SSL_ERROR_SYSCALL: return "SSL_ERROR_SYSCALL";
        case SSL_ERROR_ZERO_RETURN: return "SSL_ERROR_ZERO_RETURN";
        case SSL_ERROR_WANT_CONNECT: return "SSL_ERROR_WANT_CONNECT";
        case SSL_ERROR_WANT_ACCEPT: return "SSL_ERROR_WANT_ACCEPT";
    }
    // A kind without a case, such as SSL_ERROR_WANT_ASYNC (9), comes out as "SSL_ERROR_9".
    return "SSL_ERROR_" + std::to_string(kind);
}

}  // namespace SslDiagnostics
