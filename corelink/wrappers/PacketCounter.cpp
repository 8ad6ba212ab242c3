#include "wrappers/PacketCounter.h"

#include <algorithm>

#include "Failure.h"
#include "platform/Clock.h"
#include "wrappers/ControlBytes.h"

namespace Device {

namespace {

using namespace ControlBytes;

constexpr unsigned long kLargestChunk = 1024;  // the scratch buffer of one parent read
constexpr unsigned long kEtxFrom = 20;         // messages this long or longer get an ETX
constexpr long kFirstPieceWaitMs = 5000;       // one parent read while waiting for the first piece
constexpr long kSilenceMs = 2000;              // silence after a piece that ends a message
constexpr int kPatience = 3;                   // consecutive parent time-outs before the first piece

}  // namespace

void MergeEtxPieces(std::vector<char>& message) {
    for (;;) {
        auto etx = std::find(message.begin(), message.end(), ETX);
        if (etx == message.end()) return;
        const size_t at = static_cast<size_t>(etx - message.begin());
        if (message.size() - at - 1 >= 3 && message[at + 3] != ETX) {
            // A piece after the mark starts with three bytes; the third replaces the message's third.
            const char kept = message[at + 3];
            message.erase(message.begin() + at + 1, message.begin() + at + 4);
            if (message.size() > 2) message[2] = kept;
        }
        message.erase(message.begin() + at);
    }
}

PacketCounter::Impl::Impl(Corelink* parent, unsigned long chunk, bool etx)
    : parent(parent), chunk(std::clamp(chunk, 1UL, kLargestChunk)), etx(etx) {}

bool PacketCounter::Impl::KeepHBSync(std::vector<char>& items, ErrorCode& error, long timeoutMs,
                                     unsigned long limit) {
    std::vector<char> scratch(std::min(chunk, limit), 0);
    const unsigned long n = parent->read(scratch.data(), scratch.size(), timeoutMs, error);
    if (n == 0) return false;
    auto begin = scratch.begin();
    auto end = scratch.begin() + std::min<size_t>(n, scratch.size());
    while (begin != end && *begin == Heartbeat) TraceHeartbeat(*begin++);
    while (begin != end && *(end - 1) == Heartbeat) TraceHeartbeat(*--end);
    items.insert(items.end(), begin, end);
    return true;
}

PacketCounter::PacketCounter(Corelink* parent, unsigned long chunk, bool etx)
    : impl_(std::make_unique<Impl>(parent, chunk, etx)) {}

PacketCounter::~PacketCounter() = default;

void PacketCounter::connect(long timeoutMs, ErrorCode& error) {
    if (impl_->parent) impl_->parent->connect(timeoutMs, error);
}

void PacketCounter::disconnect(long timeoutMs, ErrorCode& error) {
    if (impl_->parent) impl_->parent->disconnect(timeoutMs, error);
}

void PacketCounter::connect(CompletionDelegate done, ErrorCode& error) {
    if (impl_->parent) impl_->parent->connect(done, error);
}

void PacketCounter::disconnect(CompletionDelegate done, ErrorCode& error) {
    if (impl_->parent) impl_->parent->disconnect(done, error);
}

unsigned long PacketCounter::write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (data == nullptr || timeoutMs <= 0 || !impl_->parent) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    const Platform::Deadline deadline(timeoutMs);
    const char* bytes = static_cast<const char*>(data);
    std::vector<char> message(bytes, bytes + size);
    if (impl_->etx && size >= kEtxFrom) message.push_back(ETX);

    size_t sent = 0;
    while (sent < message.size()) {
        const size_t piece = std::min<size_t>(message.size() - sent, impl_->chunk);
        const unsigned long n = impl_->parent->write(message.data() + sent, piece, timeoutMs, error);
        if (!error.isSucceeded()) break;
        if (n == 0 && deadline.Passed()) {
            SetCorelinkError(error, CorelinkErrorCode::Timeout);
            break;
        }
        sent += std::min<size_t>(n, piece);
    }
    return std::min<unsigned long>(sent, size);
}

unsigned long PacketCounter::read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (timeoutMs <= 0 || buffer == nullptr || size == 0 || !impl_->parent) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    Corelink& parent = *impl_->parent;
    const Platform::Deadline deadline(timeoutMs);
    std::vector<char> message;

    // The first piece; its waits end with the caller's time-out.
    for (int patience = kPatience;;) {
        const long wait = std::max(1L, std::min(kFirstPieceWaitMs, deadline.RemainingMs()));
        const bool got = impl_->KeepHBSync(message, error, wait, size);
        if (got && !message.empty()) break;
        if (got) {
            patience = kPatience;  // heartbeats only
        } else if (error == CorelinkErrorCode::Timeout) {
            if (--patience == 0) return 0;
        } else {
            return 0;  // the parent's error value, a failure or a read of nothing
        }
        if (deadline.Passed()) {
            SetCorelinkError(error, CorelinkErrorCode::Timeout);
            return 0;
        }
    }

    if (impl_->etx) {
        // Later pieces join the first until one of them ends with ETX. A first piece that ends
        // with ETX does not end the message: terminals send a message in ETX-ended pieces, which
        // the ETX processing merges.
        std::vector<char> scratch(impl_->chunk);
        while (message.size() < size) {
            ErrorCode local;
            const size_t want = std::min<size_t>(size - message.size(), impl_->chunk);
            const unsigned long n = parent.read(scratch.data(), want, kSilenceMs, local);
            if (!local.isSucceeded()) {
                // Silence ends the message as it came; another failure is reported with it.
                if (local != CorelinkErrorCode::Timeout) error = local;
                break;
            }
            message.insert(message.end(), scratch.begin(), scratch.begin() + std::min<size_t>(n, want));
            if (message.back() == ETX) {
                MergeEtxPieces(message);
                break;
            }
            if (deadline.Passed()) {
                SetCorelinkError(error, CorelinkErrorCode::Timeout);
                return 0;
            }
        }
    }

    const size_t delivered = std::min<size_t>(message.size(), size);
    std::copy(message.begin(), message.begin() + delivered, static_cast<char*>(buffer));
    return delivered;
}

}  // namespace Device
