// The message table `apis`: the 98 commands (sent by their index), then the 98 responses and the
// 35 events, each in class order and, within a class, in id order. Responses and events are found
// by class and id through ble_class_rsp_handlers and ble_class_evt_handlers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ble/BgapiMessages.h"
#include "ble/Bgapi.h"
#include "ble/BleAbstract.h"

namespace CorelinkCommInterface {
namespace Bgapi {

enum ClassId : uint8_t { system, flash, attributes, connection, attclient, sm, gap, hardware, test, dfu };

struct Message {
    MessageType type;
    uint8_t classId;
    uint8_t id;
    Format format;
    bool secret;       // the parameters never appear in a trace line
    const char* name;  // "<class> <message>"
    // Hands a received payload to its handler; false when the payload does not fit the format (the
    // packet is then dropped). Commands' entries call ble_default.
    bool (*dispatch)(const Message& message, Device::BleAbstract& target, const uint8_t* payload, size_t length);
};

// The commands' indices in the table.
#define BGAPI_COMMAND_INDEX(cls, name, format, secrecy, layout, responseFormat) cmd_##cls##_##name,
enum CommandIndex : uint8_t { BGAPI_COMMANDS(BGAPI_COMMAND_INDEX) kCommandCount };
#undef BGAPI_COMMAND_INDEX

constexpr size_t kMessageCount = 98 + 98 + 35;
extern const std::array<Message, kMessageCount> apis;

// The entries of one class.
struct ClassEntries {
    const Message* entries = nullptr;
    uint8_t count = 0;
};
extern const std::array<ClassEntries, kClasses> ble_class_rsp_handlers;
extern const std::array<ClassEntries, kClasses> ble_class_evt_handlers;

// The response or event a header names; null for a class above 9 or an id beyond the class's count.
const Message* FindReceived(const uint8_t* header);

}  // namespace Bgapi
}  // namespace CorelinkCommInterface
