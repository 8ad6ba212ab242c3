// The serial device monitor over a scripted device source: what each scan reports, the terminal
// filter, a delegate that has gone away, the polling thread's start and stop; and the libudev
// source on this machine's own devices.
#include <gtest/gtest.h>

#include "ReceiverTestSupport.h"
#include "SerialTestSupport.h"
#include "receiver/devices/UdevSerialDeviceSource.h"

namespace {

using namespace receiver_test;

using Scan = ScriptedSerialSource::Scan;

std::vector<std::string> pathsOf(const std::vector<SerialDevice>& devices) {
    std::vector<std::string> paths;
    for (const SerialDevice& device : devices) paths.push_back(device.path);
    return paths;
}

TEST(SerialDeviceMonitorTest, EachScanReportsWhatCameAndWentByPathOnly) {
    LogCapture log;
    const SerialDevice a = serialPort("/dev/ttyACM0");
    const SerialDevice b = serialPort("/dev/ttyACM1");
    const SerialDevice bRenamed = serialPort("/dev/ttyACM1", true, "Renamed terminal");
    auto source = std::make_shared<ScriptedSerialSource>(std::vector<Scan>{
        std::vector<SerialDevice>{}, std::vector<SerialDevice>{a}, std::vector<SerialDevice>{a, b},
        std::nullopt,  // a failed query changes nothing
        std::vector<SerialDevice>{b}, std::vector<SerialDevice>{bRenamed}, std::vector<SerialDevice>{b, b},
        std::vector<SerialDevice>{}});
    SerialDeviceMonitor monitor(source);
    auto delegate = std::make_shared<RecordingSerialDelegate>();
    // The log line of a change comes before the delegate hears of it.
    std::vector<std::string> missingLogLines;
    delegate->onEvent = [&](const std::string& event) {
        const bool added = event.rfind("added ", 0) == 0;
        const std::string path = event.substr(event.find(' ') + 1);
        const std::string line = std::string(added ? "Device added: " : "Device removed: ") +
                                 "SerialDevice(path: \"" + path + "\"";
        if (!log->contains(LogLevel::Info, line)) missingLogLines.push_back(line);
    };
    monitor.setDelegate(delegate);

    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> expected = {
        {{}, {}},
        {{"added /dev/ttyACM0"}, {"/dev/ttyACM0"}},
        {{"added /dev/ttyACM1"}, {"/dev/ttyACM0", "/dev/ttyACM1"}},
        {{}, {"/dev/ttyACM0", "/dev/ttyACM1"}},
        {{"removed /dev/ttyACM0"}, {"/dev/ttyACM1"}},
        {{}, {"/dev/ttyACM1"}},
        {{}, {"/dev/ttyACM1", "/dev/ttyACM1"}},
        {{"removed /dev/ttyACM1"}, {}},
    };
    for (size_t step = 0; step < expected.size(); ++step) {
        monitor.scan();
        EXPECT_EQ(delegate->takeEvents(), expected[step].first) << "scan " << step;
        EXPECT_EQ(pathsOf(monitor.serialDevices()), expected[step].second) << "scan " << step;
    }
    EXPECT_TRUE(missingLogLines.empty()) << missingLogLines.front();
    // The renamed device's new name is what the list held after that scan; the log line names
    // every field.
    EXPECT_TRUE(log->contains(LogLevel::Info,
                              "Device added: SerialDevice(path: \"/dev/ttyACM0\", name: \"Terminal\", vendorName: "
                              "\"Maker\", serialNumber: \"SN1\", vendorID: 9025, productID: 32822)"));
}

TEST(SerialDeviceMonitorTest, TheTerminalFilterKeepsUsbAcmPortsThatFitTheLinkRecord) {
    LogCapture log;
    const std::string longest = "/dev/" + std::string(27, 'x') + "/ttyACM";  // 39 bytes
    ASSERT_EQ(longest.size(), 39u);
    const std::vector<SerialDevice> raw = {
        serialPort("/dev/ttyACM0"),
        serialPort("/dev/ttyUSB0"),                 // a USB serial bridge, not the terminal's class
        serialPort("/dev/ttyS0", false),            // no USB parent
        serialPort("/dev/ttyACM5", false),          // an ACM name without a USB parent
        serialPort("/dev/cu.usbmodem1101"),         // the other platform's name
        serialPort(longest),                        // fits the record
        serialPort(longest + "9"),                  // 40 bytes: would be cut
        serialPort("/dev/xttyACM1"),                // the node name must start with it
    };
    EXPECT_EQ(pathsOf(SerialDeviceMonitor::usbModemFilter(raw)),
              (std::vector<std::string>{"/dev/ttyACM0", longest}));
    EXPECT_TRUE(SerialDeviceMonitor::usbModemFilter({}).empty());

    // Under the filter, other ports are scanned but never reported.
    auto source = std::make_shared<ScriptedSerialSource>(std::vector<Scan>{raw});
    SerialDeviceMonitor monitor(source);
    auto delegate = std::make_shared<RecordingSerialDelegate>();
    monitor.setDelegate(delegate);
    monitor.setFilterDevices(&SerialDeviceMonitor::usbModemFilter);
    monitor.scan();
    EXPECT_EQ(source->scans(), 1u);
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"added /dev/ttyACM0", "added " + longest}));
}

TEST(SerialDeviceMonitorTest, ADelegateThatHasGoneIsNotCalledAndTheListStillFollows) {
    LogCapture log;
    auto source = std::make_shared<ScriptedSerialSource>(
        std::vector<Scan>{std::vector<SerialDevice>{serialPort("/dev/ttyACM0")}});
    SerialDeviceMonitor monitor(source);
    auto delegate = std::make_shared<RecordingSerialDelegate>();
    monitor.setDelegate(delegate);
    delegate.reset();
    monitor.scan();
    EXPECT_EQ(pathsOf(monitor.serialDevices()), std::vector<std::string>{"/dev/ttyACM0"});
    EXPECT_TRUE(log->contains(LogLevel::Info, "Device added: SerialDevice(path: \"/dev/ttyACM0\""));
}

TEST(SerialDeviceMonitorTest, PollingScansAtOnceAndAStopEndsTheWaitAtOnce) {
    LogCapture log;
    auto source = std::make_shared<ScriptedSerialSource>();
    auto delegate = std::make_shared<RecordingSerialDelegate>();
    {
        // An interval no test outlasts: the monitor's end must not wait for it.
        SerialDeviceMonitor monitor(source, std::chrono::hours(1));
        monitor.setDelegate(delegate);
        monitor.stopMonitoring();  // never started: only the log line
        EXPECT_FALSE(monitor.isMonitoring());
        source->setDevices(std::vector<SerialDevice>{serialPort("/dev/ttyACM0")});
        monitor.startMonitoring();
        monitor.startMonitoring();  // already running: nothing more
        EXPECT_TRUE(monitor.isMonitoring());
        ASSERT_TRUE(source->waitScans(1));
        ASSERT_TRUE(eventually([&] { return delegate->events().size() == 1; }));
        // The scan replaces the list after it has told the delegate.
        ASSERT_TRUE(eventually([&] { return !monitor.serialDevices().empty(); }));
        monitor.stopMonitoring();
        EXPECT_FALSE(monitor.isMonitoring());
        // The list stays after a stop.
        EXPECT_EQ(pathsOf(monitor.serialDevices()), std::vector<std::string>{"/dev/ttyACM0"});
    }
    EXPECT_EQ(source->scans(), 1u);
    const auto lines = log->messages("SerialDeviceMonitor");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Stopping monitoring serial devices"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Starting monitoring serial devices"), 1);
}

TEST(SerialDeviceMonitorTest, ScansFollowEachOtherWhileItRuns) {
    LogCapture log;
    auto source = std::make_shared<ScriptedSerialSource>();
    SerialDeviceMonitor monitor(source, std::chrono::milliseconds(1));
    auto delegate = std::make_shared<RecordingSerialDelegate>();
    monitor.setDelegate(delegate);
    monitor.startMonitoring();
    source->setDevices(std::vector<SerialDevice>{serialPort("/dev/ttyACM0")});
    ASSERT_TRUE(eventually([&] { return delegate->events().size() == 1; }));
    source->setDevices(std::vector<SerialDevice>{});
    ASSERT_TRUE(eventually([&] { return delegate->events().size() == 2; }));
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"added /dev/ttyACM0", "removed /dev/ttyACM0"}));
    EXPECT_EQ(SerialDeviceMonitor::kScanInterval, std::chrono::seconds(1));
}

TEST(UdevSerialDeviceSourceTest, UsbIdsAreFourHexDigits) {
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {"2341", 0x2341}, {"ffff", 0xffff}, {"0A5c", 0x0a5c}, {"1", 1},
        {"", std::nullopt}, {"12345", std::nullopt}, {"12g4", std::nullopt}, {"-1", std::nullopt},
        {" 123", std::nullopt}, {std::string("12\0" "3", 4), std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(UdevSerialDeviceSource::parseUsbId(text), expected) << text;
}

TEST(UdevSerialDeviceSourceTest, ThisMachinesPortsHaveNodesAndNoVirtualTerminals) {
    UdevSerialDeviceSource source;
    const auto devices = source.scanDevices();
    ASSERT_TRUE(devices.has_value()) << "libudev could not enumerate the tty subsystem";
    for (const SerialDevice& device : *devices) {
        EXPECT_EQ(device.path.rfind("/dev/", 0), 0u) << device.path;
        // Consoles and pseudo-terminals live under /sys/devices/virtual and are left out.
        EXPECT_NE(device.path, "/dev/tty");
        EXPECT_NE(device.path, "/dev/console");
        EXPECT_NE(device.path, "/dev/ptmx");
        EXPECT_EQ(device.path.rfind("/dev/tty0", 0) == 0 && device.path.size() <= 10, false) << device.path;
        if (!device.usbParent) {
            EXPECT_FALSE(device.vendorID.has_value()) << device.path;
        }
    }
}

}  // namespace
