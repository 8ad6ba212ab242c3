/*
 * Stands in for a device by keeping one block of bytes in memory. Each operation first looks for
 * its own delegate and, if one is set, leaves everything to it, so delegates and built-in
 * behaviour can be mixed per operation. The built-in connect, write, read and disconnect share the
 * connected flag and the stored block.
 */
#include "wrappers/Dummy.h"

#include <algorithm>

#include "Failure.h"

namespace Device {

Dummy::Dummy(const DummyConfig& config, Corelink*, ErrorCode& error)
    : connect_(config.connect_delegate),
      read_(config.read_delegate),
      write_(config.write_delegate),
      disconnect_(config.disconnect_delegate) {
    SetCorelinkError(error, CorelinkErrorCode::Success);
}

void Dummy::connect(long timeoutMs, ErrorCode& error) {
    // This path leaves connected_ unchanged, so a built-in read or write does not count the
    // delegate's connect as a connection.
    if (connect_.callable()) return connect_(timeoutMs, error);
    connected_ = true;
    SetCorelinkError(error, CorelinkErrorCode::Success);
}

unsigned long Dummy::write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (write_.callable()) return write_(data, size, timeoutMs, error);
    if (!connected_) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return 0;
    }
    if (data == nullptr || size == 0) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    const char* bytes = static_cast<const char*>(data);
    // Replaces the whole block: after writes of 5 and then 2 bytes, only the 2 are stored.
    stored_.assign(bytes, bytes + size);
    SetCorelinkError(error, CorelinkErrorCode::Success);
    return size;
}

unsigned long Dummy::read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (read_.callable()) return read_(buffer, size, timeoutMs, error);
    if (!connected_) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return 0;
    }
    if (buffer == nullptr || size == 0) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    // With 5 bytes stored, a read of 3 gives the first 3, and the next read starts at the front
    // again. Before the first write the result is 0 with Success.
    const size_t n = std::min<size_t>(stored_.size(), size);
    std::copy(stored_.begin(), stored_.begin() + n, static_cast<char*>(buffer));
    SetCorelinkError(error, CorelinkErrorCode::Success);
    return n;
}

void Dummy::disconnect(long timeoutMs, ErrorCode& error) {
    if (disconnect_.callable()) return disconnect_(timeoutMs, error);
    SetCorelinkError(error, CorelinkErrorCode::Success);
    connected_ = false;
}

}  // namespace Device
