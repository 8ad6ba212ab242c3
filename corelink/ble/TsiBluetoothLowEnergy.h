// The Bluetooth LE link to a terminal through a BGAPI dongle on a serial line: the library is the
// Bluetooth LE central. A connect resets the dongle, scans for the terminal by its advertised
// complete local name (or takes its address), connects, finds the terminal's GATT service with its
// request, heartbeat and response characteristics, and switches on notifications for the heartbeat
// and indications for the response. A write goes to the request characteristic; a read returns
// what the next indication, heartbeat notification or completed procedure brings.
//
// No lock and no thread: all traffic happens inside the operation the caller runs, one packet at a
// time; one thread at a time may use a transport. Every wait ends within the operation's time-out
// (a read's or write's time-out of 0 or less means 5000 ms). Trace lines carry packets' bytes only
// for control messages: attribute values, writes and the passkey show their header and length.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Corelink.h"
#include "ble/BgapiTable.h"
#include "ble/BleAbstract.h"
#include "platform/Clock.h"

namespace CorelinkCommInterface {

// The terminal's own GATT service and characteristics (128-bit UUIDs, most significant byte
// first) and the pairing passkey: supplied with the terminals, never built in.
struct TsiGattProfile {
    using Uuid = std::array<uint8_t, 16>;
    Uuid tsi_service_uuid{};
    Uuid tsi_req_uuid{};
    Uuid tsi_hb_uuid{};
    Uuid tsi_resp_uuid{};
    // Six decimal digits (0 to 999999); without one a passkey request is not answered.
    std::optional<uint32_t> passkey;
};

class TsiBluetoothLowEnergy : public Corelink, public Device::BleAbstract {
  public:
    using Corelink::connect;
    using Corelink::disconnect;
    using Corelink::read;
    using Corelink::write;

    enum class State : int {
        idle = 0,
        disconnected = 1,
        connecting = 2,
        connected = 3,  // never entered
        finding_services = 4,
        finding_attributes = 5,
        enable_notifications = 6,
        enable_indications = 7,
        connection_ready = 8,
        write_payload = 9,
        prepare_write = 10,
        execute_write = 11,
        wait_resp = 12,          // never entered
        wait_indications = 13,   // never entered
        read_long = 14,
        finish = 15,
        state_fail = 16,
    };

    // `target`: the terminal's complete local name, or its address as six two-digit hexadecimal
    // numbers joined by colons, most significant first (the scan is then skipped). `parent`: the
    // dongle's serial device, not owned.
    TsiBluetoothLowEnergy(const std::string& target, Corelink* parent, const TsiGattProfile& profile);

    // Until `timeoutMs` has passed: scans while the address is unknown, then connects; generic
    // Success, or generic Fail "BLE device <target> not found." when the time is up.
    void connect(long timeoutMs, ErrorCode& error) override;
    // Not ready: CorelinkError NotConnected. Otherwise waits for the next indication of the
    // response characteristic (appended to what arrived), heartbeat notification (its value alone)
    // or completed procedure, and copies at most `size` bytes of it (the rest is lost) with the
    // generic Success; nothing received: 0 with the error value untouched. The disconnected event: NotConnected (and the
    // trace line "-------------END-------------"); nothing within the time-out: CorelinkError Timeout.
    // A null buffer with size 0 (the bytes-waiting query) answers 0 at once: nothing is kept.
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // After the disconnected event, connects again first (5000 ms). Fewer than 20 bytes go out as
    // one write to the request characteristic, more as a long write of 18-byte pieces. Returns
    // `size` (generic Success) once the terminal confirmed; NotConnected when not connected or
    // disconnected meanwhile;
    // CorelinkError Timeout when no confirmation came within the time-out.
    unsigned long write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Disconnects the parent; no BGAPI command is sent and the state stays as it was.
    void disconnect(long timeoutMs, ErrorCode& error) override;

    State GetState() const { return state_; }
    void SetState(State state) { state_ = state; }
    // The state's name ("idle" ... "state_fail"); std::runtime_error "Unknown state of BLE" for any
    // other value.
    const char* GetStateName(State state) const;
    // Parses an address text as the constructor does; true when all six fields were read.
    static bool address_to_mac(const std::string& text, Device::bd_addr& address);

    // Handlers of the messages the link uses. An attribute value (indication, heartbeat
    // notification, read) makes the link ready only once its set-up has completed.
    void ble_rsp_gap_connect_direct(const Device::ble_msg_gap_connect_direct_rsp_t* msg) override;
    void ble_evt_connection_status(const Device::ble_msg_connection_status_evt_t* msg) override;
    void ble_evt_connection_disconnected(const Device::ble_msg_connection_disconnected_evt_t* msg) override;
    void ble_evt_gap_scan_response(const Device::ble_msg_gap_scan_response_evt_t* msg) override;
    void ble_evt_attclient_group_found(const Device::ble_msg_attclient_group_found_evt_t* msg) override;
    void ble_evt_attclient_find_information_found(
        const Device::ble_msg_attclient_find_information_found_evt_t* msg) override;
    void ble_evt_attclient_procedure_completed(const Device::ble_msg_attclient_procedure_completed_evt_t* msg) override;
    void ble_evt_attclient_attribute_value(const Device::ble_msg_attclient_attribute_value_evt_t* msg) override;
    void ble_evt_sm_passkey_request(const Device::ble_msg_sm_passkey_request_evt_t* msg) override;

  private:
    using Deadline = Platform::Deadline;

    // Scans until the deadline or until the terminal is seen; the parent is closed afterwards.
    bool DoDiscover(const Deadline& deadline);
    // One connection attempt; true when the link ended ready.
    bool DoConnect(const Deadline& deadline);
    // Receives and dispatches one packet: its payload length, or -1 when none came in time (the
    // parent's error in `error`) or the packet was dropped (no entry, or a payload shorter than its
    // parameters; `error` Success). Once a packet has begun, its rest is waited for 3000 ms per
    // read, so the line stays in step.
    int DoRead(const Deadline& deadline, ErrorCode& error);
    // DoRead until the state is one of `states`: true; false at the deadline (error Timeout) or when
    // the parent fails otherwise (its error).
    bool WaitForState(std::initializer_list<State> states, const Deadline& deadline, ErrorCode& error);
    void reset_dongle(const Deadline& deadline, ErrorCode& error);
    // Sends the command of the table entry with its arguments.
    void ble_send_message(Bgapi::CommandIndex index, std::initializer_list<Bgapi::Arg> args);
    void Output(const Bgapi::Message& message, const std::vector<uint8_t>& head, const std::vector<uint8_t>& array);
    void enable_notifications(uint8_t connection, uint16_t handle);
    void enable_indications(uint8_t connection, uint16_t handle);
    bool AllHandlesFound() const;

    State state_ = State::idle;
    std::string target_;
    Corelink* parent_;
    TsiGattProfile profile_;
    std::vector<uint8_t> received_;
    uint16_t groupType_ = 0x2800;  // primary service
    uint8_t connection_ = 0;
    uint16_t serviceStart_ = 0;
    uint16_t serviceEnd_ = 0;
    uint16_t requestHandle_ = 0;
    uint16_t heartbeatHandle_ = 0;
    uint16_t heartbeatConfigHandle_ = 0;
    uint16_t responseHandle_ = 0;
    uint16_t responseConfigHandle_ = 0;
    Device::bd_addr peer_{};
    bool addressKnown_ = false;
};

}  // namespace CorelinkCommInterface
