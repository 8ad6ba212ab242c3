/*
 * Builds link devices from configuration records and reports each outcome through an ErrorCode
 * argument. The Bluetooth LE device first checks its record, then copies the values into a profile
 * and creates the transport that does the real work. From then on it holds no link state of its
 * own beyond the pointer to that transport, and a null pointer marks a device whose construction
 * failed. Connect, read and write test that pointer before forwarding. The classic Bluetooth and
 * accessory classes do no input or output.
 */
#include "ble/TsiBluetoothLowEnergyDevice.h"

#include <exception>

#include "Failure.h"
#include "ble/TsiBluetoothLowEnergy.h"

namespace Device {

namespace {

void NotImplemented(ErrorCode& error) {
    ErrorCodeConstruct(error, ErrorCode::NotImplemented);
}

// Why the record cannot make a device; null when it can.
const char* RecordProblem(const TsiBluetoothLowEnergyConfig& config, const Corelink* parent) {
    // The checks run in this order and stop at the first problem, so a record with several reports
    // only one.
    if (parent == nullptr) return "BLE needs the dongle's serial device";
    if (!config.tsi_service_uuid || !config.tsi_req_uuid || !config.tsi_hb_uuid || !config.tsi_resp_uuid)
        return "BLE needs the terminal's GATT service and characteristic identifiers";
    // An absent passkey passes, as does 999999; 1000000 is the first value refused.
    if (config.passkey && *config.passkey > 999999) return "BLE passkey has more than six digits";
    return nullptr;
}

}  // namespace

TsiBluetoothLowEnergy::TsiBluetoothLowEnergy(const TsiBluetoothLowEnergyConfig& config, Corelink* parent,
                                             ErrorCode& error) {
    // Must come before the copies below: they dereference the optional identifiers, which is
    // undefined when one is empty. The early return still leaves a constructed object, so callers
    // have to look at the error.
    if (const char* problem = RecordProblem(config, parent)) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        error.setMessage(problem);
        return;
    }
    CorelinkCommInterface::TsiGattProfile profile;
    profile.tsi_service_uuid = *config.tsi_service_uuid;
    profile.tsi_req_uuid = *config.tsi_req_uuid;
    profile.tsi_hb_uuid = *config.tsi_hb_uuid;
    profile.tsi_resp_uuid = *config.tsi_resp_uuid;
    profile.passkey = config.passkey;
    try {
        // The qualified name is needed, since the bare one means this class here. If construction
        // throws, the assignment never happens and the pointer stays null.
        transport_ = std::make_unique<CorelinkCommInterface::TsiBluetoothLowEnergy>(config.target, parent, profile);
        SetCorelinkError(error, CorelinkErrorCode::Success);
    } catch (const std::exception&) {
        SetCorelinkError(error, CorelinkErrorCode::Fail);
    }
}

// Defined here because the header only forward-declares the transport, and unique_ptr needs the
// complete type to delete it.
TsiBluetoothLowEnergy::~TsiBluetoothLowEnergy() = default;

void TsiBluetoothLowEnergy::connect(long timeoutMs, ErrorCode& error) {
    if (!transport_) return SetCorelinkError(error, CorelinkErrorCode::NotConnected);
    transport_->connect(timeoutMs, error);
}

unsigned long TsiBluetoothLowEnergy::read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (!transport_) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return 0;
    }
    return transport_->read(buffer, size, timeoutMs, error);
}

unsigned long TsiBluetoothLowEnergy::write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (!transport_) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return 0;
    }
    return transport_->write(data, size, timeoutMs, error);
}

void TsiBluetoothLowEnergy::disconnect(long timeoutMs, ErrorCode& error) {
    if (transport_) transport_->disconnect(timeoutMs, error);
}

Bluetooth::Bluetooth(const BluetoothConfig&, ErrorCode& error) {
    NotImplemented(error);
}
void Bluetooth::connect(CompletionDelegate, ErrorCode& error) {
    NotImplemented(error);
}
void Bluetooth::connect(long, ErrorCode& error) {
    NotImplemented(error);
}
void Bluetooth::read(void*, unsigned long, ReadDelegate, ErrorCode& error) {
    NotImplemented(error);
}
// The buffer is left untouched, and the count of 0 matches that.
unsigned long Bluetooth::read(void*, unsigned long, long, ErrorCode& error) {
    NotImplemented(error);
    return 0;
}
void Bluetooth::write(void const*, unsigned long, CompletionDelegate, ErrorCode& error) {
    NotImplemented(error);
}
unsigned long Bluetooth::write(void const*, unsigned long, long, ErrorCode& error) {
    NotImplemented(error);
    return 0;
}
void Bluetooth::disconnect(CompletionDelegate, ErrorCode& error) {
    NotImplemented(error);
}
void Bluetooth::disconnect(long, ErrorCode& error) {
    NotImplemented(error);
}

iOSAccessory::iOSAccessory(const iOSAccessoryConfig&, ErrorCode& error) {
    NotImplemented(error);
}
void iOSAccessory::connect(CompletionDelegate, ErrorCode& error) {
    NotImplemented(error);
}

}  // namespace Device
