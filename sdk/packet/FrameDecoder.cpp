/*
 * Assembles frames from a byte stream that may be cut anywhere: Feed hands the span to the step
 * for the current state until one reports an event or the bytes run out. State and stored count
 * live on between calls, so a frame can span several of them. Each step takes at least one byte,
 * without which Feed would not end. The caller feeds the bytes after result.consumed again.
 */
#include "packet/FrameDecoder.h"

#include <cstdint>
#include <cstring>

#include "base/WireProtocol.h"

char FrameDecoder::XorOf(const char* bytes, int n) {
    // Eight bytes at a time, then folded: the frames are up to 8 KB and checked once each.
    std::uint64_t wide = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        wide ^= word;
    }
    // Halving folds all eight byte lanes into the lowest, so byte order does not matter. With n =
    // 11, one word covers bytes 0 to 7 and the loop below adds the last three.
    wide ^= wide >> 32;
    wide ^= wide >> 16;
    wide ^= wide >> 8;
    char x = static_cast<char>(wide & 0xFF);
    for (; i < n; ++i) x ^= bytes[i];
    return x;
}

FrameDecoder::Result FrameDecoder::Feed(const char* bytes, int n) {
    Result result;
    int i = 0;
    while (i < n && result.event == Event::None) {
        switch (m_state) {
            case WAIT_ACK:
                i = AwaitAck(bytes, i, result);
                break;
            case WAIT_STX:
                i = AwaitStx(bytes, i, n);
                break;
            case WAIT_ETX:
                i = TakePayload(bytes, i, n, result);
                break;
            case WAIT_LRC:
                i = TakeLrc(bytes, i, result);
                break;
        }
    }
    result.consumed = i;
    return result;
}

void FrameDecoder::StartFrame() {
    m_frame[0] = Wire::STX;
    m_stored = 1;
    m_state = WAIT_ETX;
}

int FrameDecoder::AwaitAck(const char* bytes, int i, Result& result) {
    const char b = bytes[i];
    if (b == Wire::STX) {
        StartFrame();
        result.frameStartedAt = i;
    } else if (b == Wire::ACK) {
        result.event = Event::Ack;
    } else if (b == Wire::NAK) {
        result.event = Event::Nak;
    }
    return i + 1;
}

int FrameDecoder::AwaitStx(const char* bytes, int i, int n) {
    const void* stx = std::memchr(bytes + i, Wire::STX, static_cast<std::size_t>(n - i));
    if (stx == nullptr) return n;
    StartFrame();
    return static_cast<int>(static_cast<const char*>(stx) - bytes) + 1;
}

int FrameDecoder::TakePayload(const char* bytes, int i, int n, Result& result) {
    // Everything up to and including the first ETX is the payload, as far as it fits.
    const int available = n - i;
    // With room for 3 more bytes, 5 available and no ETX among the first 3, those 3 are stored,
    // the fourth is consumed as the overflowing byte and the fifth is left for the next Feed.
    const int fits = m_room - m_stored < available ? m_room - m_stored : available;
    const void* etx = std::memchr(bytes + i, Wire::ETX, static_cast<std::size_t>(fits));
    const int take = etx ? static_cast<int>(static_cast<const char*>(etx) - (bytes + i)) + 1 : fits;
    std::memcpy(m_frame + m_stored, bytes + i, static_cast<std::size_t>(take));
    m_stored += take;
    i += take;
    if (etx != nullptr) {
        m_state = WAIT_LRC;
    } else if (take < available) {
        // The next byte does not fit.
        Overflow(WAIT_ETX, result);
        ++i;
    }
    return i;
}

int FrameDecoder::TakeLrc(const char* bytes, int i, Result& result) {
    if (m_stored >= m_room) {
        Overflow(WAIT_LRC, result);
        return i + 1;
    }
    m_frame[m_stored++] = bytes[i];
    // STX is left out of the sum. For payload "0", 0x30 ^ 0x03 gives LRC 0x33, and XORing that in
    // yields 0.
    result.lrcOk = XorOf(m_frame + 1, m_stored - 1) == 0;
    m_state = result.lrcOk ? WAIT_STX : WAIT_ACK;
    result.event = Event::Frame;
    return i + 1;
}

// m_stored stays as it is, so the caller can still log the partial frame before DropFrame.
void FrameDecoder::Overflow(State state, Result& result) {
    m_state = WAIT_ACK;
    result.event = Event::Overflow;
    result.overflowState = state;
}
