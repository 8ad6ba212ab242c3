/*
 * Turns the outcome of a task into a call of the caller's delegate. The Proactor calls Complete or
 * Fail without its lock, on the submitting thread, a list's thread or the thread that calls
 * Remove. A read or write failing on its first attempt arrives through Complete with the device's
 * error, a queued one through Fail.
 */
#include "proactor/CompletionHandlers.h"

#include "proactor/AbstractDevice.h"

namespace Proactor {

AbstractDevice::~AbstractDevice() = default;
AbstractCompletionHandler::~AbstractCompletionHandler() = default;

ErrorCode GenericFailure() {
    ErrorCode failure;
    ErrorCodeConstruct(failure, ErrorCode::Fail);
    return failure;
}

AsyncConnectCodeCompetionHandler::AsyncConnectCodeCompetionHandler(const CompletionDelegate& done,
                                                                   Connectable* device)
    : done_(done), device_(device) {}

void AsyncConnectCodeCompetionHandler::Complete(unsigned long, ErrorCode&) {
    // Comes first because the delegate may use the new connection at once.
    device_->SetConnected();
    ErrorCode success;
    done_(success);
}

void AsyncConnectCodeCompetionHandler::Fail() {
    ErrorCode failure = GenericFailure();
    done_(failure);
}

ReadCompetionHandler::ReadCompetionHandler(const ReadDelegate& done, const void* buffer, unsigned long length)
    : done_(done), buffer_(buffer), length_(length) {}

void ReadCompetionHandler::Complete(unsigned long count, ErrorCode& error) {
    done_(buffer_, length_, count, error);
}

void ReadCompetionHandler::Fail() {
    ErrorCode failure = GenericFailure();
    done_(buffer_, length_, 0, failure);
}

ErrorCodeCompetionHandler::ErrorCodeCompetionHandler(const CompletionDelegate& done) : done_(done) {}

void ErrorCodeCompetionHandler::Complete(unsigned long, ErrorCode& error) {
    done_(error);
}

void ErrorCodeCompetionHandler::Fail() {
    ErrorCode failure = GenericFailure();
    done_(failure);
}

void DelayCompletionHandler::Complete(unsigned long, ErrorCode&) {
    // The passed error is ignored; an elapsed delay is success.
    ErrorCode success;
    done_(success);
}

}  // namespace Proactor
