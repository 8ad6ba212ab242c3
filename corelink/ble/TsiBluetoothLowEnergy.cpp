#include "ble/TsiBluetoothLowEnergy.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "Failure.h"
#include "WriteAll.h"
#include "platform/Platform.h"
#include "trace.h"

namespace CorelinkCommInterface {

namespace {

using namespace Bgapi;

constexpr long kPacketIoMs = 3000;          // one read or write of packet bytes on the dongle's line
constexpr long kDefaultWaitMs = 5000;       // a read or write given no time-out of its own
constexpr long kReconnectMs = 5000;         // a write after the disconnected event connects first
constexpr long kOpenMs = 6;                 // opening the dongle's line
constexpr long kCloseAfterScanMs = 1000;
constexpr long kCloseForResetMs = 3000;
constexpr int kReopenAttempts = 5;
constexpr int kRebootMs = 500;              // a reset dongle needs this long before its line reopens
constexpr int kRetryPauseMs = 100;          // between connect attempts that ended at once
constexpr unsigned long kShortWrite = 20;   // writes shorter than this go out in one piece
constexpr unsigned long kLongWritePiece = 18;
constexpr int kSetUpReads = 20;             // packets awaited for the service and handle search
constexpr int kPieceConfirmReads = 3;       // packets awaited for a long write piece's confirmation
constexpr uint16_t kClientConfiguration = 0x2902;

const char* const kStateNames[] = {
    "idle",       "disconnected",  "connecting",    "connected",        "finding_services", "finding_attributes",
    "enable_notifications", "enable_indications", "connection_ready", "write_payload", "prepare_write",
    "execute_write", "wait_resp", "wait_indications", "read_long", "finish", "state_fail"};

long Within(long ms, const Platform::Deadline& deadline) {
    return std::max(1L, std::min(ms, deadline.RemainingMs()));
}

// A UUID as BGAPI carries it (least significant byte first) against one stored most significant first.
bool SameUuid(const Device::uint8array& received, const TsiGattProfile::Uuid& stored) {
    if (received.len != stored.size()) return false;
    for (size_t i = 0; i < stored.size(); ++i)
        if (stored[i] != received.data[stored.size() - 1 - i]) return false;
    return true;
}

// The packet for a trace line: every byte for a control message, only the header and the payload's
// length for one whose parameters may carry terminal texts, card data or the passkey, or whose
// parameters this library does not know.
void TracePacket(const char* direction, const Message* message, const uint8_t* first, size_t firstLength,
                 const uint8_t* second, size_t secondLength) {
    std::string text = direction;
    char hex[4];
    const bool plain = message != nullptr && message->format.known && !message->secret;
    const size_t shown = plain ? firstLength : std::min(firstLength, kHeaderLength);
    for (size_t i = 0; i < shown; ++i) {
        std::snprintf(hex, sizeof hex, "%02x ", first[i]);
        text += hex;
    }
    if (plain) {
        for (size_t i = 0; i < secondLength; ++i) {
            std::snprintf(hex, sizeof hex, "%02x ", second[i]);
            text += hex;
        }
    } else {
        text += '<';
        text += std::to_string(firstLength + secondLength - shown);
        text += " bytes>";
    }
    Trace::Print(Trace::Debug, "BLE message %s", text.c_str());
}

// A name heard on the air, made safe for a trace line.
std::string Printable(const std::string& name) {
    std::string shown = name;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
    return shown;
}

}  // namespace

TsiBluetoothLowEnergy::TsiBluetoothLowEnergy(const std::string& target, Corelink* parent,
                                             const TsiGattProfile& profile)
    : target_(target), parent_(parent), profile_(profile) {
    addressKnown_ = address_to_mac(target, peer_);
}

bool TsiBluetoothLowEnergy::address_to_mac(const std::string& text, Device::bd_addr& address) {
    unsigned int f[6];
    if (std::sscanf(text.c_str(), "%02x:%02x:%02x:%02x:%02x:%02x", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i) address.addr[i] = static_cast<uint8_t>(f[5 - i]);  // the last field first
    return true;
}

const char* TsiBluetoothLowEnergy::GetStateName(State state) const {
    const int value = static_cast<int>(state);
    if (value < 0 || value > static_cast<int>(State::state_fail)) throw std::runtime_error("Unknown state of BLE");
    return kStateNames[value];
}

void TsiBluetoothLowEnergy::Output(const Message& message, const std::vector<uint8_t>& head,
                                   const std::vector<uint8_t>& array) {
    TracePacket("TX: ", &message, head.data(), head.size(), array.data(), array.size());
    if (parent_ == nullptr) return;
    // A failed write shows as a missing answer.
    ErrorCode ignored;
    if (!head.empty()) WriteAll(*parent_, head.data(), head.size(), kPacketIoMs, ignored);
    if (!array.empty()) WriteAll(*parent_, array.data(), array.size(), kPacketIoMs, ignored);
}

void TsiBluetoothLowEnergy::ble_send_message(CommandIndex index, std::initializer_list<Arg> args) {
    const Message& message = apis[index];
    Packet packet;
    if (!Encode(CommandOrResponse, message.classId, message.id, message.format, args, packet)) {
        Trace::Print(Trace::Error, "BLE message %s cannot be encoded", message.name);
        return;
    }
    Output(message, packet.head, packet.array);
}

void TsiBluetoothLowEnergy::enable_notifications(uint8_t connection, uint16_t handle) {
    const uint8_t on[] = {0x01, 0x00};
    ble_send_message(cmd_attclient_attribute_write, {Int(connection), Int(handle), Bytes(on, sizeof on)});
}

void TsiBluetoothLowEnergy::enable_indications(uint8_t connection, uint16_t handle) {
    const uint8_t on[] = {0x02, 0x00};
    ble_send_message(cmd_attclient_attribute_write, {Int(connection), Int(handle), Bytes(on, sizeof on)});
}

int TsiBluetoothLowEnergy::DoRead(const Deadline& deadline, ErrorCode& error) {
    ErrorCodeConstruct(error, ErrorCode::Success);
    if (parent_ == nullptr) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return -1;
    }
    uint8_t packet[kHeaderLength + kLongestPayload];
    // The first byte is awaited until the operation's deadline. Once a packet is under way, the rest
    // of it gets its own time in one piece (even past that deadline, so that the line stays in step),
    // not per read: a dongle that trickles a long packet byte by byte cannot hold the caller longer.
    std::optional<Deadline> packetDeadline;
    auto readBytes = [&](uint8_t* into, size_t count) {
        size_t got = 0;
        while (got < count) {
            const Deadline& limit = packetDeadline ? *packetDeadline : deadline;
            const unsigned long n = parent_->read(into + got, count - got, Within(kPacketIoMs, limit), error);
            if (!error.isSucceeded()) return false;
            if (n > 0 && !packetDeadline) packetDeadline.emplace(kPacketIoMs);
            if (n == 0 && limit.Passed()) {
                SetCorelinkError(error, CorelinkErrorCode::Timeout);
                return false;
            }
            got += std::min<size_t>(n, count - got);
        }
        return true;
    };
    if (!readBytes(packet, kHeaderLength)) return -1;
    const size_t length = PayloadLength(packet);
    if (length > 0 && !readBytes(packet + kHeaderLength, length)) {
        Trace::Print(Trace::Debug, "BLE message dropped: its payload did not arrive in time");
        return -1;
    }

    const Message* message = FindReceived(packet);
    TracePacket("RX: ", message, packet, kHeaderLength + length, nullptr, 0);
    if (message == nullptr) return -1;
    if (!message->dispatch(*message, *this, packet + kHeaderLength, length)) {
        Trace::Print(Trace::Debug, "BLE message %s dropped: its parameters do not fit its length", message->name);
        return -1;
    }
    return static_cast<int>(length);
}

bool TsiBluetoothLowEnergy::WaitForState(std::initializer_list<State> states, const Deadline& deadline,
                                         ErrorCode& error) {
    for (;;) {
        if (std::find(states.begin(), states.end(), state_) != states.end()) return true;
        if (deadline.Passed()) {
            SetCorelinkError(error, CorelinkErrorCode::Timeout);
            return false;
        }
        // A packet that timed out or was dropped lets the wait go on; a line that failed ends it.
        if (DoRead(deadline, error) < 0 && !error.isSucceeded() && error != CorelinkErrorCode::Timeout) return false;
    }
}

void TsiBluetoothLowEnergy::reset_dongle(const Deadline& deadline, ErrorCode& error) {
    ble_send_message(cmd_system_reset, {Int(0)});
    parent_->disconnect(kCloseForResetMs, error);
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        ErrorCodeConstruct(error, ErrorCode::Success);
        Platform::ThisThread::Sleep(static_cast<int>(std::min<long>(kRebootMs, deadline.RemainingMs())));
        parent_->connect(kOpenMs, error);
        if (error.isSucceeded()) return;
        if (deadline.Passed()) break;
    }
    SetGenericError(error, ErrorCode::Fail, "Failed to reset BLE dongle");
}

bool TsiBluetoothLowEnergy::DoDiscover(const Deadline& deadline) {
    ErrorCode local;
    if (state_ == State::idle) {
        parent_->connect(kOpenMs, local);
        if (!local.isSucceeded() && local != CorelinkErrorCode::AlreadyConnected) return false;
    }
    reset_dongle(deadline, local);
    if (!local.isSucceeded()) return false;
    ble_send_message(cmd_gap_set_scan_parameters, {Int(200), Int(200), Int(1)});
    DoRead(deadline, local);
    ble_send_message(cmd_gap_discover, {Int(2)});
    DoRead(deadline, local);
    while (!addressKnown_ && !deadline.Passed()) DoRead(deadline, local);
    ble_send_message(cmd_gap_end_procedure, {});
    DoRead(deadline, local);
    parent_->disconnect(kCloseAfterScanMs, local);
    return addressKnown_;
}

bool TsiBluetoothLowEnergy::DoConnect(const Deadline& deadline) {
    ErrorCode local;
    if (state_ == State::idle) {
        parent_->connect(kOpenMs, local);
        if (!local.isSucceeded() && local != CorelinkErrorCode::AlreadyConnected) return false;
    }
    state_ = State::connecting;
    reset_dongle(deadline, local);
    if (!local.isSucceeded()) return false;

    ble_send_message(cmd_sm_set_bondable_mode, {Int(1)});
    DoRead(deadline, local);
    ble_send_message(cmd_sm_set_parameters, {Int(1), Int(7), Int(4)});  // mitm, key size 7, keyboard and display
    DoRead(deadline, local);
    ble_send_message(cmd_sm_delete_bonding, {Int(0xFF)});  // every bonding
    DoRead(deadline, local);
    // Public address, connection interval 7.5 ms (units of 1.25 ms), supervision time-out 1 s
    // (units of 10 ms), no latency.
    ble_send_message(cmd_gap_connect_direct, {Addr(peer_.addr), Int(0), Int(6), Int(6), Int(100), Int(0)});
    DoRead(deadline, local);

    // Up to four more packets, until the connection is up, refused or gone. Without a connection
    // when the time is up, the attempt ends here.
    for (int check = 0; check < 5; ++check) {
        if (state_ == State::disconnected || state_ == State::state_fail) return false;
        if (state_ == State::finding_services) break;
        if (check < 4) DoRead(deadline, local);
    }
    if (state_ != State::finding_services && deadline.Passed()) return false;

    // The service and handle search and the switching on of notifications and indications run in the
    // handlers, packet by packet, until the set-up has ended one way or the other.
    const uint8_t groupType[] = {static_cast<uint8_t>(groupType_ & 0xFF), static_cast<uint8_t>(groupType_ >> 8)};
    ble_send_message(cmd_attclient_read_by_group_type,
                     {Int(connection_), Int(1), Int(0xFFFF), Bytes(groupType, sizeof groupType)});
    for (int i = 0; i < kSetUpReads; ++i) {
        if (state_ == State::connection_ready || state_ == State::finish || state_ == State::disconnected) break;
        DoRead(deadline, local);
    }
    ble_send_message(cmd_attclient_read_by_handle, {Int(connection_), Int(3)});
    DoRead(deadline, local);
    DoRead(deadline, local);
    return state_ == State::connection_ready;
}

void TsiBluetoothLowEnergy::connect(long timeoutMs, ErrorCode& error) {
    const Deadline deadline(timeoutMs);
    while (parent_ != nullptr && !deadline.Passed()) {
        if (!addressKnown_) DoDiscover(deadline);
        if (addressKnown_ && !deadline.Passed() && DoConnect(deadline)) {
            ErrorCodeConstruct(error, ErrorCode::Success);
            return;
        }
        Platform::ThisThread::Sleep(static_cast<int>(std::min<long>(kRetryPauseMs, deadline.RemainingMs())));
    }
    SetGenericError(error, ErrorCode::Fail, "BLE device " + target_ + " not found.");
}

unsigned long TsiBluetoothLowEnergy::read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (state_ != State::connection_ready) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return 0;
    }
    if (buffer == nullptr) {
        // The bytes-waiting query: nothing is kept between reads.
        if (size > 0) SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    state_ = State::read_long;
    received_.clear();
    ErrorCode local;
    if (!WaitForState({State::connection_ready, State::disconnected}, Deadline(timeoutMs > 0 ? timeoutMs : kDefaultWaitMs),
                      local)) {
        state_ = State::connection_ready;  // nothing came; the link is as it was
        error = local;
        return 0;
    }
    if (state_ == State::disconnected) {
        Trace::Print(Trace::Debug, "-------------END-------------");
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return 0;
    }
    const size_t n = std::min<size_t>(received_.size(), size);
    std::copy(received_.begin(), received_.begin() + n, static_cast<uint8_t*>(buffer));
    received_.clear();  // what did not fit is lost
    if (n > 0) ErrorCodeConstruct(error, ErrorCode::Success);
    return n;
}

unsigned long TsiBluetoothLowEnergy::write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (data == nullptr || size == 0 || size > 0xFFFF) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    if (state_ == State::disconnected) {
        connect(kReconnectMs, error);
        if (!error.isSucceeded()) return 0;
    }
    if (state_ != State::connection_ready) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return 0;
    }
    const Deadline deadline(timeoutMs > 0 ? timeoutMs : kDefaultWaitMs);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    ErrorCode local;
    if (size < kShortWrite) {
        state_ = State::write_payload;
        ble_send_message(cmd_attclient_attribute_write, {Int(connection_), Int(requestHandle_), Bytes(bytes, size)});
        WaitForState({State::connection_ready, State::disconnected}, deadline, local);
    } else {
        for (unsigned long offset = 0; offset < size; offset += kLongWritePiece) {
            state_ = State::prepare_write;
            ble_send_message(cmd_attclient_prepare_write,
                             {Int(connection_), Int(requestHandle_), Int(offset),
                              Bytes(bytes + offset, std::min(kLongWritePiece, size - offset))});
            // The dongle answers first; the completion that follows confirms the piece.
            for (int i = 0; i < kPieceConfirmReads && state_ == State::prepare_write && !deadline.Passed(); ++i)
                DoRead(deadline, local);
            if (state_ != State::execute_write) break;
        }
        if (state_ == State::execute_write) {
            ble_send_message(cmd_attclient_execute_write, {Int(connection_), Int(1)});
            WaitForState({State::connection_ready, State::disconnected}, deadline, local);
        }
    }
    if (state_ == State::connection_ready) {
        // A value left from an earlier failure must not make the caller (the chunking wrapper)
        // take this write for a failed one.
        ErrorCodeConstruct(error, ErrorCode::Success);
        return size;
    }
    if (state_ != State::disconnected && deadline.Passed()) {
        state_ = State::connection_ready;  // no confirmation came
        SetCorelinkError(error, CorelinkErrorCode::Timeout);
        return 0;
    }
    SetCorelinkError(error, CorelinkErrorCode::NotConnected);
    return 0;
}

void TsiBluetoothLowEnergy::disconnect(long timeoutMs, ErrorCode& error) {
    if (parent_ != nullptr) parent_->disconnect(timeoutMs, error);
}

bool TsiBluetoothLowEnergy::AllHandlesFound() const {
    return requestHandle_ != 0 && heartbeatHandle_ != 0 && heartbeatConfigHandle_ != 0 && responseHandle_ != 0 &&
           responseConfigHandle_ != 0;
}

void TsiBluetoothLowEnergy::ble_rsp_gap_connect_direct(const Device::ble_msg_gap_connect_direct_rsp_t* msg) {
    if (msg->result != 0) state_ = State::state_fail;
}

void TsiBluetoothLowEnergy::ble_evt_connection_status(const Device::ble_msg_connection_status_evt_t* msg) {
    if (msg->flags & 0x01) {  // connected
        state_ = State::finding_services;
        connection_ = msg->connection;
    }
}

void TsiBluetoothLowEnergy::ble_evt_connection_disconnected(const Device::ble_msg_connection_disconnected_evt_t*) {
    state_ = State::disconnected;
}

void TsiBluetoothLowEnergy::ble_evt_gap_scan_response(const Device::ble_msg_gap_scan_response_evt_t* msg) {
    // Advertising data: structures of a length byte, a type byte and the rest; 0x09 is the complete
    // local name.
    std::string name;
    const uint8_t* data = msg->data.data;
    const size_t length = msg->data.len;
    for (size_t at = 0; at < length;) {
        const size_t structure = data[at];
        if (structure == 0) {
            ++at;
            continue;
        }
        if (at + 1 + structure > length) break;  // runs past the data
        if (data[at + 1] == 0x09) name.assign(reinterpret_cast<const char*>(data + at + 2), structure - 1);
        at += 1 + structure;
    }
    const uint8_t* a = msg->sender.addr;
    Trace::Print(Trace::Debug, "BLE discover %02x:%02x:%02x:%02x:%02x:%02x, RSSI: %d, Name: %s", a[5], a[4], a[3], a[2],
                 a[1], a[0], msg->rssi, Printable(name).c_str());
    if (name == target_) {
        peer_ = msg->sender;
        addressKnown_ = true;
    }
}

void TsiBluetoothLowEnergy::ble_evt_attclient_group_found(const Device::ble_msg_attclient_group_found_evt_t* msg) {
    if (msg->uuid.len == 0 || state_ != State::finding_services) return;
    if (SameUuid(msg->uuid, profile_.tsi_service_uuid) && serviceStart_ == 0 && serviceEnd_ == 0) {
        serviceStart_ = msg->start;
        serviceEnd_ = msg->end;
    }
}

void TsiBluetoothLowEnergy::ble_evt_attclient_find_information_found(
    const Device::ble_msg_attclient_find_information_found_evt_t* msg) {
    if (msg->uuid.len == 16) {
        if (SameUuid(msg->uuid, profile_.tsi_req_uuid)) requestHandle_ = msg->chrhandle;
        if (SameUuid(msg->uuid, profile_.tsi_hb_uuid)) heartbeatHandle_ = msg->chrhandle;
        if (SameUuid(msg->uuid, profile_.tsi_resp_uuid)) responseHandle_ = msg->chrhandle;
    } else if (msg->uuid.len == 2 && (msg->uuid.data[0] | msg->uuid.data[1] << 8) == kClientConfiguration) {
        if (heartbeatHandle_ != 0 && heartbeatConfigHandle_ == 0)
            heartbeatConfigHandle_ = msg->chrhandle;
        else if (responseHandle_ != 0 && responseConfigHandle_ == 0)
            responseConfigHandle_ = msg->chrhandle;
    }
}

void TsiBluetoothLowEnergy::ble_evt_attclient_procedure_completed(
    const Device::ble_msg_attclient_procedure_completed_evt_t* msg) {
    switch (state_) {
        case State::finding_services:
            if (serviceStart_ != 0 || serviceEnd_ != 0) {
                state_ = State::finding_attributes;
                ble_send_message(cmd_attclient_find_information,
                                 {Int(msg->connection), Int(serviceStart_), Int(serviceEnd_)});
            } else {
                state_ = State::finish;
            }
            break;
        case State::finding_attributes:
            if (AllHandlesFound()) {
                state_ = State::enable_notifications;
                enable_notifications(msg->connection, heartbeatConfigHandle_);
            } else {
                state_ = State::finish;
            }
            break;
        case State::enable_notifications:
            state_ = State::enable_indications;
            enable_indications(msg->connection, responseConfigHandle_);
            break;
        case State::enable_indications:
            connection_ = msg->connection;
            state_ = State::connection_ready;
            break;
        case State::write_payload:
        case State::execute_write:
        case State::read_long: state_ = State::connection_ready; break;
        case State::prepare_write: state_ = State::execute_write; break;
        default: break;
    }
}

void TsiBluetoothLowEnergy::ble_evt_attclient_attribute_value(
    const Device::ble_msg_attclient_attribute_value_evt_t* msg) {
    if (msg->value.len == 0) return;
    const uint8_t* value = msg->value.data;
    // A value makes the link ready only once it has been set up: during the set-up (or after a
    // search that came up incomplete) it is kept, and the state stays as it is.
    const bool setUp = state_ == State::connection_ready || state_ == State::read_long ||
                       state_ == State::write_payload || state_ == State::prepare_write ||
                       state_ == State::execute_write;
    const State ready = setUp ? State::connection_ready : state_;
    switch (msg->type) {
        case 4:  // read_blob: part of a longer value
            received_.insert(received_.end(), value, value + msg->value.len);
            break;
        case 2:  // indicate
            if (msg->atthandle != responseHandle_) return;
            received_.insert(received_.end(), value, value + msg->value.len);
            state_ = ready;
            break;
        case 1:  // notify
            if (msg->atthandle != heartbeatHandle_) return;
            received_.assign(value, value + msg->value.len);
            state_ = ready;
            break;
        default:
            received_.assign(value, value + msg->value.len);
            state_ = ready;
            break;
    }
}

void TsiBluetoothLowEnergy::ble_evt_sm_passkey_request(const Device::ble_msg_sm_passkey_request_evt_t* msg) {
    if (!profile_.passkey) {
        Trace::Print(Trace::Warning, "BLE pairing asks for a passkey, and none is configured");
        return;
    }
    ble_send_message(cmd_sm_passkey_entry, {Int(msg->handle), Int(*profile_.passkey)});
}

}  // namespace CorelinkCommInterface
