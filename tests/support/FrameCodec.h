// The terminal's frame format, written independently of the SDK's packet layer so that tests check
// the SDK against the wire protocol rather than against its own code.
//
// A frame is STX (0x02), the payload, ETX (0x03) and one LRC byte: the exclusive OR of every byte
// after STX up to and including ETX. The first ETX after STX ends the payload; an STX inside the
// payload is ordinary data. ACK (0x06) and NAK (0x15) are single bytes outside any frame. A
// terminal's answer text may end with ETB (0x17) inside the payload.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zem_test_support {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x15;
inline constexpr char kEtb = 0x17;

// LRC of a frame carrying `payload`: XOR of the payload bytes and ETX.
char frameLrc(std::string_view payload);

// STX, payload, ETX, LRC.
std::string encodeFrame(std::string_view payload);

// The same frame with its LRC inverted, for tests of the receiver's error path.
std::string encodeCorruptFrame(std::string_view payload);

// Splits a byte stream into frames and single control bytes, one byte at a time.
// Bytes outside a frame other than STX, ACK and NAK are noise and are dropped.
class FrameDecoder {
  public:
    struct Event {
        enum class Kind {
            Frame,     // a frame whose LRC matched; `payload` holds its payload
            BadFrame,  // a frame whose LRC did not match, or one longer than the limit
            Control,   // an ACK or NAK byte outside a frame; `byte` holds it
        };
        Kind kind;
        std::string payload;
        char byte = 0;
    };

    // Largest payload kept; a longer frame is reported as BadFrame and the decoder waits for STX.
    static constexpr std::size_t kMaxPayload = 8390;

    // Returns the event that `byte` completes, if any.
    std::optional<Event> feed(char byte);

    // Forgets a partly received frame (after the link was lost).
    void reset();

  private:
    enum class State { WaitStx, InPayload, WaitLrc };
    State state_ = State::WaitStx;
    std::string payload_;
};

}  // namespace zem_test_support
