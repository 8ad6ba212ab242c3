// The callback base of the Bluetooth LE transport: one virtual operation per BGAPI response and
// event (ble_rsp_<class>_<command>, ble_evt_<class>_<event>), each taking the message's payload
// record and doing nothing unless a subclass overrides it. Records of the messages this library
// uses hold their parameters (arrays point into the received payload and live only during the
// call); every other record holds the raw payload bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ble/BgapiMessages.h"

namespace Device {

// A Bluetooth address, least significant byte first.
struct bd_addr {
    uint8_t addr[6];
};

struct uint8array {
    uint8_t len;
    const uint8_t* data;
};

// The payload of a message whose parameters this library does not use.
struct BgapiRawPayload {
    const uint8_t* payload;
    uint16_t length;
};

#define BGAPI_RECORD_RAW(type) \
    struct type : BgapiRawPayload {};
#define BGAPI_RECORD_KNOWN(type)
#define BGAPI_RESPONSE_RECORD(cls, name, format, secrecy, layout, responseFormat) \
    BGAPI_RECORD_##layout(ble_msg_##cls##_##name##_rsp_t)
#define BGAPI_EVENT_RECORD(cls, name, layout, format, secrecy) BGAPI_RECORD_##layout(ble_msg_##cls##_##name##_evt_t)
BGAPI_COMMANDS(BGAPI_RESPONSE_RECORD)
BGAPI_EVENTS(BGAPI_EVENT_RECORD)
#undef BGAPI_RESPONSE_RECORD
#undef BGAPI_EVENT_RECORD
#undef BGAPI_RECORD_RAW
#undef BGAPI_RECORD_KNOWN

struct ble_msg_gap_connect_direct_rsp_t {
    uint16_t result;
    uint8_t connection_handle;
};

struct ble_msg_connection_status_evt_t {
    uint8_t connection;
    uint8_t flags;  // bit 0: connected
    bd_addr address;
    uint8_t address_type;
    uint16_t conn_interval;
    uint16_t timeout;
    uint16_t latency;
    uint8_t bonding;
};

struct ble_msg_connection_disconnected_evt_t {
    uint8_t connection;
    uint16_t reason;
};

struct ble_msg_attclient_procedure_completed_evt_t {
    uint8_t connection;
    uint16_t result;
    uint16_t chrhandle;
};

struct ble_msg_attclient_group_found_evt_t {
    uint8_t connection;
    uint16_t start;
    uint16_t end;
    uint8array uuid;  // least significant byte first
};

struct ble_msg_attclient_find_information_found_evt_t {
    uint8_t connection;
    uint16_t chrhandle;
    uint8array uuid;  // least significant byte first
};

struct ble_msg_attclient_attribute_value_evt_t {
    uint8_t connection;
    uint16_t atthandle;
    uint8_t type;  // 1 notify, 2 indicate, 4 read_blob, others
    uint8array value;
};

struct ble_msg_sm_passkey_request_evt_t {
    uint8_t handle;
};

struct ble_msg_gap_scan_response_evt_t {
    int8_t rssi;
    uint8_t packet_type;
    bd_addr sender;
    uint8_t address_type;
    uint8_t bond;
    uint8array data;  // advertising data: structures of a length byte, a type byte and the rest
};

class BleAbstract {
  public:
    virtual ~BleAbstract();

    // The handler of the commands' table entries; also does nothing.
    virtual void ble_default(const void* payload);

#define BGAPI_RESPONSE_HANDLER(cls, name, format, secrecy, layout, responseFormat) \
    virtual void ble_rsp_##cls##_##name(const ble_msg_##cls##_##name##_rsp_t* msg);
#define BGAPI_EVENT_HANDLER(cls, name, layout, format, secrecy) \
    virtual void ble_evt_##cls##_##name(const ble_msg_##cls##_##name##_evt_t* msg);
    BGAPI_COMMANDS(BGAPI_RESPONSE_HANDLER)
    BGAPI_EVENTS(BGAPI_EVENT_HANDLER)
#undef BGAPI_RESPONSE_HANDLER
#undef BGAPI_EVENT_HANDLER
};

}  // namespace Device
