/*
 * Builds frames for sending and takes received ones apart with a three-state decoder: feed waits
 * for STX, collects the payload up to ETX, then compares the next byte with frameLrc, the same sum
 * that encodeFrame appends.
 */
#include "FrameCodec.h"

namespace zem_test_support {

char frameLrc(std::string_view payload) {
    // Starting from ETX includes it in the sum: the payload "A" (0x41) gives 0x03 ^ 0x41 = 0x42.
    char lrc = kEtx;
    for (char c : payload) lrc ^= c;
    return lrc;
}

std::string encodeFrame(std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 3);
    frame += kStx;
    frame += payload;
    frame += kEtx;
    frame += frameLrc(payload);
    return frame;
}

std::string encodeCorruptFrame(std::string_view payload) {
    std::string frame = encodeFrame(payload);
    frame.back() = static_cast<char>(~frame.back());
    return frame;
}

std::optional<FrameDecoder::Event> FrameDecoder::feed(char byte) {
    switch (state_) {
        case State::WaitStx:
            if (byte == kStx) {
                payload_.clear();
                state_ = State::InPayload;
            } else if (byte == kAck || byte == kNak) {
                return Event{Event::Kind::Control, {}, byte};
            }
            return std::nullopt;
        case State::InPayload:
            if (byte == kEtx) {
                state_ = State::WaitLrc;
            } else if (payload_.size() == kMaxPayload) {
                // Reached by the byte after a full payload, so exactly kMaxPayload bytes followed
                // by ETX still pass.
                state_ = State::WaitStx;
                return Event{Event::Kind::BadFrame, std::move(payload_), 0};
            } else {
                payload_ += byte;
            }
            return std::nullopt;
        case State::WaitLrc: {
            state_ = State::WaitStx;
            auto kind = frameLrc(payload_) == byte ? Event::Kind::Frame : Event::Kind::BadFrame;
            // The LRC is computed before the payload is moved out; the next STX clears payload_.
            return Event{kind, std::move(payload_), 0};
        }
    }
    return std::nullopt;
}

void FrameDecoder::reset() {
    state_ = State::WaitStx;
    payload_.clear();
}

}  // namespace zem_test_support
