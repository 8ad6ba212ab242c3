#include "serial/Serial.h"

#include "serial/SerialPort.h"

namespace Device {

namespace {

CorelinkCommInterface::RS232::Settings SettingsFrom(const SerialConfig& config) {
    CorelinkCommInterface::RS232::Settings settings;
    settings.portName = config.port != nullptr ? config.port : "";
    settings.baudRate = config.baudRate;
    settings.dataBits = config.dataBits;
    settings.parity = config.parity;
    settings.stopBits = config.stopBits;
    settings.flowControl = config.flowControl;
    return settings;
}

void SetNotConnected(ErrorCode& error) {
    error.assign(CorelinkErrorCode::NotConnected);
    error.setMessage({});
}

}  // namespace

struct Serial::Impl {
    explicit Impl(const SerialConfig& config) : port(SettingsFrom(config)) {}
    CorelinkCommInterface::SerialPort port;
};

Serial::Serial(const SerialConfig& config, ErrorCode&) : impl_(std::make_unique<Impl>(config)) {}

Serial::~Serial() = default;

void Serial::connect(long, ErrorCode& error) {
    impl_->port.ProcessConnect(error);
}

unsigned long Serial::read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (!impl_->port.IsConnected()) {
        SetNotConnected(error);
        return 0;
    }
    return impl_->port.Read(buffer, size, timeoutMs, error);
}

unsigned long Serial::write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (!impl_->port.IsConnected()) {
        SetNotConnected(error);
        return 0;
    }
    return impl_->port.Write(buffer, size, timeoutMs, error);
}

void Serial::disconnect(long, ErrorCode&) {
    impl_->port.Disconnect();
}

}  // namespace Device
