/*
 * Carries the device calls over to one serial port. Blocking calls run on the port directly in the
 * caller's thread, while delegate reads and writes are checked here and then queued for the
 * Proactor's serial list as tasks that point at the same port. Both disconnects and the destructor
 * close through the Proactor, so that no queued task outlives the port.
 */
#include "serial/Serial.h"

#include "Failure.h"
#include "proactor/Proactor.h"
#include "proactor/Queue.h"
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
    SetCorelinkError(error, CorelinkErrorCode::NotConnected);
}

}  // namespace

struct Serial::Impl {
    explicit Impl(const SerialConfig& config) : port(SettingsFrom(config)) {}
    ~Impl() { Close(); }
    // Queued reads and writes refer to the port: they are withdrawn as the line closes, and their
    // delegates find it closed.
    void Close() {
        // The port's address is what its tasks were queued under, so it must not move while Impl
        // lives. Closing twice, as when a disconnect precedes destruction, is harmless: Disconnect
        // returns at once when the descriptor is already -1.
        Proactor::Proactor::GetInstance()->Remove(Proactor::SerialDeviceType, &port, [this] { port.Disconnect(); });
    }
    CorelinkCommInterface::SerialPort port;
};

Serial::Serial(const SerialConfig& config, ErrorCode&) : impl_(std::make_unique<Impl>(config)) {}

Serial::~Serial() = default;

void Serial::connect(long, ErrorCode& error) {
    impl_->port.ProcessConnect(error);
}

unsigned long Serial::read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    // Without this test a closed port would report a time-out for a read into a buffer, since the
    // wait returns at once with no flag set.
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
    impl_->Close();
}

void Serial::connect(CompletionDelegate done, ErrorCode& error) {
    connect(0, error);
    done(error);
}

void Serial::read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) {
    if (!done.callable()) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    if (!impl_->port.IsConnected()) return SetNotConnected(error);
    if (buffer == nullptr) {
        ErrorCode success;
        // The casts widen the int with its sign first: 12 waiting bytes arrive as 12, and -1
        // becomes ULONG_MAX. The error value is success in both cases, so only the count tells the
        // delegate of a lost line.
        done(nullptr, size, static_cast<unsigned long>(static_cast<long>(impl_->port.bytesAvailable())), success);
        return;
    }
    Proactor::QueueRead(Proactor::SerialDeviceType, impl_->port, buffer, size, done, error);
}

void Serial::write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error) {
    if (buffer == nullptr || !done.callable()) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    if (!impl_->port.IsConnected()) return SetNotConnected(error);
    Proactor::QueueWrite(Proactor::SerialDeviceType, impl_->port, buffer, size, done, error);
}

void Serial::disconnect(CompletionDelegate done, ErrorCode& error) {
    disconnect(0, error);
    // The delegate gets a fresh success value, because the disconnect above leaves the caller's
    // error untouched and it may still hold an earlier failure.
    ErrorCode success;
    done(success);
}

}  // namespace Device
