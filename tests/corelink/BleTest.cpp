// Bluetooth LE through a BGAPI dongle: the codec and message table, and the device against the
// dongle simulator on a pseudo-terminal.
#include "ble/TsiBluetoothLowEnergyDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "BgapiDongle.h"
#include "CorelinkFactory.h"
#include "TraceCapture.h"
#include "ble/Bgapi.h"
#include "ble/BgapiTable.h"
#include "ble/TsiBluetoothLowEnergy.h"
#include "serial/Serial.h"

namespace {

using CorelinkCommInterface::TsiBluetoothLowEnergy;
using zem_test_support::BgapiDongle;
using zem_test_support::TraceCapture;
namespace Bgapi = CorelinkCommInterface::Bgapi;
using State = TsiBluetoothLowEnergy::State;

// Fills the identifier with consecutive bytes: uuid(0xA0) is A0, A1, A2 and so on. The first bytes
// used below lie at least 0x10 apart, so the terminal's four identifiers differ at every position
// and one cannot pass for another.
BgapiDongle::Uuid uuid(uint8_t first) {
    BgapiDongle::Uuid u;
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(first + i);
    return u;
}

// Builds the string one byte at a time, so zero bytes are kept; a literal turned into a string
// would end at the first. Values above 127, such as 0xC8, keep their bit pattern in the cast.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

std::string hex(const std::string& data) {
    std::string text;
    char h[4];
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xFF prints
    // as "ff ". Each byte takes two digits and a space, so h needs four characters with the
    // terminator.
    for (unsigned char c : data) {
        std::snprintf(h, sizeof h, "%02x ", c);
        text += h;
    }
    return text;
}

TEST(BgapiCodecTest, CommandEncoding) {
    Bgapi::Packet packet;
    const uint8_t address[6] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
    const auto& connect = Bgapi::apis[Bgapi::cmd_gap_connect_direct];
    EXPECT_EQ(connect.classId, 6);
    EXPECT_EQ(connect.id, 3);
    ASSERT_TRUE(Bgapi::Encode(0, connect.classId, connect.id, connect.format,
                              {Bgapi::Addr(address), Bgapi::Int(0), Bgapi::Int(6), Bgapi::Int(6), Bgapi::Int(100),
                               Bgapi::Int(0)},
                              packet));
    // The second header byte counts the payload only: 6 address bytes, one single byte and four
    // 16-bit numbers make 15. The numbers go out low byte first, so 100 becomes 100, 0.
    EXPECT_EQ(std::string(packet.head.begin(), packet.head.end()),
              bytes({0x00, 15, 6, 3, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0, 6, 0, 6, 0, 100, 0, 0, 0}));
    EXPECT_TRUE(packet.array.empty());

    const uint8_t group[] = {0x00, 0x28};
    const auto& byGroup = Bgapi::apis[Bgapi::cmd_attclient_read_by_group_type];
    ASSERT_TRUE(Bgapi::Encode(0, byGroup.classId, byGroup.id, byGroup.format,
                              {Bgapi::Int(0), Bgapi::Int(1), Bgapi::Int(0xFFFF), Bgapi::Bytes(group, 2)}, packet));
    // The head ends with the array's length byte and the array itself is kept apart, yet the
    // header counts both: 1 + 2 + 2 + 1 + 2 = 8.
    EXPECT_EQ(std::string(packet.head.begin(), packet.head.end()),
              bytes({0x00, 8, 4, 1, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x02}));
    EXPECT_EQ(std::string(packet.array.begin(), packet.array.end()), bytes({0x00, 0x28}));

    // Arguments that do not fit the format, an unknown format, an array too long for its length byte.
    EXPECT_FALSE(Bgapi::Encode(0, 6, 3, connect.format, {Bgapi::Int(0)}, packet));
    // The number of arguments is right this time, but an integer stands where the format wants an
    // address, so kinds are checked as well as the count.
    EXPECT_FALSE(Bgapi::Encode(0, 6, 3, connect.format,
                               {Bgapi::Int(0), Bgapi::Int(0), Bgapi::Int(6), Bgapi::Int(6), Bgapi::Int(100), Bgapi::Int(0)},
                               packet));
    EXPECT_FALSE(Bgapi::Encode(0, 0, 1, Bgapi::apis[Bgapi::cmd_system_hello].format, {}, packet));
    // One length byte holds at most 255, so 256 is the smallest size it cannot express; cut to a
    // byte it would announce an empty array.
    const std::string big(256, 'x');
    const auto& write = Bgapi::apis[Bgapi::cmd_attclient_attribute_write];
    EXPECT_FALSE(Bgapi::Encode(0, 4, 5, write.format,
                               {Bgapi::Int(0), Bgapi::Int(1), Bgapi::Bytes(reinterpret_cast<const uint8_t*>(big.data()), 256)},
                               packet));
}

// A received payload whose fixed part or declared array length runs past what arrived is refused.
TEST(BgapiCodecTest, PayloadSplitting) {
    // The fixed part takes 1 + 2 + 1 = 4 bytes and the array's length byte a fifth, so five bytes
    // is the least that can fit. In the rows the fifth byte is compared with what follows it: 3
    // with "abc" fits, 4 does not.
    const Bgapi::Format value = Bgapi::F(Bgapi::U8, Bgapi::U16, Bgapi::U8, Bgapi::U8ARRAY);
    struct Row {
        std::string payload;
        bool fits;
    };
    const Row rows[] = {
        {bytes({0, 0x17, 0, 2, 3, 'a', 'b', 'c'}), true},
        {bytes({0, 0x17, 0, 2, 0}), true},
        {bytes({0, 0x17, 0, 2, 4, 'a', 'b', 'c'}), false},    // one more than arrived
        {bytes({0, 0x17, 0, 2, 200, 'a', 'b', 'c'}), false},
        {bytes({0, 0x17, 0, 2}), false},                      // the length byte is missing
        {bytes({}), false},
    };
    for (const Row& row : rows) {
        Bgapi::Values v;
        EXPECT_EQ(Bgapi::SplitPayload(value, reinterpret_cast<const uint8_t*>(row.payload.data()), row.payload.size(), v),
                  row.fits)
            << hex(row.payload);
    }
    Bgapi::Values v;
    const std::string good = bytes({7, 0x17, 0, 2, 3, 'a', 'b', 'c'});
    ASSERT_TRUE(Bgapi::SplitPayload(value, reinterpret_cast<const uint8_t*>(good.data()), good.size(), v));
    EXPECT_EQ(v.integer[0], 7u);
    EXPECT_EQ(v.integer[1], 0x17u);
    EXPECT_EQ(v.integer[2], 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.array), v.arrayLength), "abc");
}

TEST(BgapiCodecTest, MessageTable) {
    // Responses and events are found by class and id within each class's count.
    struct Row {
        // The four bytes are type, length, class and id. The top bit of the first tells an event,
        // 0x80, from a response, 0x00, so the same class and id can name a different message in
        // each direction of the lookup.
        std::initializer_list<int> header;
        const char* name;  // null: none
    };
    const Row rows[] = {
        {{0x00, 3, 6, 3}, "gap connect_direct"},
        {{0x80, 16, 3, 0}, "connection status"},
        {{0x80, 3, 3, 4}, "connection disconnected"},
        {{0x80, 0, 5, 3}, "sm passkey_request"},
        {{0x80, 0, 9, 0}, "dfu boot"},
        {{0x00, 0, 9, 3}, "dfu flash_upload_finish"},
        {{0x00, 0, 9, 4}, nullptr},  // dfu has four responses
        {{0x80, 0, 8, 0}, nullptr},  // test has no events
        {{0x80, 0, 10, 0}, nullptr},
        {{0x00, 0, 7, 18}, "hardware analog_comparator_config_irq"},
    };
    for (const Row& row : rows) {
        const std::string header = bytes(row.header);
        const Bgapi::Message* m = Bgapi::FindReceived(reinterpret_cast<const uint8_t*>(header.data()));
        if (row.name == nullptr) {
            EXPECT_EQ(m, nullptr) << hex(header);
        } else {
            ASSERT_NE(m, nullptr) << row.name;
            EXPECT_STREQ(m->name, row.name);
        }
    }
    // The cmd_ constants are indexes into the table; this catches a constant that has slipped out
    // of step with its row.
    EXPECT_STREQ(Bgapi::apis[Bgapi::cmd_gap_set_scan_parameters].name, "gap set_scan_parameters");
    EXPECT_EQ(Bgapi::apis[Bgapi::cmd_gap_set_scan_parameters].id, 7);
}

TEST(BleStateTest, NamesAndAddresses) {
    // Neither the state names nor the address parsing needs a dongle line, so null will do here.
    TsiBluetoothLowEnergy transport("x", nullptr, {});
    EXPECT_STREQ(transport.GetStateName(State::idle), "idle");
    EXPECT_STREQ(transport.GetStateName(State::connection_ready), "connection_ready");
    EXPECT_STREQ(transport.GetStateName(State::state_fail), "state_fail");
    try {
        transport.GetStateName(static_cast<State>(17));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown state of BLE");
    }
    Device::bd_addr address{};
    // The address is stored in reverse of its printed order, last pair first, which is the order
    // the connect command sends it in.
    ASSERT_TRUE(TsiBluetoothLowEnergy::address_to_mac("00:11:22:33:44:55", address));
    EXPECT_EQ(address.addr[0], 0x55);
    EXPECT_EQ(address.addr[5], 0x00);
    EXPECT_FALSE(TsiBluetoothLowEnergy::address_to_mac("TSI Terminal", address));
    EXPECT_FALSE(TsiBluetoothLowEnergy::address_to_mac("00:11:22:33:44", address));
}

class BleTest : public ::testing::Test {
  protected:
    // Members are built in the order they are declared: e, dongle, line. The line needs both
    // others, as it takes the dongle's path and reports through e, so moving the declarations
    // would hand it objects not yet built.
    BleTest() : dongle(terminal()), line(Device::SerialConfig(dongle.path().c_str()), e) {}

    static BgapiDongle::Terminal terminal() {
        BgapiDongle::Terminal t;
        t.service = uuid(0xA0);
        t.request = uuid(0xB0);
        t.heartbeat = uuid(0xC0);
        t.response = uuid(0xD0);
        return t;
    }
    static Device::TsiBluetoothLowEnergyConfig config(const std::string& target) {
        Device::TsiBluetoothLowEnergyConfig c;
        c.target = target;
        c.tsi_service_uuid = uuid(0xA0);
        c.tsi_req_uuid = uuid(0xB0);
        c.tsi_hb_uuid = uuid(0xC0);
        c.tsi_resp_uuid = uuid(0xD0);
        return c;
    }
    // The device gets a plain pointer to the fixture's line, so it must not outlive the fixture;
    // as a local of the test body it is gone first.
    std::unique_ptr<Device::TsiBluetoothLowEnergy> device(const Device::TsiBluetoothLowEnergyConfig& c) {
        auto d = std::make_unique<Device::TsiBluetoothLowEnergy>(c, &line, e);
        EXPECT_TRUE(e == CorelinkErrorCode::Success) << e.message();
        return d;
    }
    std::unique_ptr<Device::TsiBluetoothLowEnergy> connected(const std::string& target = "00:11:22:33:44:55") {
        auto d = device(config(target));
        d->connect(10000, e);
        EXPECT_TRUE(e.isSucceeded()) << e.message();
        return d;
    }
    // The read fills the buffer while the string's arguments are evaluated, before the constructor
    // copies from it, and the number of bytes read becomes the length. The size must stay within
    // the 256 bytes of the buffer.
    std::string read(Corelink& d, unsigned long size = 64, long ms = 5000) {
        char buffer[256];
        return std::string(buffer, d.read(buffer, size, ms, e));
    }

    void SetUp() override { ASSERT_TRUE(dongle.ok()); }

    ErrorCode e;
    BgapiDongle dongle;
    Device::Serial line;  // the dongle's serial line, opened and closed by the device
};

// By name: reset, scan until the terminal is heard, then reset, connect, find the service and its
// characteristics, switch on notifications and indications: ready.
TEST_F(BleTest, ConnectsByNameThroughTheWholeSetUp) {
    auto d = device(config("TSI Terminal 7"));
    d->connect(10000, e);
    ASSERT_TRUE(e.isSucceeded()) << e.message();
    EXPECT_EQ(d->transport()->GetState(), State::connection_ready);

    // Commands are looked up by class and id, and at(0) throws, failing the test, if the command
    // was never sent. The scan values are 0x00C8 = 200 units of 0.625 ms, which gives the 125 ms.
    EXPECT_EQ(dongle.commands(6, 7).at(0).payload, bytes({0xC8, 0, 0xC8, 0, 1}));  // scan 125 ms, active
    EXPECT_EQ(dongle.commands(6, 2).at(0).payload, bytes({2}));                    // observation
    EXPECT_EQ(dongle.commands(6, 4).size(), 1u);                                   // scan ended
    EXPECT_EQ(dongle.commands(0, 0).size(), 2u);                                   // a reset before each part
    EXPECT_EQ(dongle.commands(5, 3).at(0).payload, bytes({1, 7, 4}));
    EXPECT_EQ(dongle.commands(5, 2).at(0).payload, bytes({0xFF}));
    EXPECT_EQ(dongle.commands(6, 3).at(0).payload,
              bytes({0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0, 6, 0, 6, 0, 100, 0, 0, 0}));
    // Handles 0x0001 to 0xFFFF cover the whole handle range, and the two-byte array 0x2800, low
    // byte first, is the GATT type for a primary service. The characteristics are then sought only
    // in 0x0010 to 0x001F.
    EXPECT_EQ(dongle.commands(4, 1).at(0).payload, bytes({0, 0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x28}));
    EXPECT_EQ(dongle.commands(4, 3).at(0).payload, bytes({0, 0x10, 0x00, 0x1F, 0x00}));
    const auto writes = dongle.commands(4, 5);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].payload, bytes({0, BgapiDongle::kHeartbeatConfig, 0, 2, 0x01, 0x00}));  // notifications
    EXPECT_EQ(writes[1].payload, bytes({0, BgapiDongle::kResponseConfig, 0, 2, 0x02, 0x00}));   // indications
    EXPECT_EQ(dongle.commands(4, 4).at(0).payload, bytes({0, 3, 0}));
}

TEST_F(BleTest, AnAddressTargetSkipsTheScan) {
    auto d = connected();
    EXPECT_TRUE(dongle.commands(6, 2).empty());
    EXPECT_EQ(dongle.commands(0, 0).size(), 1u);
    EXPECT_EQ(dongle.commands(6, 3).at(0).payload.substr(0, 6), bytes({0x55, 0x44, 0x33, 0x22, 0x11, 0x00}));
}

TEST_F(BleTest, ShortAndLongWrites) {
    auto d = connected();
    // The set-up itself sends two attribute writes under class 4, id 5; without clearing them the
    // count of one below would be three.
    dongle.clearCommands();
    EXPECT_EQ(d->write("0123456789", 10, 5000, e), 10u);
    EXPECT_TRUE(e.isSucceeded());
    const auto shortWrite = dongle.commands(4, 5);
    ASSERT_EQ(shortWrite.size(), 1u);
    EXPECT_EQ(shortWrite[0].payload, bytes({0, BgapiDongle::kRequest, 0, 10}) + "0123456789");

    const std::string request = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";  // 40 bytes
    EXPECT_EQ(d->write(request.data(), request.size(), 5000, e), 40u);
    // Each piece carries at most 18 bytes behind its 16-bit offset and length byte, so 40 bytes go
    // as 18 + 18 + 4 at offsets 0, 18 and 36.
    const auto pieces = dongle.commands(4, 9);
    ASSERT_EQ(pieces.size(), 3u);
    const int offsets[] = {0, 18, 36};
    const size_t lengths[] = {18, 18, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pieces[i].payload.substr(0, 6),
                  bytes({0, BgapiDongle::kRequest, 0, offsets[i], 0, static_cast<int>(lengths[i])}));
        EXPECT_EQ(pieces[i].payload.substr(6), request.substr(offsets[i], lengths[i]));
    }
    // The pieces are only queued at the terminal until this commit, after which it sees them as
    // one write of 40 bytes.
    EXPECT_EQ(dongle.commands(4, 10).at(0).payload, bytes({0, 1}));  // commit
    EXPECT_EQ(dongle.terminalWrites(), (std::vector<std::string>{"0123456789", request}));
}

TEST_F(BleTest, ReadsIndicationsAndHeartbeats) {
    auto d = connected();
    dongle.indicate("hello");
    EXPECT_EQ(read(*d), "hello");
    EXPECT_TRUE(e.isSucceeded());

    // A heartbeat notification replaces what came before it in the same read.
    dongle.readBlob("part");
    dongle.notifyHeartbeat("HB");
    EXPECT_EQ(read(*d), "HB");

    // What does not fit is lost.
    dongle.indicate("0123456789AB");
    EXPECT_EQ(read(*d, 5), "01234");
    // The seven bytes that did not fit, "56789AB", are not kept for the next read, which therefore
    // runs into its time-out.
    EXPECT_EQ(read(*d, 64, 200), "");
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout);

    // The link is still ready after a read that timed out.
    dongle.indicate("again");
    EXPECT_EQ(read(*d), "again");

    // The bytes-waiting query answers at once: nothing is kept.
    EXPECT_EQ(d->read(nullptr, 0, 0, e), 0u);
}

// A packet whose declared array length exceeds what arrived is dropped, not read past its end.
TEST_F(BleTest, LyingArrayLengthIsDropped) {
    auto d = connected();
    dongle.sendAttributeValue(BgapiDongle::kResponse, 2, "bad", 200);
    // A good packet follows the bad one at once: reading it shows that the dropped packet was
    // still taken off the line whole and the next header is found where it starts.
    dongle.indicate("good");
    EXPECT_EQ(read(*d), "good");
}

TEST_F(BleTest, DisconnectionEndsAReadAndTheNextWriteConnectsAgain) {
    TraceCapture trace;
    auto d = connected();
    dongle.disconnectTerminal();
    EXPECT_EQ(read(*d), "");
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);
    EXPECT_EQ(trace.starting("Debug -------------END-------------").size(), 1u);
    // A read on a lost link goes on failing and does not connect again; the write below does,
    // which accounts for the second connect_direct command.
    EXPECT_EQ(read(*d), "");
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);

    EXPECT_EQ(d->write("ping", 4, 5000, e), 4u) << e.message();
    EXPECT_EQ(dongle.commands(6, 3).size(), 2u);  // connected again
    EXPECT_EQ(dongle.terminalWrites().back(), "ping");
}

// Every wait ends within its time-out when the dongle says nothing.
TEST_F(BleTest, SilentDongleEndsWithinTheTimeOut) {
    dongle.setSilent(true);
    auto d = device(config("TSI Terminal 7"));
    d->connect(1200, e);
    EXPECT_FALSE(e.isSucceeded());
    EXPECT_EQ(e.message(), "BLE device TSI Terminal 7 not found.");

    dongle.setSilent(false);
    auto ready = connected();
    dongle.setSilent(true);
    EXPECT_EQ(read(*ready, 64, 300), "");
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
    EXPECT_EQ(ready->write("abc", 3, 300, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
    // Thirty bytes is too long for one short attribute write, so this takes the path of pieces and
    // commit, whose waits must end too.
    const std::string longer(30, 'z');
    EXPECT_EQ(ready->write(longer.data(), longer.size(), 300, e), 0u);
    EXPECT_FALSE(e.isSucceeded());
}

// A packet that comes byte by byte (here an attribute value of 2047 bytes, 40 s at this pace) gets
// a few seconds as a whole: the read ends with a time-out long before the last byte.
TEST_F(BleTest, TrickledPacketEndsTheRead) {
    auto d = connected();
    const std::string payload = std::string{0x00, 0x17, 0x00, 0x02, 0x7F} + std::string(2042, 'x');
    // A payload over 255 bytes puts the upper bits of its length in the first header byte: 0x87 is
    // the event bit 0x80 with 7, and 7 x 256 + 0xFF = 2047, the 5 + 2042 bytes of the payload.
    const std::string packet = std::string{char(0x87), char(0xFF), 0x04, 0x05} + payload;
    dongle.trickle(packet, 20);
    EXPECT_EQ(read(*d, 64, 300), "");
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
    // Fewer bytes sent than the packet holds shows that the read gave up on the packet part way,
    // and did not sit through it at 20 ms a byte.
    EXPECT_LT(dongle.trickled(), packet.size());
    dongle.stopTrickle();
}

TEST_F(BleTest, TerminalsThatCannotBeReached) {
    struct Row {
        const char* what;
        BgapiDongle::Advertising advertising;
        bool refuse;
        bool hideService;
    };
    const Row rows[] = {{"a shortened name only", BgapiDongle::Advertising::ShortenedNameOnly, false, false},
                        {"a name running past the data", BgapiDongle::Advertising::NameRunsPastTheData, false, false},
                        {"a refused connection", BgapiDongle::Advertising::CompleteName, true, false},
                        // The value read at the end of the set-up must not make it look complete.
                        {"no terminal service", BgapiDongle::Advertising::CompleteName, false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The dongle is shared by all rows, so each row sets all three switches, or one row's
        // setting would carry over into the next.
        dongle.advertise(row.advertising);
        dongle.refuseConnect(row.refuse);
        dongle.hideService(row.hideService);
        // A line of its own: an attempt cut short by its time-out may leave its line open.
        Device::Serial rowLine(Device::SerialConfig(dongle.path().c_str()), e);
        auto d = std::make_unique<Device::TsiBluetoothLowEnergy>(config("TSI Terminal 7"), &rowLine, e);
        d->connect(1500, e);
        EXPECT_FALSE(e.isSucceeded());
        EXPECT_EQ(e.message(), "BLE device TSI Terminal 7 not found.");
        EXPECT_NE(d->transport()->GetState(), State::connection_ready);
    }
}

// The passkey and the bytes of terminal texts never appear in a trace line: those packets show
// their header and length.
TEST_F(BleTest, NoPasskeyOrPayloadInTheTrace) {
    TraceCapture trace;
    dongle.requestPasskey(true);
    auto c = config("00:11:22:33:44:55");
    c.passkey = 123456;  // 0x0001E240
    auto d = device(c);
    d->connect(10000, e);
    ASSERT_TRUE(e.isSucceeded()) << e.message();
    ASSERT_TRUE(dongle.passkeyEntered().has_value());
    EXPECT_EQ(*dongle.passkeyEntered(), 123456u);

    const std::string card = "4111111111111111";
    EXPECT_EQ(d->write(card.data(), card.size(), 5000, e), card.size());
    dongle.indicate("TRACK2=4111111111111111");
    EXPECT_EQ(read(*d), "TRACK2=4111111111111111");

    const auto lines = trace.starting("Debug BLE message");
    ASSERT_FALSE(lines.empty());
    bool passkeyLine = false;
    for (const std::string& line : lines) {
        // These are the bytes of 0x0001E240 low byte first, as the passkey would go out. The line
        // wanted instead stops at the header and gives the length, 5 bytes, of which the passkey
        // takes four.
        EXPECT_EQ(line.find("40 e2 01 00"), std::string::npos) << line;
        EXPECT_EQ(line.find(hex("4111")), std::string::npos) << line;
        if (line.find("TX: 00 05 05 04 <5 bytes>") != std::string::npos) passkeyLine = true;
    }
    EXPECT_TRUE(passkeyLine);
    // Control messages are shown whole.
    EXPECT_FALSE(trace.starting("Debug BLE message TX: 00 0f 06 03 55 44 33 22 11 00").empty());
}

TEST_F(BleTest, PasskeyRequestWithoutAPasskeyIsNotAnswered) {
    TraceCapture trace;
    dongle.requestPasskey(true);
    // The helper expects success, so a passkey request that goes unanswered does not stop the
    // set-up with this dongle.
    auto d = connected();
    EXPECT_TRUE(dongle.commands(5, 4).empty());
    EXPECT_EQ(trace.starting("Warning BLE pairing asks for a passkey, and none is configured").size(), 1u);
}

TEST_F(BleTest, RecordsThatMakeNoDevice) {
    auto c = config("x");
    ErrorCode error;
    EXPECT_EQ(CorelinkFactory::GetDevice("BLE", c, error), nullptr);  // no dongle line
    EXPECT_TRUE(error == CorelinkErrorCode::BadParameter);
    for (auto missing : {&Device::TsiBluetoothLowEnergyConfig::tsi_service_uuid,
                         &Device::TsiBluetoothLowEnergyConfig::tsi_req_uuid,
                         &Device::TsiBluetoothLowEnergyConfig::tsi_hb_uuid,
                         &Device::TsiBluetoothLowEnergyConfig::tsi_resp_uuid}) {
        // A fresh copy each turn leaves just one identifier out, so each is shown to be required
        // by itself, and c stays complete for the passkey check below.
        auto without = c;
        (without.*missing).reset();
        EXPECT_EQ(CorelinkFactory::GetDevice("BLE", without, &line, error), nullptr);
        EXPECT_TRUE(error == CorelinkErrorCode::BadParameter);
        EXPECT_EQ(error.message(), "BLE needs the terminal's GATT service and characteristic identifiers");
        EXPECT_EQ(CorelinkFactory::GetDevice("TSI_BLE", without, &line, error), nullptr);
    }
    // A passkey has at most six digits, so this is the first value past the largest one, 999999.
    c.passkey = 1000000;
    EXPECT_EQ(CorelinkFactory::GetDevice("BLE", c, &line, error), nullptr);
    EXPECT_TRUE(error == CorelinkErrorCode::BadParameter);

    Device::TsiBluetoothLowEnergy d(config("x"), &line, error);
    char buffer[4];
    d.read(buffer, sizeof buffer, 100, error);
    EXPECT_TRUE(error == CorelinkErrorCode::NotConnected);  // not connected yet
    // A write brings back a link that was lost, but before the first connect it fails as a read
    // does.
    EXPECT_EQ(d.write("x", 1, 100, error), 0u);
    EXPECT_TRUE(error == CorelinkErrorCode::NotConnected);
}

// "TSI_BLE": the chunking wrapper with ETX over the device. A short request is one short write; a
// longer one reaches the device in 20-byte chunks, each a long write, and a shorter last chunk.
TEST_F(BleTest, ChunkedDeviceFromTheFactory) {
    ErrorCode error;
    std::unique_ptr<Corelink> d(CorelinkFactory::GetDevice("TSI_BLE", config("00:11:22:33:44:55"), &line, error));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(error.isSucceeded());
    d->connect(10000, error);
    ASSERT_TRUE(error.isSucceeded()) << error.message();

    error.assign(CorelinkErrorCode::Timeout);  // left from an earlier call: no matter
    EXPECT_EQ(d->write("0123456789", 10, 5000, error), 10u) << error.toString();
    const std::string request(45, 'r');
    error.assign(CorelinkErrorCode::Timeout);
    EXPECT_EQ(d->write(request.data(), request.size(), 5000, error), 45u);
    // The 45 bytes go as 20 + 20 + 5, and the last chunk gains the ETX, 0x03, making six. The
    // result stays 45, as the ETX is not the caller's, and the ten-byte request that needed no
    // chunks gets no ETX.
    EXPECT_EQ(dongle.terminalWrites(),
              (std::vector<std::string>{"0123456789", std::string(20, 'r'), std::string(20, 'r'),
                                        std::string(5, 'r') + "\x03"}));
    EXPECT_EQ(dongle.commands(4, 10).size(), 2u);  // the two 20-byte chunks
}

}  // namespace
