// The Bluetooth LE device that the factory makes for "BLE" (and, inside the chunking wrapper, for
// "TSI_BLE"): a terminal reached through a BGAPI dongle on a serial line. Synchronous operations
// only; see CorelinkCommInterface::TsiBluetoothLowEnergy.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Corelink.h"
#include "CorelinkConfig.h"

namespace CorelinkCommInterface {
class TsiBluetoothLowEnergy;
}

namespace Device {

class TsiBluetoothLowEnergyConfig : public CorelinkConfig {
  public:
    using Uuid = std::array<uint8_t, 16>;  // most significant byte first

    // The terminal's advertised complete local name, or its address "xx:xx:xx:xx:xx:xx" (most
    // significant first).
    std::string target;
    // The terminal's own GATT service and its request, heartbeat and response characteristics. They
    // come with the terminals; there is no built-in default, and a record without all four makes no
    // device.
    std::optional<Uuid> tsi_service_uuid;
    std::optional<Uuid> tsi_req_uuid;
    std::optional<Uuid> tsi_hb_uuid;
    std::optional<Uuid> tsi_resp_uuid;
    // The pairing passkey (0 to 999999). No default: without it a passkey request is not answered
    // and pairing fails.
    std::optional<uint32_t> passkey;
};

class TsiBluetoothLowEnergy : public Corelink {
  public:
    using Corelink::connect;
    using Corelink::disconnect;
    using Corelink::read;
    using Corelink::write;

    // `parent` is the dongle's serial device, not owned; the device opens and closes it itself.
    // CorelinkError Success; CorelinkError BadParameter (no transport, with a message) for a null
    // parent, a missing GATT identifier or a passkey above 999999; CorelinkError Fail when the
    // transport cannot be made.
    TsiBluetoothLowEnergy(const TsiBluetoothLowEnergyConfig& config, Corelink* parent, ErrorCode& error);
    // The parent is left alone.
    ~TsiBluetoothLowEnergy() override;

    // Forwarded to the transport; without one, CorelinkError NotConnected. The delegate forms keep
    // the base bodies: CorelinkError NotSupported.
    void connect(long timeoutMs, ErrorCode& error) override;
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    unsigned long write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) override;
    void disconnect(long timeoutMs, ErrorCode& error) override;

    CorelinkCommInterface::TsiBluetoothLowEnergy* transport() { return transport_.get(); }

  private:
    std::unique_ptr<CorelinkCommInterface::TsiBluetoothLowEnergy> transport_;
};

// Classic Bluetooth: a stub. Construction and every operation give the generic NotImplemented.
class BluetoothConfig : public CorelinkConfig {};

class Bluetooth : public Corelink {
  public:
    Bluetooth(const BluetoothConfig& config, ErrorCode& error);
    void connect(CompletionDelegate done, ErrorCode& error) override;
    void connect(long timeoutMs, ErrorCode& error) override;
    void read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) override;
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    void write(void const* data, unsigned long size, CompletionDelegate done, ErrorCode& error) override;
    unsigned long write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) override;
    void disconnect(CompletionDelegate done, ErrorCode& error) override;
    void disconnect(long timeoutMs, ErrorCode& error) override;
};

// An accessory link: a stub. Construction and the asynchronous connect give the generic
// NotImplemented; the other operations keep the base bodies (CorelinkError NotSupported).
class iOSAccessoryConfig : public CorelinkConfig {};

class iOSAccessory : public Corelink {
  public:
    iOSAccessory(const iOSAccessoryConfig& config, ErrorCode& error);
    using Corelink::connect;
    void connect(CompletionDelegate done, ErrorCode& error) override;
};

}  // namespace Device
