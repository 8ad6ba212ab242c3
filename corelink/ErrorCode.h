// Result value of every link-library operation: a family, a kind, a failed flag and a detail text.
#pragma once

#include <string>

// The link library's own kinds (family "CorelinkError", range 100).
struct CorelinkErrorCode {
    enum Type {
        Success = 0,
        Fail = 1,
        NotSupported = 3,
        NotConnected = 4,
        Timeout = 5,
        BadParameter = 7,
        AlreadyConnected = 9,
        Pending = 10,  // counts as a failure
    };
    static const char* Id();
    static int range();
    static const char* Name(Type type);
};

class ErrorCode {
public:
    // Generic kinds (family "Error", range 0).
    enum Type {
        Success = 0,
        Fail = 1,
        InvalidParameter = 2,
        AccessDenied = 3,
        NotImplemented = 4,
    };

    ErrorCode();

    bool isSucceeded() const { return !failed_; }
    const char* toString() const { return name_; }
    int code() const { return code_; }
    const char* get_id() const { return id_; }
    int get_range() const { return range_; }

    // The detail text; often empty.
    const std::string& message() const { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }

    // Sets family, kind name, failed flag, code and range; the message is left as it was.
    void assign(const char* id, const char* name, bool failed, int code, int range);
    // Sets this value to the given link-library kind; the message is left as it was.
    void assign(CorelinkErrorCode::Type type);

    bool operator==(CorelinkErrorCode::Type type) const;
    bool operator!=(CorelinkErrorCode::Type type) const { return !(*this == type); }

    static const char* Id();
    static int range();

private:
    const char* id_;
    bool failed_;
    int code_;
    const char* name_;
    std::string message_;
    int range_;
};

const char* ErrorCodeString(int code);
void ErrorCodeConstruct(ErrorCode& error, ErrorCode::Type type);
// True when the code and range match the kind and the family texts are the same pointer or text.
bool ErrorCodeEqual(const ErrorCode& error, CorelinkErrorCode::Type type);
bool IdEqual(const char* a, const char* b);
