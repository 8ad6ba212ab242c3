#include "ble/Bgapi.h"

namespace CorelinkCommInterface {
namespace Bgapi {

bool SplitPayload(const Format& format, const uint8_t* payload, size_t length, Values& values) {
    if (!format.known) return false;
    size_t at = 0;
    int integers = 0;
    size_t arrayLength = 0;
    bool hasArray = false;
    for (int i = 0; i < format.count; ++i) {
        const Param kind = format.at(i);
        const size_t size = Format::FixedSize(kind);
        if (at + size > length) return false;
        const uint8_t* p = payload + at;
        switch (kind) {
            case U8: case I8: values.integer[integers++] = p[0]; break;
            case U16: case I16: values.integer[integers++] = p[0] | p[1] << 8; break;
            case U32: case I32:
                values.integer[integers++] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
                break;
            case ADDRESS:
                for (int b = 0; b < 6; ++b) values.address[b] = p[b];
                break;
            case U8ARRAY: case STRING:
                arrayLength = p[0];
                hasArray = true;
                break;
            case U16ARRAY:
                arrayLength = p[0] | p[1] << 8;
                hasArray = true;
                break;
        }
        at += size;
    }
    if (hasArray) {
        if (arrayLength > length - at) return false;  // the declared length runs past what arrived
        values.array = payload + at;
        values.arrayLength = static_cast<uint16_t>(arrayLength);
    }
    return true;
}

bool Encode(uint8_t type, uint8_t classId, uint8_t id, const Format& format, std::initializer_list<Arg> args,
            Packet& packet) {
    if (!format.known || args.size() != format.count) return false;
    std::vector<uint8_t> fixed;
    std::vector<uint8_t> array;
    int i = 0;
    for (const Arg& arg : args) {
        const Param kind = format.at(i++);
        switch (kind) {
            case U8: case I8: case U16: case I16: case U32: case I32:
                if (arg.kind != Arg::Integer) return false;
                for (size_t b = 0; b < Format::FixedSize(kind); ++b) fixed.push_back(arg.value >> (8 * b) & 0xFF);
                break;
            case ADDRESS:
                if (arg.kind != Arg::Address || arg.data == nullptr) return false;
                fixed.insert(fixed.end(), arg.data, arg.data + 6);
                break;
            case U8ARRAY: case STRING: case U16ARRAY: {
                const size_t limit = kind == U16ARRAY ? 0xFFFF : 0xFF;
                if (arg.kind != Arg::Bytes || arg.length > limit || (arg.length > 0 && arg.data == nullptr))
                    return false;
                fixed.push_back(arg.length & 0xFF);
                if (kind == U16ARRAY) fixed.push_back(arg.length >> 8 & 0xFF);
                array.assign(arg.data, arg.data + arg.length);
                break;
            }
        }
    }
    const size_t length = fixed.size() + array.size();
    if (length > kLongestPayload) return false;
    packet.head = {static_cast<uint8_t>(type << 7 | (length >> 8 & 7)), static_cast<uint8_t>(length & 0xFF), classId,
                   id};
    packet.head.insert(packet.head.end(), fixed.begin(), fixed.end());
    packet.array = std::move(array);
    return true;
}

}  // namespace Bgapi
}  // namespace CorelinkCommInterface
