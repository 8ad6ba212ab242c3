// Bytes and texts of the terminal wire protocol, the same on every link (serial, TCP, TLS, USB HID,
// the mock link and UDP discovery).
//
//   frame = STX, payload, ETX, LRC
//
// The wire has no escaping: the first ETX after STX ends the payload, so a payload can never hold
// ETX (one that did would put a second frame on the wire). STX inside a payload is ordinary data.
#pragma once

namespace Wire {

// Starts a frame.
constexpr char STX = 0x02;
// Ends a frame's payload; the LRC byte follows it.
constexpr char ETX = 0x03;
// Acknowledges a frame; a single byte outside any frame.
constexpr char ACK = 0x06;
// Refuses a frame (LRC mismatch); the sender repeats it. A single byte outside any frame.
constexpr char NAK = 0x15;
// Ends a part of an answer that the terminal sends in several frames.
constexpr char ETB = 0x17;
// Separates the fields of a request or an answer.
constexpr char FS = 0x1C;
// Separates group, index and data in configuration records, and some optional fields.
constexpr char GS = 0x1D;
// FS and GS as one-character texts, for the writers of requests.
constexpr char kFsText[] = {FS, '\0'};
constexpr char kGsText[] = {GS, '\0'};

// Payload of an encrypted data frame: this key, then the encrypted frame in hexadecimal. How the
// packet layer takes a received payload that starts with it:
//   encrypted link off: 6 bytes or fewer pass as plain text; a longer one is acknowledged and
//                       dropped;
//   encrypted link on:  the key alone (5 bytes) is acknowledged and dropped; exactly 6 bytes pass
//                       as plain text; a longer one is decrypted, and refused when it does not
//                       decrypt.
constexpr char kEncryptedDataKey[] = "90.83";
constexpr int kEncryptedDataKeyLength = 5;
constexpr int kLongestPlainEncryptedKeyPayload = 6;

// Longest payload a frame may carry when sent (frame of at most 8192 bytes: STX, payload, ETX, LRC).
constexpr int kMaxSendPayload = 8189;
// Longest frame accepted on receipt.
constexpr int kMaxReceiveFrame = 8393;

// LRC of a frame: exclusive OR of every byte after STX up to and including ETX.
inline char Lrc(const char* bytes, int n) {
    char lrc = 0;
    for (int i = 0; i < n; ++i) lrc ^= bytes[i];
    return lrc;
}

}  // namespace Wire
