// The framing wrapper: puts the terminal's framed, acknowledged byte protocol on any device. A
// write goes out as one frame (STX, payload, ETX, LRC, the LRC being the XOR of the payload and the
// ETX) and counts as done only when the terminal answers ACK; a read waits for one frame, checks its
// LRC, answers ACK or NAK and hands over the payload alone. Heartbeat bytes (0x11) ahead of a frame's
// STX are skipped while a read waits for a frame to start; the frame's own bytes may hold 0x11.
// There is no escaping: a payload holding ETX cannot be framed. One of the wrappers Corelink.h
// describes; its delegate connect and disconnect keep the base bodies too.
#pragma once

#include <memory>
#include <vector>

#include "Corelink.h"

namespace Device {

class PacketWrapper : public Corelink {
  public:
    using Corelink::connect;
    using Corelink::disconnect;
    using Corelink::read;
    using Corelink::write;

    // Nothing is sent.
    explicit PacketWrapper(Corelink* parent);
    ~PacketWrapper() override;

    void connect(long timeoutMs, ErrorCode& error) override;
    void disconnect(long timeoutMs, ErrorCode& error) override;
    // Sends the bytes as one frame and waits up to 1000 ms for the answer, three attempts in all.
    // Each attempt writes the whole frame within `timeoutMs` (a parent that takes part of it is
    // written to again until all of it went); any answer but ACK, or a failed parent call, starts
    // the next attempt. Returns `size` once ACK came. Otherwise 0 with the last parent failure, or
    // CorelinkError Fail "Frame not acknowledged" when the terminal answered with another byte.
    // A time-out of 0 or less: nothing sent.
    unsigned long write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Receives one frame within `timeoutMs` and copies its payload to `buffer`, which holds `size`
    // bytes; returns the payload length and answers ACK. A frame starts at its STX: bytes before it
    // are dropped. A frame with a wrong LRC is answered NAK and the read waits for the repeat.
    // Heartbeats count only ahead of a frame's STX. A frame that cannot fit (it and the bytes read
    // with it reach `size`) is never returned: after exactly three NAKs the read fails at once with
    // CorelinkError Fail, else at the deadline with CorelinkError Timeout. Another parent failure
    // ends the read with that failure. Bytes after the frame's LRC are dropped.
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

class PacketWrapper::Impl {
  public:
    explicit Impl(Corelink* parent) : parent(parent) {}

    // One parent read of up to the read size within `timeoutMs`, with heartbeat skipping: false
    // when the read failed (error set), gave nothing, or gave neither a heartbeat nor an STX. A
    // heartbeat ahead of the STX is traced, with a dump of the read's first byte, and everything up
    // to the first heartbeat is dropped; when an STX remains, the rest is appended to `items` from
    // that STX on (from its first byte when `items` already holds the start of a frame) and the
    // result is true; otherwise the rest is dropped and the result tells whether a heartbeat came.
    bool KeepHBSync(std::vector<char>& items, ErrorCode& error, long timeoutMs);

    std::unique_ptr<Corelink> parent;
    const unsigned long readSize = 1024;  // asked of the parent per read
};

}  // namespace Device
