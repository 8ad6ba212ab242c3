/*
 * Expands the message lists into one table at compile time: commands, then responses, then events.
 * Static assertions tie the lists' sizes and order to the fixed indices that senders use. A
 * received header goes through FindReceived, which picks the response or event entry by class and
 * id. That entry's dispatch function then splits the payload, fills a typed record on the stack
 * and calls the matching virtual handler of the BleAbstract target, or passes the bytes on unsplit
 * for messages laid out as RAW.
 */
#include "ble/BgapiTable.h"

#include <array>
#include <cstring>

namespace CorelinkCommInterface {
namespace Bgapi {

namespace {

using namespace Device;

constexpr bool SECRET_YES = true;
constexpr bool SECRET_NO = false;

void Copy(const Values& v, bd_addr& address) {
    std::memcpy(address.addr, v.address, sizeof address.addr);
}
// Copies no bytes: the result keeps the pointer from v, and its length is narrowed to 8 bits.
uint8array Array(const Values& v) {
    return {static_cast<uint8_t>(v.arrayLength), v.array};
}

// Records of the messages this library uses, filled from their split parameters.
void Fill(const Values& v, ble_msg_gap_connect_direct_rsp_t& m) {
    m = {static_cast<uint16_t>(v.integer[0]), static_cast<uint8_t>(v.integer[1])};
}
void Fill(const Values& v, ble_msg_connection_status_evt_t& m) {
    m.connection = static_cast<uint8_t>(v.integer[0]);
    m.flags = static_cast<uint8_t>(v.integer[1]);
    Copy(v, m.address);
    // Integers are numbered apart from the address, which takes no slot, so the parameter after it
    // is integer[2], not integer[3].
    m.address_type = static_cast<uint8_t>(v.integer[2]);
    m.conn_interval = static_cast<uint16_t>(v.integer[3]);
    m.timeout = static_cast<uint16_t>(v.integer[4]);
    m.latency = static_cast<uint16_t>(v.integer[5]);
    m.bonding = static_cast<uint8_t>(v.integer[6]);
}
void Fill(const Values& v, ble_msg_connection_disconnected_evt_t& m) {
    m = {static_cast<uint8_t>(v.integer[0]), static_cast<uint16_t>(v.integer[1])};
}
void Fill(const Values& v, ble_msg_attclient_procedure_completed_evt_t& m) {
    m = {static_cast<uint8_t>(v.integer[0]), static_cast<uint16_t>(v.integer[1]), static_cast<uint16_t>(v.integer[2])};
}
void Fill(const Values& v, ble_msg_attclient_group_found_evt_t& m) {
    m = {static_cast<uint8_t>(v.integer[0]), static_cast<uint16_t>(v.integer[1]), static_cast<uint16_t>(v.integer[2]),
         Array(v)};
}
void Fill(const Values& v, ble_msg_attclient_find_information_found_evt_t& m) {
    m = {static_cast<uint8_t>(v.integer[0]), static_cast<uint16_t>(v.integer[1]), Array(v)};
}
void Fill(const Values& v, ble_msg_attclient_attribute_value_evt_t& m) {
    m = {static_cast<uint8_t>(v.integer[0]), static_cast<uint16_t>(v.integer[1]), static_cast<uint8_t>(v.integer[2]),
         Array(v)};
}
void Fill(const Values& v, ble_msg_sm_passkey_request_evt_t& m) {
    m.handle = static_cast<uint8_t>(v.integer[0]);
}
void Fill(const Values& v, ble_msg_gap_scan_response_evt_t& m) {
    // The cast restores the sign: 0xC8 (200) becomes -56.
    m.rssi = static_cast<int8_t>(v.integer[0]);
    m.packet_type = static_cast<uint8_t>(v.integer[1]);
    Copy(v, m.sender);
    m.address_type = static_cast<uint8_t>(v.integer[2]);
    m.bond = static_cast<uint8_t>(v.integer[3]);
    m.data = Array(v);
}

// The handler is a template argument, so each message gets its own plain function that fits
// Message::dispatch. The Record type selects the Fill overload; a message listed as KNOWN without
// one does not compile.
template <class Record, void (BleAbstract::*Handler)(const Record*)>
bool DispatchKNOWN(const Message& message, BleAbstract& target, const uint8_t* payload, size_t length) {
    Values values;
    // Returns before the handler runs, so a handler never sees a half-filled record.
    if (!SplitPayload(message.format, payload, length, values)) return false;
    Record record{};
    Fill(values, record);
    (target.*Handler)(&record);
    return true;
}

// Does no format check and always returns true, so a RAW message reaches its handler at whatever
// length it arrived.
template <class Record, void (BleAbstract::*Handler)(const Record*)>
bool DispatchRAW(const Message&, BleAbstract& target, const uint8_t* payload, size_t length) {
    Record record{};
    record.payload = payload;
    record.length = static_cast<uint16_t>(length);
    (target.*Handler)(&record);
    return true;
}

bool DispatchCommand(const Message&, BleAbstract& target, const uint8_t* payload, size_t) {
    target.ble_default(payload);
    return true;
}

// Numbers the entries of each class from 0, in order.
template <size_t N>
constexpr std::array<Message, N> NumberWithinClasses(std::array<Message, N> entries) {
    // No classId equals -1, so the first entry starts a class. Classes 0, 0, 1 get ids 0, 1, 0.
    // The entries of a class must stand together in the list: a class that came back later would
    // restart at 0 and repeat ids.
    int lastClass = -1;
    uint8_t id = 0;
    for (Message& entry : entries) {
        if (entry.classId != lastClass) {
            lastClass = entry.classId;
            id = 0;
        }
        entry.id = id++;
    }
    return entries;
}

// clang-format off
#define BGAPI_COMMAND_ENTRY(cls, name, format, secrecy, layout, responseFormat) \
    Message{CommandOrResponse, cls, 0, format, secrecy, #cls " " #name, &DispatchCommand},
// Built from the same list as the commands, so a response sits exactly 98 entries after its
// command and shares its class and id. The layout is pasted into DispatchKNOWN or DispatchRAW; the
// id 0 is a placeholder until NumberWithinClasses runs.
#define BGAPI_RESPONSE_ENTRY(cls, name, format, secrecy, layout, responseFormat) \
    Message{CommandOrResponse, cls, 0, responseFormat, false, #cls " " #name, \
            &Dispatch##layout<ble_msg_##cls##_##name##_rsp_t, &BleAbstract::ble_rsp_##cls##_##name>},
#define BGAPI_EVENT_ENTRY(cls, name, layout, format, secrecy) \
    Message{Event, cls, 0, format, secrecy, #cls " " #name, \
            &Dispatch##layout<ble_msg_##cls##_##name##_evt_t, &BleAbstract::ble_evt_##cls##_##name>},
// clang-format on

constexpr auto kCommands = NumberWithinClasses(std::array{BGAPI_COMMANDS(BGAPI_COMMAND_ENTRY)});
constexpr auto kResponses = NumberWithinClasses(std::array{BGAPI_COMMANDS(BGAPI_RESPONSE_ENTRY)});
constexpr auto kEvents = NumberWithinClasses(std::array{BGAPI_EVENTS(BGAPI_EVENT_ENTRY)});

// The offsets 98 and 196 given to ClassTable below rest on these sizes, so change them together.
static_assert(kCommands.size() == 98 && kResponses.size() == 98 && kEvents.size() == 35);
static_assert(kCommandCount == 98);
// The indices the transport sends by.
static_assert(cmd_system_reset == 0 && cmd_attclient_read_by_group_type == 39 &&
              cmd_attclient_find_information == 41 && cmd_attclient_read_by_handle == 42 &&
              cmd_attclient_attribute_write == 43 && cmd_attclient_prepare_write == 47 &&
              cmd_attclient_execute_write == 48 && cmd_sm_set_bondable_mode == 51 && cmd_sm_delete_bonding == 52 &&
              cmd_sm_set_parameters == 53 && cmd_sm_passkey_entry == 54 && cmd_gap_discover == 59 &&
              cmd_gap_connect_direct == 60 && cmd_gap_end_procedure == 61 && cmd_gap_set_scan_parameters == 64);

template <size_t N>
constexpr int CountOf(const std::array<Message, N>& entries, int classId) {
    int count = 0;
    for (const Message& entry : entries) count += entry.classId == classId;
    return count;
}
template <size_t N>
constexpr bool CountsAre(const std::array<Message, N>& entries, std::array<int, kClasses> counts) {
    for (int c = 0; c < kClasses; ++c)
        if (CountOf(entries, c) != counts[c]) return false;
    return true;
}
// Counts in ClassId order; their running sum gives each class's first command index. The first
// four make 38, so index 39 is attclient id 1.
static_assert(CountsAre(kResponses, {15, 9, 5, 9, 12, 7, 11, 19, 7, 4}));
static_assert(CountsAre(kEvents, {7, 1, 3, 5, 7, 5, 2, 4, 0, 1}));

template <size_t A, size_t B, size_t C>
constexpr std::array<Message, A + B + C> Concat(const std::array<Message, A>& a, const std::array<Message, B>& b,
                                                const std::array<Message, C>& c) {
    std::array<Message, A + B + C> all{};
    size_t i = 0;
    for (const Message& m : a) all[i++] = m;
    for (const Message& m : b) all[i++] = m;
    for (const Message& m : c) all[i++] = m;
    return all;
}

}  // namespace

// The extern declaration in the header gives this constexpr array external linkage; without it the
// array would be local to this translation unit.
constexpr std::array<Message, kMessageCount> apis = Concat(kCommands, kResponses, kEvents);

namespace {

constexpr std::array<ClassEntries, kClasses> ClassTable(size_t first, size_t count) {
    std::array<ClassEntries, kClasses> table{};
    for (size_t i = first; i < first + count; ++i) {
        ClassEntries& entry = table[apis[i].classId];
        // Must come before the increment: a count of 0 marks the first entry of the class, and the
        // pointer stays there. Responses of class 1 start at apis[113] (98 + 15) and count up to
        // 9.
        if (entry.count == 0) entry.entries = &apis[i];
        ++entry.count;
    }
    return table;
}

}  // namespace

// Responses follow the 98 commands, and events start at 98 + 98 = 196.
constexpr std::array<ClassEntries, kClasses> ble_class_rsp_handlers = ClassTable(98, 98);
constexpr std::array<ClassEntries, kClasses> ble_class_evt_handlers = ClassTable(196, 35);

const Message* FindReceived(const uint8_t* header) {
    // The top bit of the first byte marks an event. The caller must supply at least four header
    // bytes.
    const auto& classes = (header[0] & 0x80) ? ble_class_evt_handlers : ble_class_rsp_handlers;
    const uint8_t classId = header[2];
    const uint8_t id = header[3];
    // The class is tested first because it indexes the array. Event class 3 has 5 entries, so id 4
    // gives apis[211] and id 5 gives null; class 8 has no events, so every id there gives null.
    if (classId >= kClasses || id >= classes[classId].count) return nullptr;
    return &classes[classId].entries[id];
}

}  // namespace Bgapi
}  // namespace CorelinkCommInterface
