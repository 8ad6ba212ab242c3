/*
 * Generates empty bodies for the response and event handlers from the same lists that declare
 * them, so a message added to a list gets its default here without further edits.
 */
#include "ble/BleAbstract.h"

namespace Device {

BleAbstract::~BleAbstract() = default;

void BleAbstract::ble_default(const void*) {}

#define BGAPI_RESPONSE_HANDLER(cls, name, format, secrecy, layout, responseFormat) \
    void BleAbstract::ble_rsp_##cls##_##name(const ble_msg_##cls##_##name##_rsp_t*) {}
#define BGAPI_EVENT_HANDLER(cls, name, layout, format, secrecy) \
    void BleAbstract::ble_evt_##cls##_##name(const ble_msg_##cls##_##name##_evt_t*) {}
BGAPI_COMMANDS(BGAPI_RESPONSE_HANDLER)
BGAPI_EVENTS(BGAPI_EVENT_HANDLER)
#undef BGAPI_RESPONSE_HANDLER
#undef BGAPI_EVENT_HANDLER

}  // namespace Device
