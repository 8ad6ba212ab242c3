// The BGAPI packet codec and message table: what a dongle's commands, responses and events look
// like on the serial line.
//
// Packet: a 4-byte header (byte 0: bit 7 message type, 0 command or response, 1 event; bits 6 to 3
// technology, 0 for Bluetooth LE; bits 2 to 0 the high 3 bits of the payload length; byte 1 the low
// 8 bits of the length; byte 2 the class; byte 3 the command or event id), then the payload: the
// parameters in order, little-endian, a uint8 array as one length byte and its bytes, a uint16 array
// as two length bytes and its bytes. The array's bytes follow the fixed parameters and count in the
// 11-bit payload length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace CorelinkCommInterface {
namespace Bgapi {

constexpr size_t kHeaderLength = 4;
constexpr size_t kLongestPayload = 2047;  // 11 bits
constexpr int kClasses = 10;

// Parameter kinds, as 4-bit codes.
enum Param : uint8_t {
    U8 = 2,
    I8 = 3,
    U16 = 4,
    I16 = 5,
    U32 = 6,
    I32 = 7,
    U8ARRAY = 8,
    STRING = 9,  // sent like a uint8 array
    ADDRESS = 10,  // 6 bytes, least significant first
    U16ARRAY = 11,
};

// A message's parameter kinds, the first in the lowest 4 bits; `known` false when this library does
// not use the message's parameters.
struct Format {
    bool known = false;
    uint32_t codes = 0;
    uint8_t count = 0;

    Param at(int i) const { return static_cast<Param>((codes >> (4 * i)) & 0xF); }
    // The bytes a parameter takes in the fixed part: an integer or an address its width, an array
    // its length field.
    static constexpr size_t FixedSize(Param p) {
        switch (p) {
            case U8: case I8: case U8ARRAY: case STRING: return 1;
            case U16: case I16: case U16ARRAY: return 2;
            case U32: case I32: return 4;
            case ADDRESS: return 6;
        }
        return 0;
    }
};

template <class... P>
constexpr Format F(P... kinds) {
    Format format;
    format.known = true;
    int i = 0;
    ((format.codes |= static_cast<uint32_t>(kinds) << (4 * i++)), ...);
    format.count = static_cast<uint8_t>(i);
    return format;
}
constexpr Format UNKNOWN{};

enum MessageType : uint8_t { CommandOrResponse = 0, Event = 1 };

// The parameters of one received payload, split by its format. Integers in order (signed kinds as
// their two's complement bits), the last address, and the array (pointing into the payload).
struct Values {
    uint32_t integer[8] = {};
    uint8_t address[6] = {};
    const uint8_t* array = nullptr;
    uint16_t arrayLength = 0;
};

// Splits a payload by its format. False when the fixed part is longer than the payload, or when an
// array's declared length runs past the payload's end: such a packet is dropped.
bool SplitPayload(const Format& format, const uint8_t* payload, size_t length, Values& values);

// One argument of a command being encoded.
struct Arg {
    enum Kind { Integer, Address, Bytes } kind;
    uint32_t value = 0;
    const uint8_t* data = nullptr;  // address: 6 bytes; bytes: `length` bytes
    size_t length = 0;
};
inline Arg Int(uint32_t value) { return {Arg::Integer, value, nullptr, 0}; }
inline Arg Addr(const uint8_t* address) { return {Arg::Address, 0, address, 6}; }
inline Arg Bytes(const uint8_t* data, size_t length) { return {Arg::Bytes, 0, data, length}; }

// A command packet in two parts: the header with the fixed parameters, and the array's bytes.
struct Packet {
    std::vector<uint8_t> head;
    std::vector<uint8_t> array;
};

// Encodes a command with its arguments in the format's order. False (nothing encoded) when the
// format is unknown, the arguments do not match it, an array is too long for its length field, or
// the payload exceeds 2047 bytes.
bool Encode(uint8_t type, uint8_t classId, uint8_t id, const Format& format, std::initializer_list<Arg> args,
            Packet& packet);

// The payload length in a header.
inline size_t PayloadLength(const uint8_t* header) {
    return static_cast<size_t>(header[0] & 7) << 8 | header[1];
}

}  // namespace Bgapi
}  // namespace CorelinkCommInterface
