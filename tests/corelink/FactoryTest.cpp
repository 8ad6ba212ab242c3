// Devices by name: each name makes its own device from its own record, anything else makes none.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "CorelinkFactory.h"
#include "ble/TsiBluetoothLowEnergyDevice.h"
#include "LoopbackPeer.h"
#include "PtyPair.h"
#include "serial/Serial.h"
#include "server/Server.h"
#include "ssl/SslSocketDevice.h"
#include "Pollable.h"
#include "tcp/TCP_IP.h"
#include "usb/USB_HID.h"
#include "wrappers/Dummy.h"
#include "wrappers/PacketCounter.h"
#include "wrappers/PacketWrapper.h"
#include "wrappers/ZemWrapper.h"

namespace {

using zem_test_support::LoopbackPeer;
using zem_test_support::PtyPair;

// Checks CorelinkFactory from the caller's side: a name and a record go in, and the tests look at
// the concrete type by dynamic_cast and at the outcome left in the ErrorCode. Where a
// pseudo-terminal or a loop-back socket stands at the other end, they go on to connect and move
// bytes, so a setting lost between record and device shows up. The failure tables tell an unknown
// name, NotSupported, from a known name with an unfit record, BadParameter. This helper takes
// ownership of the raw pointer, so a device is deleted even when an ASSERT leaves the test early.
std::unique_ptr<Corelink> make(const char* name, const CorelinkConfig& config, ErrorCode& e) {
    return std::unique_ptr<Corelink>(CorelinkFactory::GetDevice(name, config, e));
}

TEST(CorelinkFactoryTest, SerialMakesASerialDeviceFromItsRecord) {
    // Declared before the device, so it is destroyed after it and the line outlives its user.
    PtyPair line;
    ASSERT_TRUE(line.ok());
    Device::SerialConfig record(line.slavePath().c_str());
    record.baudRate = 57600;
    ErrorCode e;
    auto device = make("Serial", record, e);
    ASSERT_NE(device, nullptr);
    EXPECT_NE(dynamic_cast<Device::Serial*>(device.get()), nullptr);
    EXPECT_TRUE(e.isSucceeded());

    device->connect(1000, e);
    ASSERT_TRUE(e.isSucceeded()) << e.message();
    termios t{};
    ASSERT_TRUE(line.slaveAttributes(t));
    // cfgetospeed returns a speed_t code, not necessarily the rate as a number, so the comparison
    // is with B57600 and not with 57600.
    EXPECT_EQ(cfgetospeed(&t), B57600);  // the record's settings reached the line
    EXPECT_EQ(device->write("hi", 2, 1000, e), 2u);
    EXPECT_EQ(line.readMaster(2, 5000), "hi");
}

TEST(CorelinkFactoryTest, TcpIpMakesADeviceFromHostAndPort) {
    LoopbackPeer peer;
    const Device::TCP_IP_Config record(peer.address().c_str(), peer.port());
    ErrorCode e;
    auto device = make("TCP_IP", record, e);
    ASSERT_NE(device, nullptr);
    EXPECT_NE(dynamic_cast<Device::TCP_IP*>(device.get()), nullptr);

    device->connect(5000, e);
    ASSERT_TRUE(e.isSucceeded()) << e.message();
    // One thread plays both ends: connect can return before this call because the kernel completes
    // the handshake for a listening socket, and accept then picks up the waiting connection.
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(device->write("ping", 4, 1000, e), 4u);
    EXPECT_EQ(peer.receive(4), "ping");
    device->disconnect(0, e);
}

TEST(CorelinkFactoryTest, TcpIpMakesADeviceOverAConnectedDescriptor) {
    LoopbackPeer peer;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(fd, -1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(peer.port()));
    inet_pton(AF_INET, peer.address().c_str(), &address.sin_addr);
    // The test connects the socket itself, since this kind of record carries only a descriptor and
    // no address.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(peer.accept());

    ErrorCode e;  // the device takes the descriptor over and closes it
    auto device = make("TCP_IP", Device::TCP_IP_HandleConfig(fd), e);
    ASSERT_NE(device, nullptr);
    EXPECT_NE(dynamic_cast<Device::TCP_IP*>(device.get()), nullptr);
    // There is no connect call on the device: the descriptor is already connected, so the write
    // has to work at once.
    EXPECT_EQ(device->write("over fd", 7, 1000, e), 7u) << e.message();
    EXPECT_EQ(peer.receive(7), "over fd");
    // Whoever waits for its bytes finds the descriptor through the interface alone.
    const auto* pollable = dynamic_cast<const Pollable*>(device.get());
    ASSERT_NE(pollable, nullptr);
    // The same number must come back. A duplicated descriptor would have another one.
    EXPECT_EQ(pollable->_get_handle(), fd);
}

// Names are exact and case-sensitive: near misses make nothing.
TEST(CorelinkFactoryTest, UnknownNameMakesNothing) {
    // The rows vary case, add a space in front or behind, or cut a name short. "SSL_Server" is
    // here because it names a server in the GetServer test but must not make a device.
    const char* names[] = {"serial",     "SERIAL",      "tcp_ip",       "TCP_IP ",    " Serial", "TCP",
                           "",           "ssl",         "usb_hid",      "tsi_serial", "TSI_USB",  "TSI_TCP",
                           "tsi_ble",    "dummy",       "Zemwrapper",   "ble",        "BLE ",     "iosaccessory",
                           "bluetooth",  "SSL_Server",  nullptr};
    // A well-formed record, so the name alone can be the reason for the refusal.
    const Device::SerialConfig record("/dev/null");
    for (const char* name : names) {
        SCOPED_TRACE(name != nullptr ? name : "(null)");
        ErrorCode e;
        // A left-over message that the factory must clear: the check below expects it to be empty.
        e.setMessage("stale");
        EXPECT_EQ(make(name, record, e), nullptr);
        EXPECT_TRUE(e == CorelinkErrorCode::NotSupported);
        EXPECT_EQ(e.message(), "");
        // Without a record the answer is still NotSupported, so the name is judged before the
        // record is.
        EXPECT_EQ(CorelinkFactory::GetDevice(name, e), nullptr);
        EXPECT_TRUE(e == CorelinkErrorCode::NotSupported);
    }
}

// A record of another kind than the name asks for makes no device instead of being read as the
// wrong type.
TEST(CorelinkFactoryTest, RecordOfAnotherKindMakesNothing) {
    const Device::SerialConfig serial("/dev/null");
    const Device::TCP_IP_Config tcp("127.0.0.1", 1);
    const Device::USB_HID_Config usb;
    struct Row {
        const char* name;
        // A pointer to the base lets one table hold records of several kinds and keeps their real
        // type, which the factory needs to tell them apart; a copy by value would slice it off.
        const CorelinkConfig* record;
    };
    const Device::DummyConfig dummy;
    const Row rows[] = {{"Serial", &tcp},       {"Serial", &usb},        {"TCP_IP", &serial},
                        {"TCP_IP", &usb},       {"SSL", &tcp},           {"USB_HID", &serial},
                        {"TSI_Serial", &tcp},   {"TSI_USB_HID", &serial}, {"TSI_TCP_IP", &dummy},
                        {"TSI_BLE", &serial},   {"Dummy", &tcp},         {"ZemWrapper", &dummy},
                        {"BLE", &dummy},        {"iOSAccessory", &tcp},   {"Bluetooth", &usb}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ErrorCode e;
        e.setMessage("stale");
        EXPECT_EQ(make(row.name, *row.record, e), nullptr);
        EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
        EXPECT_EQ(e.message(), "");
    }
    // These names are known, so a missing record gives BadParameter, where an unknown name gives
    // NotSupported.
    for (const char* name : {"Serial", "TCP_IP", "SSL", "USB_HID", "TSI_Serial", "Dummy", "BLE", "Bluetooth"}) {
        SCOPED_TRACE(name);
        ErrorCode e;
        EXPECT_EQ(CorelinkFactory::GetDevice(name, e), nullptr);  // the empty record
        EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
    }
}

// "SSL" and "USB_HID" make their devices from their records; nothing is connected or opened yet.
TEST(CorelinkFactoryTest, SslAndUsbHidMakeTheirDevices) {
    ErrorCode e;
    Device::SSL_Config tls;
    tls.hostName = "localhost";
    tls.port = 1;
    auto ssl = make("SSL", tls, e);
    ASSERT_NE(ssl, nullptr);
    EXPECT_NE(dynamic_cast<Device::SslSocket*>(ssl.get()), nullptr);
    EXPECT_TRUE(e.isSucceeded());
    char buffer[4];
    // Reading before any connect must fail with NotConnected, which shows that making the device
    // did not open the connection.
    ssl->read(buffer, sizeof buffer, 0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);

    // Drops the NotConnected left by the read above, so that the success checked next belongs to
    // the USB device.
    e = ErrorCode();
    auto usb = make("USB_HID", Device::USB_HID_Config(), e);
    ASSERT_NE(usb, nullptr);
    EXPECT_NE(dynamic_cast<Device::USB_HID*>(usb.get()), nullptr);
    EXPECT_TRUE(e.isSucceeded());
    usb->read(buffer, sizeof buffer, 0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);
}

// Any name makes a server from a server record; another record makes none.
TEST(CorelinkFactoryTest, GetServerTakesAnyNameAndOnlyAServerRecord) {
    for (const char* name : {"SSL_Server", "anything", ""}) {
        SCOPED_TRACE(name);
        ErrorCode e;
        std::unique_ptr<iServer> server(CorelinkFactory::GetServer(name, ServerConfig(), e));
        ASSERT_NE(server, nullptr);
        EXPECT_NE(dynamic_cast<Device::Server*>(server.get()), nullptr);
        EXPECT_TRUE(e.isSucceeded());
    }
    ErrorCode e;
    // The name is the usual one, so only the record's kind can cause the refusal.
    EXPECT_EQ(CorelinkFactory::GetServer("SSL_Server", Device::SSL_Config(), e), nullptr);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
}

// The wrappers' names wrap a device made as for their inner name.
TEST(CorelinkFactoryTest, WrapperNamesWrapTheirInnerDevice) {
    LoopbackPeer peer;
    ErrorCode e;
    auto chunked = make("TSI_TCP_IP", Device::TCP_IP_Config(peer.address().c_str(), peer.port()), e);
    ASSERT_NE(chunked, nullptr);
    EXPECT_NE(dynamic_cast<Device::PacketCounter*>(chunked.get()), nullptr);
    chunked->connect(5000, e);
    ASSERT_TRUE(e.isSucceeded()) << e.message();
    ASSERT_TRUE(peer.accept());
    const std::string message(2500, 'c');
    // How the message is cut is not checked here: the full count must be returned and the bytes
    // must arrive in order.
    EXPECT_EQ(chunked->write(message.data(), message.size(), 1000, e), 2500u);
    EXPECT_EQ(peer.receive(2500), message);

    PtyPair line;
    ASSERT_TRUE(line.ok());
    auto framed = make("TSI_Serial", Device::SerialConfig(line.slavePath().c_str()), e);
    ASSERT_NE(framed, nullptr);
    EXPECT_NE(dynamic_cast<Device::PacketWrapper*>(framed.get()), nullptr);
    framed->connect(0, e);
    ASSERT_TRUE(e.isSucceeded()) << e.message();
    // The ACK is put on the line before the write, because write waits for its answer in this same
    // thread and nobody could send it later.
    ASSERT_TRUE(line.writeMaster("\x06"));
    EXPECT_EQ(framed->write("hi", 2, 1000, e), 2u);
    // STX, the payload, ETX and the LRC, which is the XOR of payload and ETX: 0x68 ^ 0x69 = 0x01,
    // and 0x01 ^ 0x03 = 0x02.
    EXPECT_EQ(line.readMaster(5, 5000), std::string("\x02hi\x03\x02", 5));

    e = ErrorCode();
    auto hid = make("TSI_USB_HID", Device::USB_HID_Config(), e);
    // A dynamic_cast of null gives null, so this one check covers both a missing device and a
    // wrong type.
    EXPECT_NE(dynamic_cast<Device::PacketWrapper*>(hid.get()), nullptr);
    // The accessory stub reports its failure; the wrapper is made all the same.
    auto accessory = make("TSI_iOSAccessory", Device::iOSAccessoryConfig(), e);
    EXPECT_NE(dynamic_cast<Device::PacketCounter*>(accessory.get()), nullptr);
    EXPECT_STREQ(e.toString(), "NotImplemented");
}

// The stubs and the devices given the caller's parent.
TEST(CorelinkFactoryTest, StubsLoopBackAndPollingWrapper) {
    ErrorCode e;
    auto bluetooth = make("Bluetooth", Device::BluetoothConfig(), e);
    ASSERT_NE(bluetooth, nullptr);  // returned although its constructor failed
    EXPECT_STREQ(e.get_id(), "Error");
    EXPECT_EQ(e.code(), ErrorCode::NotImplemented);
    char buffer[4];
    // Cleared so that NotImplemented below comes from the read and not from the constructor.
    e = ErrorCode();
    bluetooth->read(buffer, sizeof buffer, 10, e);
    EXPECT_EQ(e.code(), ErrorCode::NotImplemented);

    auto accessory = make("iOSAccessory", Device::iOSAccessoryConfig(), e);
    ASSERT_NE(accessory, nullptr);
    EXPECT_EQ(e.code(), ErrorCode::NotImplemented);
    accessory->read(buffer, sizeof buffer, 10, e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotSupported);

    auto dummy = make("Dummy", Device::DummyConfig(), e);
    ASSERT_NE(dynamic_cast<Device::Dummy*>(dummy.get()), nullptr);
    // The value still held NotSupported from the accessory's read, so making the device must have
    // set it to Success.
    EXPECT_TRUE(e == CorelinkErrorCode::Success);

    Device::ZemConfig polling;  // no delegates: nothing is probed
    // The test owns both objects, so the wrapper must not delete the parent it is given, unlike
    // the chunking and framing wrappers, which own theirs. The wrapper is declared later and
    // therefore goes first.
    std::unique_ptr<Corelink> wrapper(CorelinkFactory::GetDevice("ZemWrapper", polling, dummy.get(), e));
    ASSERT_NE(dynamic_cast<Device::ZemWrapper*>(wrapper.get()), nullptr);
    wrapper->connect(0, e);
    // The loop-back device takes no bytes until it is connected, so a count of 3 also shows that
    // the wrapper's connect reached it.
    EXPECT_EQ(wrapper->write("abc", 3, 0, e), 3u);  // through to the loop-back device
    EXPECT_EQ(dummy->read(buffer, sizeof buffer, 0, e), 3u);
}

TEST(CorelinkFactoryTest, DestroyDeletesAndIgnoresNull) {
    // Destroy is overloaded for devices and servers, and a bare nullptr would fit both, so the
    // cast picks the overload.
    CorelinkFactory::Destroy(static_cast<Corelink*>(nullptr));
    CorelinkFactory::Destroy(static_cast<iServer*>(nullptr));
    ErrorCode e;
    const Device::SerialConfig record("/dev/null");
    CorelinkFactory::Destroy(CorelinkFactory::GetDevice("Serial", record, nullptr, e));  // no leak
    EXPECT_TRUE(e.isSucceeded());
}

}  // namespace
