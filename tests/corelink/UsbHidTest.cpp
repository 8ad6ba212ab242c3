// The USB HID device over the test's own hidapi (this machine has no HID device): reports out and
// in byte for byte, the receive buffer, loss and return of the device, auto-detection, and
// several devices sharing the library.
#include "usb/USB_HID.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeHidApi.h"
#include "usb/USBHIDDevice.h"

namespace {

using CorelinkCommInterface::USBHIDDevice;
using zem_test_support::FakeHidApi;
using Clock = std::chrono::steady_clock;
using Report = FakeHidApi::Report;

// The device that SetUp attaches before each test, under the ids that opened() uses by default, so
// a test that needs one terminal has nothing more to prepare.
const char kPath[] = "/dev/hidraw7";
constexpr uint16_t kVendor = 0x1234;
constexpr uint16_t kProduct = 0x0042;

// Both ids 0 ask for auto-detection, as AutoDetection does; with other values the device is looked
// up by these ids.
Device::USB_HID_Config ids(uint16_t vendor, uint16_t product) {
    Device::USB_HID_Config config;
    config.vendorId = vendor;
    config.productId = product;
    return config;
}

// Builds the 32-byte report that a write is expected to send: 0x02, the payload length, the
// payload from byte 2, and zeros up to the end. "U" gives 02 01 55 and 29 zeros. The piece may
// hold at most 30 bytes, because the copy does not check the room that is left.
Report outputReport(const std::string& piece) {
    Report report(32, 0);
    report[0] = 0x02;
    report[1] = static_cast<unsigned char>(piece.size());
    std::copy(piece.begin(), piece.end(), report.begin() + 2);
    return report;
}

class UsbHidTest : public ::testing::Test {
  protected:
    void SetUp() override { hid.attach(kPath, kVendor, kProduct); }
    // The table is static and so shared by all devices of the process. Without this reset the
    // entries set by AutoDetection would still be there for the tests that run after it.
    void TearDown() override { USBHIDDevice::SetAutoDetectTable({}); }

    // Returns a connected device. It works on the fixture's hid, which outlives it, because a
    // test's locals are destroyed before the fixture's members.
    std::unique_ptr<Device::USB_HID> opened(uint16_t vendor = kVendor, uint16_t product = kProduct) {
        ErrorCode e;
        auto device = std::make_unique<Device::USB_HID>(ids(vendor, product), hid, e);
        // Set after the constructor has had its turn with the value, so the check below is about
        // connect alone.
        e.setMessage("untouched");
        device->connect(0, e);
        EXPECT_TRUE(e.isSucceeded());
        EXPECT_EQ(e.message(), "untouched");  // a successful open leaves the value alone
        return device;
    }

    // Waits until the device holds `count` bytes (five seconds at most).
    static bool waitForBuffered(Corelink& device, unsigned long count) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            ErrorCode e;
            // A read with no buffer and size 0 returns the number of bytes held and takes none, so
            // polling leaves the data for the test's own reads.
            if (device.read(nullptr, 0, 0, e) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Giving up with false lets the caller's ASSERT_TRUE end the test instead of hanging when
        // the bytes do not arrive.
        return false;
    }

    FakeHidApi hid;
};

TEST_F(UsbHidTest, WritesAreCutIntoReports) {
    auto device = opened();
    ErrorCode e;
    // One byte more than the 30 a report carries, so the write needs two reports: the first 30
    // bytes, then "U" alone. The result still counts all 31.
    const std::string data = "0123456789abcdefghijklmnopqrstU";  // 31 bytes
    EXPECT_EQ(device->write(data.data(), data.size(), 0, e), 31u);
    EXPECT_TRUE(e.isSucceeded());
    EXPECT_EQ(hid.written(kPath), (std::vector<Report>{outputReport(data.substr(0, 30)), outputReport("U")}));

    // Size 0 and a null pointer are both refused before anything is sent; the number of written
    // reports stays at 2.
    EXPECT_EQ(device->write(data.data(), 0, 0, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
    EXPECT_EQ(device->write(nullptr, 3, 0, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
    EXPECT_EQ(hid.written(kPath).size(), 2u);

    // A failure inside the library becomes the generic Fail of the "Error" family, not
    // CorelinkErrorCode::Fail, and carries the library's text as its message.
    hid.failWrites("device stalled");
    EXPECT_EQ(device->write("x", 1, 0, e), 0u);
    EXPECT_EQ(e.code(), ErrorCode::Fail);
    EXPECT_STREQ(e.get_id(), "Error");
    EXPECT_EQ(e.message(), "device stalled");
}

TEST_F(UsbHidTest, ReportsReachTheBufferInOrder) {
    auto device = opened();
    const std::string first(30, 'a');
    hid.queueReport(kPath, FakeHidApi::InputReport(30, first));
    hid.queueReport(kPath, FakeHidApi::InputReport(0, "ignored"));   // no payload
    hid.queueReport(kPath, FakeHidApi::InputReport(4, "bcdeXXXX"));  // bytes past the length ignored
    hid.queueReport(kPath, Report(16, 0x55));                        // not a whole report
    // Only the first and third reports add bytes: 30 + 4 = 34.
    ASSERT_TRUE(waitForBuffered(*device, 34));

    ErrorCode e;
    e.setMessage("untouched");
    EXPECT_EQ(device->read(nullptr, 0, 0, e), 34u);  // counts, takes nothing
    EXPECT_EQ(e.message(), "untouched");
    char buffer[2048];
    EXPECT_EQ(device->read(buffer, 5, 0, e), 5u);
    EXPECT_EQ(std::string(buffer, 5), "aaaaa");
    // The read returns with the 29 bytes left of 34 and does not wait to fill the 2048 bytes it
    // was offered.
    EXPECT_EQ(device->read(buffer, sizeof(buffer), 1000, e), 29u);
    EXPECT_EQ(std::string(buffer, 29), std::string(25, 'a') + "bcde");
    // An empty buffer on an open device is reported as Timeout, even with a time-out of 0.
    EXPECT_EQ(device->read(buffer, sizeof(buffer), 0, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
}

// A length byte above the 30 bytes a report holds is cut to them: nothing past the report is read.
TEST_F(UsbHidTest, OversizeLengthIsCutToTheReport) {
    auto device = opened();
    hid.queueReport(kPath, FakeHidApi::InputReport(200, std::string(30, 'z')));
    ASSERT_TRUE(waitForBuffered(*device, 30));
    ErrorCode e;
    char buffer[256];
    EXPECT_EQ(device->read(buffer, sizeof(buffer), 0, e), 30u);
    EXPECT_EQ(std::string(buffer, 30), std::string(30, 'z'));
}

TEST_F(UsbHidTest, UnplugAndReturn) {
    auto device = opened();
    ErrorCode e;
    device->connect(0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::AlreadyConnected);

    // These bytes are left unread on purpose: they show below that a lost device refuses reads
    // even with data in hand, and that the data is still there after a reconnect.
    hid.queueReport(kPath, FakeHidApi::InputReport(3, "old"));
    ASSERT_TRUE(waitForBuffered(*device, 3));
    hid.unplug(kPath);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    char buffer[8];
    // The test does not count on the first write after the unplug to report the loss. It keeps
    // writing, with a fresh error value each time, until NotConnected shows or five seconds have
    // passed.
    do {
        e = ErrorCode();
        device->write("x", 1, 0, e);
    } while (!(e == CorelinkErrorCode::NotConnected) && Clock::now() < deadline);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);
    device->read(buffer, sizeof(buffer), 0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);  // also with bytes buffered
    device->connect(0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::AlreadyConnected);  // until disconnected

    // Disconnect is needed even though the device is gone: it closes the handle and makes a new
    // connect possible.
    device->disconnect(0, e);
    EXPECT_EQ(hid.openHandles(), 0);
    e = ErrorCode();
    device->connect(0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::Fail);
    EXPECT_EQ(e.message(), "Cannot open HID device");

    hid.attach(kPath, kVendor, kProduct);
    // connect leaves the value alone when it succeeds, so without this reset the Fail from the
    // attempt above would still be in it.
    e = ErrorCode();
    device->connect(0, e);
    EXPECT_TRUE(e.isSucceeded());
    EXPECT_EQ(device->read(buffer, sizeof(buffer), 0, e), 3u);  // the buffer outlived the loss
    EXPECT_EQ(std::string(buffer, 3), "old");
}

// Both ids 0: the table of known terminals decides, and the last listed match is opened. The
// table is empty unless configured.
TEST_F(UsbHidTest, AutoDetection) {
    hid.attach("/dev/hidraw1", 0x1111, 0x0001);
    hid.attach("/dev/hidraw2", 0x2222, 0x0002);
    hid.attach("/dev/hidraw3", 0x3333, 0x0003);
    ErrorCode e;
    Device::USB_HID device(ids(0, 0), hid, e);
    device.connect(0, e);
    // Four devices are attached by now, but with an empty table none of them is taken for a
    // terminal.
    EXPECT_EQ(e.message(), "Cannot open HID device");

    // Two attached devices match, hidraw1 and hidraw2; 0x9999 is not attached, and hidraw3 and
    // hidraw7 are not in the table. hidraw2 is opened although its entry comes first here, so
    // "last listed" refers to the listing of devices, not to the order of this table.
    USBHIDDevice::SetAutoDetectTable({{0x2222, 0x0002}, {0x1111, 0x0001}, {0x9999, 0x0009}});
    e = ErrorCode();
    device.connect(0, e);
    EXPECT_TRUE(e.isSucceeded());
    EXPECT_EQ(hid.opened(), std::vector<std::string>{"/dev/hidraw2"});
}

// Target for asynchronous reads. Its state is static because a plain function has no object to
// keep it in, and atomic because the completion can run on another thread than the test's.
struct Completion {
    static inline std::atomic<int> calls{0};
    static inline std::atomic<unsigned long> count{0};
    static void done(void const*, unsigned long, unsigned long n, ErrorCode& e) {
        // Stored before calls is raised, so a test that sees the new number of calls also sees the
        // count that belongs to it.
        count = n;
        if (e.isSucceeded()) ++calls;
    }
};

TEST_F(UsbHidTest, AsynchronousRead) {
    auto device = opened();
    Completion::calls = 0;
    ErrorCode e;
    char room[8];
    // Nothing is buffered yet, so success here only means that the read was accepted. The room
    // must stay valid until the completion has run, since it is filled then.
    device->read(room, sizeof(room), ReadDelegate(&Completion::done), e);
    EXPECT_TRUE(e.isSucceeded());
    // One read can be outstanding at a time. The second is refused and does not disturb the first,
    // which completes exactly once below.
    device->read(room, sizeof(room), ReadDelegate(&Completion::done), e);
    EXPECT_TRUE(e == CorelinkErrorCode::Pending);
    // An empty delegate is refused as a bad parameter even while another read is pending.
    device->read(room, sizeof(room), ReadDelegate(), e);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);

    // 20 bytes for a room of 8: the pending read takes the first 8, and the other 12 stay buffered
    // for the next read.
    hid.queueReport(kPath, FakeHidApi::InputReport(20, "ABCDEFGHIJKLMNOPQRST"));
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Completion::calls == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Completion::calls, 1);
    EXPECT_EQ(Completion::count, 8u);
    EXPECT_EQ(std::string(room, 8), "ABCDEFGH");
    char rest[32];
    EXPECT_EQ(device->read(rest, sizeof(rest), 1000, e), 12u);
    EXPECT_EQ(std::string(rest, 12), "IJKLMNOPQRST");

    // With bytes buffered it completes at once, on this thread.
    hid.queueReport(kPath, FakeHidApi::InputReport(2, "xy"));
    ASSERT_TRUE(waitForBuffered(*device, 2));
    device->read(room, sizeof(room), ReadDelegate(&Completion::done), e);
    EXPECT_EQ(Completion::calls, 2);
    EXPECT_EQ(std::string(room, 2), "xy");
}

// Devices share the library: one destroyed does not release it under another that is open.
TEST_F(UsbHidTest, TwoDevicesOneDestroyed) {
    hid.attach("/dev/hidraw9", 0x5555, 0x0005);
    auto first = opened();
    auto second = opened(0x5555, 0x0005);
    // The library is initialised once for both devices and released only when the last of them is
    // destroyed.
    EXPECT_EQ(hid.inits(), 1);
    first.reset();
    EXPECT_EQ(hid.exits(), 0);
    // Queued after the first device is gone, to show that the second one still receives.
    hid.queueReport("/dev/hidraw9", FakeHidApi::InputReport(5, "still"));
    ASSERT_TRUE(waitForBuffered(*second, 5));
    ErrorCode e;
    char buffer[8];
    EXPECT_EQ(second->read(buffer, sizeof(buffer), 0, e), 5u);
    second.reset();
    EXPECT_EQ(hid.exits(), 1);
}

// The reader thread is joined by every disconnect; run under ThreadSanitizer this loop shows any
// reader that outlives its device.
TEST_F(UsbHidTest, DisconnectAndDestroyWhileReportsArrive) {
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding) {
            hid.queueReport(kPath, FakeHidApi::InputReport(30, std::string(30, 'f')));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Even passes disconnect explicitly, odd ones leave it to the destructor, so both ways of
    // ending the reader run while reports arrive.
    for (int i = 0; i < 40; ++i) {
        auto device = opened();
        ErrorCode e;
        char buffer[64];
        device->read(buffer, sizeof(buffer), 5, e);
        device->write("w", 1, 0, e);
        if (i % 2 == 0) device->disconnect(0, e);
    }
    // The feeder uses hid and feeding by reference, so it must be joined before either goes out of
    // scope.
    feeding = false;
    feeder.join();
    EXPECT_EQ(hid.openHandles(), 0);
    EXPECT_EQ(hid.inits(), hid.exits());
}

TEST_F(UsbHidTest, ClosedDeviceAndDelegateForms) {
    ErrorCode e;
    // Constructing the device does not open it, so both calls below report NotConnected.
    Device::USB_HID device(ids(kVendor, kProduct), hid, e);
    char buffer[4];
    device.read(buffer, sizeof(buffer), 0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);
    device.write("x", 1, 0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);

    // Static, so that the lambda can use them without a capture.
    static int calls = 0;
    static ErrorCode seen;
    CompletionDelegate done([](ErrorCode& error) {
        ++calls;
        seen = error;
    });
    e = ErrorCode();  // a successful open leaves the value as passed
    device.connect(done, e);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(seen.isSucceeded());
    device.write("hi", 2, done, e);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(hid.written(kPath).size(), 1u);
    // A refused argument is reported through the error value alone; the delegate is not called,
    // and calls stays at 2.
    device.write(nullptr, 2, done, e);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
    EXPECT_EQ(calls, 2);
    // Pending serves as a marker: the delegate sees success while this value stays, so disconnect
    // reports to the delegate through a separate value.
    e.assign(CorelinkErrorCode::Pending);
    device.disconnect(done, e);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(seen.isSucceeded());
    EXPECT_TRUE(e == CorelinkErrorCode::Pending);  // the caller's value is not touched
}

}  // namespace
