// The receive state machine of the frame protocol as a pure function of the bytes received: fed
// spans of bytes, it assembles one frame at a time in a buffer it is given and reports what each
// span completes. It does no I/O, keeps no time and sends nothing: the packet layer reads the link,
// keeps the deadlines, acknowledges frames and logs (PacketManager::ReceivePacket).
//
//   WAIT_ACK  STX starts a frame (WAIT_ETX); ACK and NAK are reported; any other byte is ignored.
//   WAIT_STX  STX starts a frame; every other byte, ACK and NAK included, is ignored.
//   WAIT_ETX  every byte is stored; ETX moves to WAIT_LRC.
//   WAIT_LRC  the byte is stored and completes the frame: its LRC (XOR of every byte after STX, the
//             LRC included) is 0 for a good frame, which moves to WAIT_STX; a bad one to WAIT_ACK.
//   A byte that would not fit the buffer (its room) is not stored: the frame overflows and the
//   decoder moves to WAIT_ACK.
//
// After an event the frame's bytes stay in the buffer (stored() of them) until the next STX starts
// a frame: the caller takes them, and wipes them when they held data.
#pragma once

class FrameDecoder {
  public:
    // Receive states; the values and names appear in the packet layer's log lines.
    enum State { WAIT_ACK = 0, WAIT_STX = 1, WAIT_ETX = 2, WAIT_LRC = 3 };

    enum class Event {
        None,      // the span ended without completing anything
        Ack,       // an ACK while waiting for one
        Nak,       // a NAK while waiting for an ACK
        Frame,     // a frame is complete (lrcOk tells whether its LRC matched)
        Overflow,  // a byte did not fit: the frame so far is dropped
    };

    struct Result {
        Event event = Event::None;
        // Bytes of the span used: up to and including the byte that made the event (all of them
        // for None). The caller feeds the rest again.
        int consumed = 0;
        bool lrcOk = false;  // Frame
        // Overflow: the state the byte arrived in (WAIT_ETX or WAIT_LRC).
        State overflowState = WAIT_ACK;
        // Index in the span of an STX that started a frame in WAIT_ACK, or -1.
        int frameStartedAt = -1;
    };

    // Frames are assembled in frame[0, room); room is the largest frame accepted (at least 1).
    FrameDecoder(char* frame, int room) : m_frame(frame), m_room(room) {}

    // Consumes bytes[0, n) up to the first event.
    Result Feed(const char* bytes, int n);

    State state() const { return m_state; }
    // Bytes of the current or last frame in the buffer, its STX first.
    int stored() const { return m_stored; }
    // Forgets the stored frame (the caller has wiped it); the state stays.
    void DropFrame() { m_stored = 0; }

    // Exclusive OR of n bytes.
    static char XorOf(const char* bytes, int n);

  private:
    // The steps of Feed, one per state: each takes bytes from index i of the span (n bytes), sets
    // `result` when an event ends the span, and returns the index of the first byte it left.
    int AwaitAck(const char* bytes, int i, Result& result);
    int AwaitStx(const char* bytes, int i, int n);
    int TakePayload(const char* bytes, int i, int n, Result& result);
    int TakeLrc(const char* bytes, int i, Result& result);
    // An STX begins the frame in the buffer.
    void StartFrame();
    // A byte that arrived in `state` did not fit: the frame so far is dropped.
    void Overflow(State state, Result& result);

    char* const m_frame;
    const int m_room;
    State m_state = WAIT_ACK;
    int m_stored = 0;
};
