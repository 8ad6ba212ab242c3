// The abstract device every transport implements, and the abstract server. Devices and servers
// belong to whoever made them and are deleted through their virtual destructor. Every
// operation reports through the ErrorCode& passed last. Time-outs are in milliseconds.
//
// What every device does, unless its header says otherwise:
// - The synchronous forms run on the caller's thread and take no lock: the owner serialises them
//   and keeps synchronous and asynchronous use of one device apart.
// - The delegate forms return at once and report through the delegate. A device's delegate read
//   and write go through the Proactor (proactor/Proactor.h), on the task list of its device type.
//     read, its checks in this order: an empty delegate: CorelinkError BadParameter. Not
//            connected: CorelinkError NotConnected. A null buffer asks for the bytes waiting: the
//            delegate at once with (null, size, that count, Success). A size of 0: BadParameter.
//            Otherwise queued; the delegate receives the bytes of one read (at least 1, at most
//            `size`) or a failure with 0 bytes.
//     write: null data or an empty delegate: BadParameter. Not connected: NotConnected, nothing
//            queued. Otherwise queued; the delegate is called once every byte is written, or on a
//            failure.
//   Disconnecting or destroying the device withdraws its queued tasks, whose delegates then
//   receive the generic failure. The delegate disconnect is the synchronous one followed by the
//   delegate with the generic Success, the error value untouched.
// - A device that the Proactor drives is also a Proactor::AbstractDevice (proactor/AbstractDevice.h),
//   whose header describes the one-step operations. A device whose descriptor shows its bytes
//   waiting is also Pollable (Pollable.h).
// - The framing and chunking wrappers (PacketWrapper.h, PacketCounter.h) are devices over another
//   device, their parent: each owns its parent and destroys it with itself, forwards connect and
//   disconnect to it, and calls it on the caller's thread, taking no lock (one thread at a time
//   calls a wrapper). Their read and write refuse a time-out of 0 or less with BadParameter and
//   keep their time-outs on the monotonic clock. While a read waits for data to start, heartbeat
//   bytes (0x11) keep it going until its time-out, and three parent time-outs in a row without one
//   end it with the parent's time-out. Their delegate read and write keep the base bodies.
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

    virtual void connect(CompletionDelegate done, ErrorCode& error);
    virtual void connect(long timeoutMs, ErrorCode& error);
    virtual void read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error);
    // Reads up to `size` bytes within the time-out; returns the number read, without waiting for
    // `size` of them. With a null buffer, size 0 and time-out 0 it returns the number of bytes that
    // can be read at once.
    virtual unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error);
    virtual void write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error);
    // Writes within the time-out; returns the number of bytes written, which may be fewer than
    // `size` (WriteAll.h writes the rest).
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
