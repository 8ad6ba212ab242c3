// The chunking wrapper: cuts every write into chunks of a fixed size, skips heartbeat bytes (0x11)
// at both ends of what it reads, and, for links that deliver data in short fixed-size pieces (the
// ETX flag, Bluetooth LE), marks the end of a long message with ETX and joins incoming pieces up
// to such a mark. It adds no frame and no acknowledgement. One of the wrappers Corelink.h
// describes.
#pragma once

#include <memory>
#include <vector>

#include "Corelink.h"

namespace Device {

class PacketCounter : public Corelink {
  public:
    using Corelink::connect;
    using Corelink::disconnect;
    using Corelink::read;
    using Corelink::write;

    // `chunk` (1 to 1024; other values are cut into that range) is the most handed to or asked of
    // the parent in one call.
    PacketCounter(Corelink* parent, unsigned long chunk, bool etx);
    ~PacketCounter() override;

    // The delegate forms too are forwarded, with a copy of the delegate.
    void connect(long timeoutMs, ErrorCode& error) override;
    void disconnect(long timeoutMs, ErrorCode& error) override;
    void connect(CompletionDelegate done, ErrorCode& error) override;
    void disconnect(CompletionDelegate done, ErrorCode& error) override;
    // Writes the bytes to the parent in chunks, each within `timeoutMs`; with the ETX flag a
    // message of 20 bytes or more gets an ETX after its last byte. Returns how many of the caller's
    // bytes the parent took (the ETX not counted); a parent failure ends the write with its error.
    // A parent that takes nothing is asked again until `timeoutMs` has passed since the call began,
    // then CorelinkError Timeout. Null data: CorelinkError BadParameter.
    unsigned long write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Waits for the first piece (a parent read of nothing that is not a time-out ends it with the
    // parent's error value). Without the ETX flag that piece is the result. With it, later pieces
    // are joined to the first until one of them ends with ETX (the ETX processing below then runs;
    // a first piece that ends with ETX is joined to the next like any other), the buffer is full,
    // or the parent is silent for 2000 ms (the pieces are delivered as they came); a message still
    // incomplete at the deadline is dropped with CorelinkError Timeout. ETX processing: every ETX
    // is removed; when at least three bytes follow one and the third of them is not ETX, those
    // three are removed and the third replaces the message's third byte.
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

class PacketCounter::Impl {
  public:
    Impl(Corelink* parent, unsigned long chunk, bool etx);

    // One parent read of at most the chunk size (and at most `limit`) within `timeoutMs`, into the
    // given error value: false when it gave no bytes; otherwise heartbeats at both ends are removed
    // (each traced), the rest is appended to `items` and the result is true.
    bool KeepHBSync(std::vector<char>& items, ErrorCode& error, long timeoutMs, unsigned long limit);

    std::unique_ptr<Corelink> parent;
    const unsigned long chunk;
    const bool etx;
};

// Removes every ETX from a message made of pieces; see PacketCounter::read.
void MergeEtxPieces(std::vector<char>& message);

}  // namespace Device
