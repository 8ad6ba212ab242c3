// The abstract device every transport implements, and the abstract server. Devices and servers
// belong to whoever made them and are deleted through their virtual destructor. Every
// operation reports through the ErrorCode& passed last. Time-outs are in milliseconds.
#pragma once

#include "Delegate.h"
#include "ErrorCode.h"

class Corelink;

using CompletionDelegate = Delegate<void, ErrorCode&, void, void, void>;
// Read completion: the buffer, the size asked for, the number of bytes read, the error.
using ReadDelegate = Delegate<void, void const*, unsigned long, unsigned long, ErrorCode&>;
// Accept completion: the new device (owned by the receiver) and the error.
using AcceptDelegate = Delegate<void, Corelink*, ErrorCode const&, void, void>;

// Every base body fails with CorelinkError "NotSupported".
class Corelink {
public:
    virtual ~Corelink();

    // Asynchronous forms return at once and report through the delegate.
    virtual void connect(CompletionDelegate done, ErrorCode& error);
    virtual void connect(long timeoutMs, ErrorCode& error);
    virtual void read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error);
    // Reads up to `size` bytes within the time-out; returns the number read. With a null buffer,
    // size 0 and time-out 0 it returns the number of bytes that can be read at once.
    virtual unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error);
    virtual void write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error);
    // Writes the buffer within the time-out; returns the number of bytes written.
    virtual unsigned long write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error);
    virtual void disconnect(CompletionDelegate done, ErrorCode& error);
    virtual void disconnect(long timeoutMs, ErrorCode& error);

protected:
    static void notSupported(ErrorCode& error);
};

// Every base body fails with the generic "NotImplemented".
class iServer {
public:
    virtual ~iServer();

    virtual void Listen(ErrorCode& error);
    // Waits up to the time-out for one client; returns the new device (owned by the caller) or null.
    virtual Corelink* Accept(long timeoutMs, ErrorCode& error);
    virtual void Accept(AcceptDelegate done, ErrorCode& error);
};
