#include "wrappers/PacketWrapper.h"

#include <algorithm>

#include "Failure.h"
#include "WriteAll.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "trace.h"
#include "wrappers/ControlBytes.h"

namespace Device {

namespace {

using namespace ControlBytes;

constexpr int kAttempts = 3;
constexpr long kAnswerWaitMs = 1000;    // for ACK or NAK after a frame
constexpr long kStartWaitMs = 5000;     // one parent read while waiting for a frame to start
constexpr long kAssembleWaitMs = 2000;  // one parent read while the frame is coming in
constexpr int kPatience = 3;            // consecutive parent time-outs while waiting for a start

// A parent wait of at most `ms`, cut to what is left of the caller's time-out (at least 1 ms).
long WaitWithin(long ms, const Platform::Deadline& deadline) {
    return std::max(1L, std::min(ms, deadline.RemainingMs()));
}

// Appends bytes read to the frame being received. A frame starts at its STX: until one has come,
// the bytes before it (noise, heartbeats after a NAK) are dropped, and all of them without one.
void AppendToFrame(std::vector<char>& frame, std::vector<char>::const_iterator begin,
                   std::vector<char>::const_iterator end) {
    if (frame.empty()) begin = std::find(begin, end, STX);
    frame.insert(frame.end(), begin, end);
}

// Answers a frame with ACK or NAK (one byte, into the caller's error value), with its trace lines.
void Answer(Corelink& parent, char answer, ErrorCode& error) {
    Trace::Print(Trace::Tracing, answer == ACK ? "ACK sent" : "NACK sent");
    Trace::Dump(Trace::Tracing, &answer, 1);
    parent.write(&answer, 1, kAnswerWaitMs, error);
}

}  // namespace

bool PacketWrapper::Impl::KeepHBSync(std::vector<char>& items, ErrorCode& error, long timeoutMs) {
    std::vector<char> scratch(readSize, 0);
    const unsigned long n = parent->read(scratch.data(), readSize, timeoutMs, error);
    if (!error.isSucceeded()) return false;
    const auto begin = scratch.begin();
    const auto end = scratch.begin() + std::min(n, readSize);
    // Only bytes ahead of the frame's STX can be heartbeats: from the STX on they are the frame's,
    // and its payload and LRC may hold 0x11 like any other byte. A frame already begun takes the
    // whole read. The trace of a heartbeat dumps the first byte of the read, which lies ahead of
    // the frame, so no byte of a frame reaches it.
    const auto start = items.empty() ? std::find(begin, end, STX) : begin;
    const bool heartbeat = std::find(begin, start, Heartbeat) != start;
    if (heartbeat) TraceHeartbeat(scratch[0]);
    if (start != end) {
        items.insert(items.end(), start, end);
        return true;
    }
    return heartbeat;
}

PacketWrapper::PacketWrapper(Corelink* parent) : impl_(std::make_unique<Impl>(parent)) {}

PacketWrapper::~PacketWrapper() = default;

void PacketWrapper::connect(long timeoutMs, ErrorCode& error) {
    if (impl_->parent) impl_->parent->connect(timeoutMs, error);
}

void PacketWrapper::disconnect(long timeoutMs, ErrorCode& error) {
    if (impl_->parent) impl_->parent->disconnect(timeoutMs, error);
}

unsigned long PacketWrapper::write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (timeoutMs <= 0 || (data == nullptr && size > 0) || !impl_->parent) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    Corelink& parent = *impl_->parent;
    const char* payload = static_cast<const char*>(data);
    std::vector<char> frame;
    frame.reserve(size + 3);
    frame.push_back(STX);
    frame.insert(frame.end(), payload, payload + size);
    frame.push_back(ETX);
    char lrc = 0;
    for (size_t i = 1; i < frame.size(); ++i) lrc ^= frame[i];
    frame.push_back(lrc);

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!WriteAll(parent, frame.data(), frame.size(), timeoutMs, error)) continue;
        char answer = 0;
        const unsigned long n = parent.read(&answer, 1, kAnswerWaitMs, error);
        if (!error.isSucceeded()) continue;
        if (n == 1 && answer == ACK) return size;
        // NAK, a heartbeat or any other byte: the frame went unacknowledged.
        SetCorelinkError(error, CorelinkErrorCode::Fail);
        error.setMessage("Frame not acknowledged");
    }
    return 0;
}

unsigned long PacketWrapper::read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (timeoutMs <= 0 || buffer == nullptr || !impl_->parent) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    Corelink& parent = *impl_->parent;
    const Platform::Deadline deadline(timeoutMs);
    std::vector<char> received;

    // Waiting for the start of a frame.
    for (int patience = kPatience;;) {
        ErrorCode local;
        const bool got = impl_->KeepHBSync(received, local, WaitWithin(kStartWaitMs, deadline));
        if (got && !received.empty()) break;
        if (got) {
            patience = kPatience;  // a heartbeat: the terminal is there
        } else if (local == CorelinkErrorCode::Timeout) {
            if (--patience == 0) {
                error = local;
                return 0;
            }
        } else if (!local.isSucceeded()) {
            error = local;
            return 0;
        }
        if (deadline.Passed()) {
            SetCorelinkError(error, CorelinkErrorCode::Timeout);
            return 0;
        }
    }

    // Assembling the frame: the buffer holds it from its STX on.
    int naks = 0;
    std::vector<char> scratch(impl_->readSize);
    while (!deadline.Passed() && received.size() < size) {
        // The first ETX after the STX, with the LRC after it.
        auto etx = received.size() > 1 ? std::find(received.begin() + 1, received.end(), ETX) : received.end();
        if (etx != received.end() && etx + 1 != received.end()) {
            char check = 0;
            for (auto it = received.begin() + 1; it != etx + 2; ++it) check ^= *it;
            if (check == 0) {
                const size_t length = static_cast<size_t>(etx - received.begin()) - 1;
                std::copy(received.begin() + 1, etx, static_cast<char*>(buffer));
                Answer(parent, ACK, error);
                return length;
            }
            Answer(parent, NAK, error);
            received.clear();
            ++naks;
        }
        ErrorCode local;
        const unsigned long n =
            parent.read(scratch.data(), scratch.size(), WaitWithin(kAssembleWaitMs, deadline), local);
        if (local == CorelinkErrorCode::Timeout) continue;
        if (!local.isSucceeded()) {
            error = local;
            return 0;
        }
        AppendToFrame(received, scratch.begin(), scratch.begin() + std::min<size_t>(n, scratch.size()));
    }

    if (received.size() >= size) {
        // The frame cannot fit into the caller's buffer: nothing more is read.
        if (naks == kAttempts) {
            SetCorelinkError(error, CorelinkErrorCode::Fail);
            error.setMessage("Frame check failed three times");
            return 0;
        }
        Platform::ThisThread::Sleep(static_cast<int>(deadline.RemainingMs()));
    }
    SetCorelinkError(error, CorelinkErrorCode::Timeout);
    return 0;
}

}  // namespace Device
