// The serial device and its port over a pseudo-terminal pair: the device opens the slave, the
// test plays the far end on the master.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PtyPair.h"
#include "SignalStorm.h"
#include "serial/RS232.h"
#include "serial/Serial.h"
#include "serial/SerialPort.h"
#include "trace.h"

namespace {

using CorelinkCommInterface::SerialPort;
using CorelinkCommInterface::RS232::ConfigureLine;
using CorelinkCommInterface::RS232::Settings;
using zem_test_support::PtyPair;
using zem_test_support::SignalStorm;

std::mutex tracedLock;
std::vector<std::string> traced;

void captureTrace(char const* line) {
    std::lock_guard<std::mutex> guard(tracedLock);
    traced.emplace_back(line);
}

std::vector<std::string> takeTrace() {
    std::lock_guard<std::mutex> guard(tracedLock);
    return std::move(traced);
}

// The text traced and carried as the message when a system call fails.
std::string systemErrorText(const char* function, int errorNumber) {
    return std::string("Function: ") + function + ", Error: " + std::to_string(errorNumber) +
           ", Message: " + std::strerror(errorNumber) + "\n";
}

void expectGenericFail(const ErrorCode& e, const std::string& message) {
    EXPECT_FALSE(e.isSucceeded());
    EXPECT_STREQ(e.get_id(), "Error");
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.get_range(), 0);
    EXPECT_STREQ(e.toString(), "Fail");
    EXPECT_EQ(e.message(), message);
}

void expectGenericSuccess(const ErrorCode& e) {
    EXPECT_TRUE(e.isSucceeded());
    EXPECT_STREQ(e.get_id(), "Error");
    EXPECT_EQ(e.code(), 0);
    EXPECT_EQ(e.get_range(), 0);
}

void expectCorelink(const ErrorCode& e, CorelinkErrorCode::Type type) {
    EXPECT_TRUE(e == type) << e.get_id() << " " << e.toString() << " " << e.message();
    EXPECT_EQ(e.message(), "");
}

// Traces every level into the capture for the test's lifetime.
class SerialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        takeTrace();
        Trace::Init(Trace::Debug, TraceSink(&captureTrace), " ");
    }
    void TearDown() override {
        Trace::Init(static_cast<Trace::Level>(0), TraceSink(&default_trace_callback), "\t");
    }

    Device::SerialConfig config() const { return Device::SerialConfig(pty.slavePath().c_str()); }

    // Reads through the device until `count` bytes came or five seconds passed.
    static std::string readAll(Corelink& device, size_t count) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            char buffer[64];
            ErrorCode e;
            const unsigned long n = device.read(buffer, sizeof buffer, 100, e);
            if (!e.isSucceeded() && !(e == CorelinkErrorCode::Timeout)) break;
            got.append(buffer, n);
        }
        return got;
    }

    // Waits until the device's probe counts `count` bytes waiting (five seconds at most).
    static bool waitForWaiting(Corelink& device, unsigned long count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            ErrorCode e;
            if (device.read(nullptr, 0, 0, e) == count) return true;
            usleep(1000);
        }
        return false;
    }

    PtyPair pty;
};

// Each row changes one setting of the defaults and names the bits it must give. The record
// starts "cooked", with every flow bit set, so that left-alone bits show.
TEST(RS232Test, ConfigureLineMapsEverySetting) {
    struct Row {
        const char* what;
        std::function<void(Settings&)> change;
        speed_t speed;
        tcflag_t size;      // CS7 or CS8
        tcflag_t cflagSet;  // of PARENB, PARODD, CSTOPB, CRTSCTS: these set, the others clear
        tcflag_t iflagSet;  // of IXON, IXOFF, IXANY: these set, the others clear
    };
    const tcflag_t cflagWatched = PARENB | PARODD | CSTOPB | CRTSCTS;
    const tcflag_t iflagWatched = IXON | IXOFF | IXANY;
    // clang-format off
    const Row rows[] = {
        {"defaults",       [](Settings&) {},                    B115200, CS8, 0,                0},
        {"baud 115200",    [](Settings& s) { s.baudRate = 115200; }, B115200, CS8, 0,           0},
        {"baud 230400",    [](Settings& s) { s.baudRate = 230400; }, B115200, CS8, 0,           0},
        {"baud 14400",     [](Settings& s) { s.baudRate = 14400; },  B115200, CS8, 0,           0},
        {"baud 0",         [](Settings& s) { s.baudRate = 0; },      B115200, CS8, 0,           0},
        {"baud 57600",     [](Settings& s) { s.baudRate = 57600; },  B57600,  CS8, 0,           0},
        {"baud 9600",      [](Settings& s) { s.baudRate = 9600; },   B9600,   CS8, 0,           0},
        {"baud 110",       [](Settings& s) { s.baudRate = 110; },    B110,    CS8, 0,           0},
        {"data bits 5",    [](Settings& s) { s.dataBits = 5; },      B115200, CS8, 0,           0},
        {"data bits 6",    [](Settings& s) { s.dataBits = 6; },      B115200, CS8, 0,           0},
        {"data bits 7",    [](Settings& s) { s.dataBits = 7; },      B115200, CS7, 0,           0},
        {"parity odd",     [](Settings& s) { s.parity = 1; },        B115200, CS8, PARENB | PARODD, 0},
        {"parity even",    [](Settings& s) { s.parity = 2; },        B115200, CS8, PARENB,      0},
        {"parity 3",       [](Settings& s) { s.parity = 3; },        B115200, CS8, 0,           0},
        {"stop bits 0",    [](Settings& s) { s.stopBits = 0; },      B115200, CS8, 0,           0},
        {"stop bits 2",    [](Settings& s) { s.stopBits = 2; },      B115200, CS8, CSTOPB,      0},
        {"stop bits 3",    [](Settings& s) { s.stopBits = 3; },      B115200, CS8, 0,           0},
        {"flow software",  [](Settings& s) { s.flowControl = 1; },   B115200, CS8, 0,           IXON | IXOFF | IXANY},
        {"flow hardware",  [](Settings& s) { s.flowControl = 2; },   B115200, CS8, CRTSCTS,     0},
        // raw mode clears IXON, and IXANY is cleared always; CRTSCTS and IXOFF stay as read
        {"flow 3",         [](Settings& s) { s.flowControl = 3; },   B115200, CS8, CRTSCTS,     IXOFF},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        termios t{};
        t.c_iflag = ICRNL | IXON | IXOFF | IXANY | ISTRIP | INPCK | PARMRK | IGNPAR;
        t.c_oflag = OPOST | ONLCR;
        t.c_cflag = CS7 | CRTSCTS | HUPCL;
        t.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
        t.c_cc[VMIN] = 1;
        t.c_cc[VINTR] = 3;
        Settings settings;
        row.change(settings);
        ConfigureLine(t, settings, 0);

        EXPECT_EQ(cfgetispeed(&t), row.speed);
        EXPECT_EQ(cfgetospeed(&t), row.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, row.size);
        EXPECT_EQ(t.c_cflag & cflagWatched, row.cflagSet);
        EXPECT_EQ(t.c_iflag & iflagWatched, row.iflagSet);
        // raw, whatever the settings
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG), 0u);
        EXPECT_EQ(t.c_iflag & (IGNPAR | PARMRK | INPCK | ISTRIP | ICRNL), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        for (int c : {VINTR, VQUIT, VSUSP, VSTART, VSTOP}) EXPECT_EQ(t.c_cc[c], 0) << c;
    }
}

// The same settings read back from the line itself. A pseudo-terminal forces eight data bits and
// no parity enable, so data bits and PARENB are checked above only; PARODD shows the parity kind.
TEST_F(SerialTest, ConnectSetsTheLineAsAsked) {
    struct Row {
        const char* what;
        int baud, parity, stop, flow;
        speed_t speed;
        tcflag_t cflagSet;  // of PARODD, CSTOPB, CRTSCTS
        tcflag_t iflagSet;  // of IXON, IXOFF, IXANY
    };
    // clang-format off
    const Row rows[] = {
        {"defaults",            115200, 0, 1, 0, B115200, 0,                         0},
        {"57600 odd 2 rts/cts", 57600,  1, 2, 2, B57600,  PARODD | CSTOPB | CRTSCTS, 0},
        {"110 even xon/xoff",   110,    2, 1, 1, B110,    0,                         IXON | IXOFF | IXANY},
        {"230400 opens at 115200", 230400, 0, 1, 0, B115200, 0,                      0},
        {"14400 opens at 115200",  14400,  0, 1, 0, B115200, 0,                      0},
        {"flow 3 keeps the line's flow bits", 9600, 0, 1, 3, B9600, CRTSCTS,         IXOFF},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PtyPair line;
        ASSERT_TRUE(line.ok());
        termios before{};
        ASSERT_TRUE(line.slaveAttributes(before));
        before.c_cflag |= CRTSCTS;
        before.c_iflag |= IXON | IXOFF | IXANY;
        ASSERT_TRUE(line.setSlaveAttributes(before));

        Device::SerialConfig record(line.slavePath().c_str());
        record.baudRate = row.baud;
        record.parity = row.parity;
        record.stopBits = row.stop;
        record.flowControl = row.flow;
        ErrorCode e;
        Device::Serial device(record, e);
        device.connect(1000, e);
        ASSERT_TRUE(e.isSucceeded()) << e.message();

        termios t{};
        ASSERT_TRUE(line.slaveAttributes(t));  // read while the device holds the line
        EXPECT_EQ(cfgetispeed(&t), row.speed);
        EXPECT_EQ(cfgetospeed(&t), row.speed);
        EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB | CRTSCTS), row.cflagSet);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), row.iflagSet);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        device.disconnect(0, e);
    }
}

TEST_F(SerialTest, WritesAndReadsThroughTheLine) {
    ErrorCode e;
    Device::Serial device(config(), e);
    device.connect(0, e);
    ASSERT_TRUE(e.isSucceeded()) << e.message();
    expectGenericSuccess(e);

    const std::string request =
        "\x02"
        "07.\x03\x01";  // bytes a terminal link sends, raw
    EXPECT_EQ(device.write(request.data(), request.size(), 1000, e), request.size());
    expectGenericSuccess(e);
    EXPECT_EQ(pty.readMaster(request.size(), 5000), request);

    // Ten bytes waiting: the probe counts them, whatever size and time-out it is given, and a
    // read of 100 takes the ten without waiting for more.
    const std::string answer = "0123456789";
    ASSERT_TRUE(pty.writeMaster(answer));
    ASSERT_TRUE(waitForWaiting(device, answer.size()));
    EXPECT_EQ(device.read(nullptr, 50, 5000, e), answer.size());
    expectGenericSuccess(e);
    char buffer[100];
    EXPECT_EQ(device.read(buffer, 0, 1000, e), 0u);  // asks for nothing: the line stays up
    expectGenericSuccess(e);
    ASSERT_EQ(device.read(buffer, sizeof buffer, 5000, e), answer.size());
    EXPECT_EQ(std::string(buffer, answer.size()), answer);
    EXPECT_EQ(device.read(nullptr, 0, 0, e), 0u);  // no modem lines on this line: 0 is a count
    expectGenericSuccess(e);

    // A larger block arrives whole, in as many reads as it takes.
    const std::string block(3000, 'x');
    ASSERT_TRUE(pty.writeMaster(block));
    EXPECT_EQ(readAll(device, block.size()), block);
    EXPECT_TRUE(takeTrace().empty());
}

TEST_F(SerialTest, ReadTimesOutAndKeepsTheLineOpen) {
    ErrorCode e;
    Device::Serial device(config(), e);
    device.connect(0, e);
    ASSERT_TRUE(e.isSucceeded()) << e.message();

    char buffer[10];
    e.setMessage("stale");
    EXPECT_EQ(device.read(buffer, sizeof buffer, 0, e), 0u);  // 0 waits 1 ms
    expectCorelink(e, CorelinkErrorCode::Timeout);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device.read(buffer, sizeof buffer, 300, e), 0u);
    const auto waited = std::chrono::steady_clock::now() - start;
    expectCorelink(e, CorelinkErrorCode::Timeout);
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(5));

    ASSERT_TRUE(pty.writeMaster("z"));
    EXPECT_EQ(readAll(device, 1), "z");  // still open
}

// Signals that interrupt the waits (a handler without SA_RESTART) neither fail a read nor cut its
// time-out short; a huge time-out is "effectively forever" and overflows no deadline.
TEST_F(SerialTest, SignalsAndHugeTimeOutsLeaveReadsAsTheyAre) {
    ErrorCode e;
    Device::Serial device(config(), e);
    device.connect(0, e);
    ASSERT_TRUE(e.isSucceeded()) << e.message();
    const long before = SignalStorm::handled();
    char buffer[16];

    const auto start = std::chrono::steady_clock::now();
    {
        SignalStorm storm;
        EXPECT_EQ(device.read(buffer, sizeof buffer, 200, e), 0u);
    }
    expectCorelink(e, CorelinkErrorCode::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(199));

    for (long timeout : {10000L, LONG_MAX}) {
        SCOPED_TRACE(timeout);
        std::thread sender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pty.writeMaster("late");
        });
        unsigned long n = 0;
        {
            SignalStorm storm;
            n = device.read(buffer, sizeof buffer, timeout, e);
        }
        sender.join();
        EXPECT_EQ(std::string(buffer, n), "late");
        expectGenericSuccess(e);
    }
    EXPECT_EQ(device.write("w", 1, LONG_MAX, e), 1u);
    EXPECT_EQ(pty.readMaster(1, 5000), "w");
    EXPECT_GT(SignalStorm::handled(), before);
    EXPECT_TRUE(takeTrace().empty());
}

// The far end goes away (the master closes, as an unplugged adapter drops its line). Whichever
// operation meets it first fails with the generic Fail and closes the port; the next read or
// write reports NotConnected.
TEST_F(SerialTest, ClosedFarEndIsALostLine) {
    struct Row {
        const char* what;
        std::function<void(Corelink&, ErrorCode&)> operation;
        std::string message;
        bool traced;
    };
    const Row rows[] = {
        {"read",
         [](Corelink& d, ErrorCode& e) {
             char buffer[16];
             EXPECT_EQ(d.read(buffer, sizeof buffer, 1000, e), 0u);
         },
         "Cannot read from serial port, it was probably closed by other side", false},
        {"probe", [](Corelink& d, ErrorCode& e) { EXPECT_EQ(d.read(nullptr, 0, 0, e), 0u); },
         "Invalid handle", true},  // the byte count query fails on a hung-up line
        {"write", [](Corelink& d, ErrorCode& e) { EXPECT_EQ(d.write("abc", 3, 1000, e), 0u); },
         systemErrorText("write", EIO), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PtyPair line;
        ASSERT_TRUE(line.ok());
        ErrorCode e;
        Device::Serial device(Device::SerialConfig(line.slavePath().c_str()), e);
        device.connect(0, e);
        ASSERT_TRUE(e.isSucceeded()) << e.message();
        takeTrace();

        line.closeMaster();
        row.operation(device, e);
        expectGenericFail(e, row.message);
        const auto lines = takeTrace();
        if (row.traced) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0].rfind("Error Function: ", 0), 0u) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }

        char buffer[4];
        EXPECT_EQ(device.read(buffer, sizeof buffer, 10, e), 0u);
        expectCorelink(e, CorelinkErrorCode::NotConnected);
        EXPECT_EQ(device.write("x", 1, 10, e), 0u);
        expectCorelink(e, CorelinkErrorCode::NotConnected);
        EXPECT_EQ(device.read(nullptr, 0, 0, e), 0u);
        expectCorelink(e, CorelinkErrorCode::NotConnected);
    }
}

// A path that cannot be opened, or that is not a terminal, fails the connect with the system
// call's text, traced at level Error, and leaves the device disconnected.
TEST_F(SerialTest, PathThatIsNotALineFailsTheConnect) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("serial-test-" + std::to_string(getpid()) + ".txt");
    {
        FILE* f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("not a line", f);
        fclose(f);
    }
    struct Row {
        std::string path;
        const char* function;
        int errorNumber;
    };
    const Row rows[] = {
        {"/dev/null", "tcgetattr", ENOTTY},
        {file.string(), "tcgetattr", ENOTTY},
        {"/dev/no-such-serial-line", "open", ENOENT},
        {"", "open", ENOENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        ErrorCode e;
        Device::Serial device(Device::SerialConfig(row.path.c_str()), e);
        device.connect(1000, e);
        const std::string text = systemErrorText(row.function, row.errorNumber);
        expectGenericFail(e, text);
        EXPECT_EQ(takeTrace(), std::vector<std::string>{"Error " + text});

        char buffer[4];
        EXPECT_EQ(device.read(buffer, sizeof buffer, 10, e), 0u);
        expectCorelink(e, CorelinkErrorCode::NotConnected);
    }
    std::ifstream check(file);
    std::string content((std::istreambuf_iterator<char>(check)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "not a line");  // opened, never written
    std::filesystem::remove(file);
}

// The device's path first leads to something that opens but is not a terminal, then to the line:
// the failed connect must not leave the port half open.
TEST_F(SerialTest, FailedConnectThenSuccessfulConnect) {
    const std::filesystem::path link =
        std::filesystem::temp_directory_path() / ("serial-test-link-" + std::to_string(getpid()));
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/null", link);

    ErrorCode e;
    Device::Serial device(Device::SerialConfig(link.c_str()), e);
    device.connect(1000, e);
    expectGenericFail(e, systemErrorText("tcgetattr", ENOTTY));

    std::filesystem::remove(link);
    std::filesystem::create_symlink(pty.slavePath(), link);
    device.connect(1000, e);
    EXPECT_TRUE(e.isSucceeded()) << e.message();
    expectGenericSuccess(e);
    EXPECT_EQ(e.message(), systemErrorText("tcgetattr", ENOTTY));  // success keeps the old message

    EXPECT_EQ(device.write("ok", 2, 1000, e), 2u);
    EXPECT_EQ(pty.readMaster(2, 5000), "ok");
    std::filesystem::remove(link);
}

TEST_F(SerialTest, ConnectDisconnectAndReconnect) {
    ErrorCode e;
    Device::Serial device(config(), e);
    device.connect(0, e);
    ASSERT_TRUE(e.isSucceeded()) << e.message();

    device.connect(0, e);  // already open: refused, the line keeps working
    expectGenericFail(e, "Socket already connected");
    ASSERT_TRUE(pty.writeMaster("a"));
    EXPECT_EQ(readAll(device, 1), "a");

    ErrorCode untouched;
    untouched.assign(CorelinkErrorCode::Timeout);
    device.disconnect(500, untouched);
    EXPECT_TRUE(untouched == CorelinkErrorCode::Timeout);
    device.disconnect(500, untouched);  // harmless when closed
    EXPECT_TRUE(untouched == CorelinkErrorCode::Timeout);
    char buffer[4];
    EXPECT_EQ(device.read(buffer, sizeof buffer, 10, e), 0u);
    expectCorelink(e, CorelinkErrorCode::NotConnected);

    device.connect(0, e);  // reopened and configured afresh
    ASSERT_TRUE(e.isSucceeded()) << e.message();
    EXPECT_EQ(device.write("b", 1, 1000, e), 1u);
    EXPECT_EQ(pty.readMaster(1, 5000), "b");
    EXPECT_TRUE(takeTrace().empty());
}

// A line whose modem status lines were up when it was opened and have all dropped counts as
// lost once nothing is waiting; a line that never showed any line reports its count as it is.
TEST_F(SerialTest, DroppedModemLinesMakeTheProbeReportALostLine) {
    struct Row {
        const char* what;
        int linesAtOpen;
        int linesLater;
        std::string waiting;
        bool lost;
    };
    const Row rows[] = {
        {"lines stay up, nothing waiting", TIOCM_DTR | TIOCM_CTS, TIOCM_DSR, "", false},
        {"lines drop, bytes waiting", TIOCM_DTR, 0, "abc", false},
        {"lines drop, nothing waiting", TIOCM_CAR, 0, "", true},
        {"no lines at open, nothing waiting", 0, 0, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PtyPair line;
        ASSERT_TRUE(line.ok());
        int lines = row.linesAtOpen;
        Settings settings;
        settings.portName = line.slavePath();
        SerialPort port(settings, [&lines](int) { return lines; });
        ErrorCode e;
        ASSERT_EQ(port.ProcessConnect(e), 0) << e.message();

        lines = row.linesLater;
        ASSERT_TRUE(line.writeMaster(row.waiting));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!row.waiting.empty() && port.bytesAvailable() < static_cast<int>(row.waiting.size()) &&
               std::chrono::steady_clock::now() < deadline)
            usleep(1000);

        const size_t count = port.Read(nullptr, 0, 0, e);
        if (row.lost) {
            EXPECT_EQ(count, 0u);
            expectGenericFail(e, "Invalid handle");
            EXPECT_FALSE(port.IsConnected());
        } else {
            EXPECT_EQ(count, row.waiting.size());
            expectGenericSuccess(e);
            EXPECT_TRUE(port.IsConnected());
        }
    }
}

// The one-step operations the asynchronous engine drives: a read with nothing waiting returns 0
// rather than failing, and a closed port reports itself failed.
TEST_F(SerialTest, PortOneStepReadAndWrite) {
    Settings settings;
    settings.portName = pty.slavePath();
    SerialPort port(settings);
    EXPECT_TRUE(port.IsFailed());
    EXPECT_EQ(port.GetReadHandle().fd(), -1);

    ErrorCode e;
    ASSERT_EQ(port.ProcessConnect(e), 0) << e.message();
    EXPECT_FALSE(port.IsFailed());
    EXPECT_GE(port.GetReadHandle().fd(), 0);
    // A child process the application starts does not inherit the line.
    EXPECT_TRUE(fcntl(port.GetReadHandle().fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(port.GetWriteHandle(), port.GetReadHandle());
    EXPECT_FALSE(port.IsBytesAvailableForRead());

    char buffer[16];
    EXPECT_EQ(port.ProcessRead(buffer, sizeof buffer, e), 0);
    expectGenericSuccess(e);
    EXPECT_EQ(port.ProcessWrite("hey", 3, e), 3);
    EXPECT_EQ(pty.readMaster(3, 5000), "hey");

    ASSERT_TRUE(pty.writeMaster("ok"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int n = 0;
    while (n == 0 && std::chrono::steady_clock::now() < deadline) {
        n = port.ProcessRead(buffer, sizeof buffer, e);
        if (n == 0) usleep(1000);
    }
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::string(buffer, 2), "ok");

    port.FailNotify();
    EXPECT_TRUE(port.IsFailed());
    EXPECT_EQ(port.Disconnect(), 0);  // already closed
}

}  // namespace
