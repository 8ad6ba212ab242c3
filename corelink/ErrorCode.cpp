#include "ErrorCode.h"

#include <cstring>

namespace {
const char kErrorId[] = "Error";
const char kCorelinkErrorId[] = "CorelinkError";
}  // namespace

const char* CorelinkErrorCode::Id() { return kCorelinkErrorId; }
int CorelinkErrorCode::range() { return 100; }

const char* CorelinkErrorCode::Name(Type type) {
    switch (type) {
        case Success: return "Success";
        case Fail: return "Fail";
        case NotSupported: return "NotSupported";
        case NotConnected: return "NotConnected";
        case Timeout: return "Timeout";
        case BadParameter: return "BadParameter";
        case AlreadyConnected: return "AlreadyConnected";
        case Pending: return "Pending";
    }
    return "Unknown";
}

ErrorCode::ErrorCode() : id_(kErrorId), failed_(false), code_(Success), name_("Success"), range_(0) {}

void ErrorCode::assign(const char* id, const char* name, bool failed, int code, int range) {
    id_ = id;
    name_ = name;
    failed_ = failed;
    code_ = code;
    range_ = range;
}

void ErrorCode::assign(CorelinkErrorCode::Type type) {
    assign(CorelinkErrorCode::Id(), CorelinkErrorCode::Name(type), type != CorelinkErrorCode::Success, type,
           CorelinkErrorCode::range());
}

bool ErrorCode::operator==(CorelinkErrorCode::Type type) const { return ErrorCodeEqual(*this, type); }

const char* ErrorCode::Id() { return kErrorId; }
int ErrorCode::range() { return 0; }

const char* ErrorCodeString(int code) {
    switch (code) {
        case ErrorCode::Success: return "Success";
        case ErrorCode::Fail: return "Fail";
        case ErrorCode::InvalidParameter: return "InvalidParameter";
        case ErrorCode::AccessDenied: return "AccessDenied";
        case ErrorCode::NotImplemented: return "NotImplemented";
        default: return "Unknown";
    }
}

void ErrorCodeConstruct(ErrorCode& error, ErrorCode::Type type) {
    error.assign(ErrorCode::Id(), ErrorCodeString(type), type != ErrorCode::Success, type, ErrorCode::range());
}

bool IdEqual(const char* a, const char* b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    return std::strcmp(a, b) == 0;
}

bool ErrorCodeEqual(const ErrorCode& error, CorelinkErrorCode::Type type) {
    return error.code() == type && error.get_range() == CorelinkErrorCode::range() &&
           IdEqual(error.get_id(), CorelinkErrorCode::Id());
}
