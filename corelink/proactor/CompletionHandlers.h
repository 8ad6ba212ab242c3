// Completion handlers: each holds a copy of the caller's delegate (sharing its target) and calls it
// once, when its task completes or fails.
#pragma once

#include "Corelink.h"
#include "proactor/AbstractDevice.h"

namespace Proactor {

class AbstractCompletionHandler {
  public:
    virtual ~AbstractCompletionHandler();
    // The task completed: `count` is the number of bytes read (reads only), `error` the device's
    // error value.
    virtual void Complete(unsigned long count, ErrorCode& error) = 0;
    // The task was withdrawn or its device failed: the delegate receives the generic failure
    // (family "Error", code 1 "Fail", range 0, empty message); a read reports 0 bytes.
    virtual void Fail() = 0;
};

// The generic failure that Fail() passes on.
ErrorCode GenericFailure();

// Connect: SetConnected() on the device, then the delegate with Success.
class AsyncConnectCodeCompetionHandler : public AbstractCompletionHandler {
  public:
    AsyncConnectCodeCompetionHandler(const CompletionDelegate& done, Connectable* device);
    void Complete(unsigned long count, ErrorCode& error) override;
    void Fail() override;

  private:
    CompletionDelegate done_;
    Connectable* device_;
};

// Read: the delegate with the buffer, its length, the bytes read and the error value.
class ReadCompetionHandler : public AbstractCompletionHandler {
  public:
    ReadCompetionHandler(const ReadDelegate& done, const void* buffer, unsigned long length);
    void Complete(unsigned long count, ErrorCode& error) override;
    void Fail() override;

  private:
    ReadDelegate done_;
    const void* buffer_;
    unsigned long length_;
};

// Write: the delegate with the error value once every byte is written.
class ErrorCodeCompetionHandler : public AbstractCompletionHandler {
  public:
    explicit ErrorCodeCompetionHandler(const CompletionDelegate& done);
    void Complete(unsigned long count, ErrorCode& error) override;
    void Fail() override;

  protected:
    CompletionDelegate done_;
};

// Delay: the delegate with Success once the delay has passed.
class DelayCompletionHandler : public ErrorCodeCompetionHandler {
  public:
    using ErrorCodeCompetionHandler::ErrorCodeCompetionHandler;
    void Complete(unsigned long count, ErrorCode& error) override;
};

}  // namespace Proactor
