// The link record a Java settings object turns into, per interface, against the C record.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "java/CommSettings.h"
#include "ZEM_SDK_Results.h"

namespace {

using zem_java::BuildCommSettings;
using zem_java::CommField;
using zem_java::CommSettingsSource;

// A settings object as a table: unset ints read 0, unset texts read null.
class FakeSettings : public CommSettingsSource {
  public:
    std::map<CommField, int> ints;
    // A missing key and a key holding nullopt both make String return Null; nullopt lets a test
    // blank one text of an otherwise full table.
    std::map<CommField, std::optional<std::string>> texts;
    std::map<CommField, int> reads;  // how often each field was read
    // String fails for this field whatever the table holds. While it is empty it equals no field,
    // so no read fails.
    std::optional<CommField> unreadable;

    // The read is counted before the lookup, so unset fields show up in the counts too.
    int Int(CommField field) override {
        ++reads[field];
        auto found = ints.find(field);
        return found != ints.end() ? found->second : 0;
    }
    // Writes out only when it returns Ok; on Failed and Null the caller's string keeps its old
    // content.
    Text String(CommField field, std::string& out) override {
        ++reads[field];
        if (field == unreadable) return Text::Failed;
        auto found = texts.find(field);
        if (found == texts.end() || !found->second) return Text::Null;
        out = *found->second;
        return Text::Ok;
    }
};

TAG_SETTINGS_COMMUNICATION Zeroed() {
    TAG_SETTINGS_COMMUNICATION record;
    // Clears the whole object, padding included, because SameRecord compares raw bytes.
    std::memset(&record, 0, sizeof record);
    return record;
}

// A byte comparison also covers the bytes behind a text's terminating zero and the fields of other
// interfaces, so a stray write anywhere in the record makes it fail.
bool SameRecord(const TAG_SETTINGS_COMMUNICATION& a, const TAG_SETTINGS_COMMUNICATION& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every int field set to a distinct value, every text to one that fits.
FakeSettings Everything(int interfaceId) {
    FakeSettings s;
    // Fields of all interfaces are filled whatever the id, so a value copied for the wrong
    // interface shows up in the record. Both USB ids are wider than 16 bits to make the narrowing
    // visible.
    s.ints = {{CommField::Interface_id, interfaceId},
              {CommField::BaudRate, 115200},
              {CommField::DataBits, 8},
              {CommField::Parity, 2},
              {CommField::StopBits, 1},
              {CommField::FlowControl, 3},
              {CommField::AutoDetect, 1},
              {CommField::USBVendorID, 0x12345},
              {CommField::USBDeviceID, 0xFFFF0042},
              {CommField::Socket_Descriptor, 17}};
    s.texts = {{CommField::IP_Address, "127.0.0.1"},
               {CommField::Port_Num, "12000"},
               {CommField::Com_Port, "/dev/ttyACM0"},
               {CommField::BT_Name, "terminal"}};
    return s;
}

TEST(CommSettingsTest, EachInterfaceCopiesOnlyItsOwnFields) {
    struct Case {
        int interfaceId;
        void (*expect)(TAG_SETTINGS_COMMUNICATION&);  // the fields of the interface, on a zeroed record
    };
    auto tcp = [](TAG_SETTINGS_COMMUNICATION& r) {
        r.Socket_Descriptor = 17;
        std::strcpy(r.IP_Address, "127.0.0.1");
        std::strcpy(r.Port_Num, "12000");
    };
    const Case cases[] = {
        {0, tcp},
        {5, tcp},
        {1,
         [](TAG_SETTINGS_COMMUNICATION& r) {
             std::strcpy(r.Com_Port, "/dev/ttyACM0");
             r.BaudRate = 115200;
             r.DataBits = 8;
             r.Parity = 2;
             r.StopBits = 1;
             r.FlowControl = 3;
             // The one AutoDetect source field lands here for interface 1 and in UsbAutoDetect for
             // interface 2.
             r.SerialAutoDetect = 1;
         }},
        {2,
         [](TAG_SETTINGS_COMMUNICATION& r) {
             r.UsbAutoDetect = 1;
             r.USBVendorID = 0x2345;  // the low 16 bits
             r.USBDeviceID = 0x0042;
         }},
        {3, [](TAG_SETTINGS_COMMUNICATION& r) { std::strcpy(r.BT_Name, "terminal"); }},
        {7, [](TAG_SETTINGS_COMMUNICATION&) {}},
    };
    for (const Case& c : cases) {
        FakeSettings s = Everything(c.interfaceId);
        TAG_SETTINGS_COMMUNICATION expected = Zeroed();
        expected.Interface_id = c.interfaceId;
        c.expect(expected);
        // Left uninitialised on purpose of the comparison below: it holds only if
        // BuildCommSettings sets every byte itself.
        TAG_SETTINGS_COMMUNICATION record;
        ASSERT_EQ(BuildCommSettings(s, record), RESULT_SUCCESS) << c.interfaceId;
        EXPECT_TRUE(SameRecord(record, expected)) << "interface " << c.interfaceId;
        if (c.interfaceId == 7) {
            // The map has one entry per field, so its size counts distinct fields, not reads.
            EXPECT_EQ(s.reads.size(), 1u) << "the mock link reads only the interface id";
        }
    }
}

TEST(CommSettingsTest, NullTextsStayEmptyExceptTheRequiredDevicePath) {
    FakeSettings tcp;
    // Only the id is set, so both texts come back as Null, which interface 0 accepts.
    tcp.ints[CommField::Interface_id] = 0;
    TAG_SETTINGS_COMMUNICATION record;
    ASSERT_EQ(BuildCommSettings(tcp, record), RESULT_SUCCESS);
    EXPECT_STREQ(record.IP_Address, "");
    EXPECT_STREQ(record.Port_Num, "");

    FakeSettings serial = Everything(1);
    // The same Null that interface 0 accepts is an error for the device path of interface 1.
    serial.texts[CommField::Com_Port] = std::nullopt;
    EXPECT_EQ(BuildCommSettings(serial, record), RESULT_ERROR_JVM);
    // This also fixes the order: Com_Port has to be read before BaudRate.
    EXPECT_EQ(serial.reads.count(CommField::BaudRate), 0u) << "nothing read after the failure";

    FakeSettings unreadable = Everything(0);
    // The address is still readable and only the port fails, yet the record must end up all zero,
    // with no address left in it.
    unreadable.unreadable = CommField::Port_Num;
    EXPECT_EQ(BuildCommSettings(unreadable, record), RESULT_ERROR_JVM);
    EXPECT_TRUE(SameRecord(record, Zeroed()));
}

TEST(CommSettingsTest, TextsMustFitTheirFieldsAndAreNeverCut) {
    struct Case {
        int interfaceId;
        CommField field;
        std::size_t room;  // bytes before the terminating zero
    };
    const Case cases[] = {{0, CommField::IP_Address, 15},
                          {5, CommField::Port_Num, 7},
                          {1, CommField::Com_Port, 39},
                          {3, CommField::BT_Name, 20}};
    for (const Case& c : cases) {
        FakeSettings fits = Everything(c.interfaceId);
        // Exactly fills the room: 15 characters for IP_Address, 16 bytes with the terminating
        // zero.
        fits.texts[c.field] = std::string(c.room, '7');
        TAG_SETTINGS_COMMUNICATION record;
        EXPECT_EQ(BuildCommSettings(fits, record), RESULT_SUCCESS) << static_cast<int>(c.field);

        FakeSettings tooLong = Everything(c.interfaceId);
        // One character more, 16 for IP_Address, must be refused. The record still holds the
        // result of the successful call, so the zero check shows that a failure clears it.
        tooLong.texts[c.field] = std::string(c.room + 1, '7');
        EXPECT_EQ(BuildCommSettings(tooLong, record), RESULT_ERROR_PARAMETER) << static_cast<int>(c.field);
        EXPECT_TRUE(SameRecord(record, Zeroed()));
    }
    // "192.168.100.1001" cut to its field would be another, valid, address.
    FakeSettings address = Everything(0);
    address.texts[CommField::IP_Address] = "192.168.100.1001";
    TAG_SETTINGS_COMMUNICATION record;
    EXPECT_EQ(BuildCommSettings(address, record), RESULT_ERROR_PARAMETER);
}

TEST(CommSettingsTest, UnmappedInterfacesAreRefused) {
    // 4 and 6 are gaps between the accepted ids 0 to 3, 5 and 7; 8 lies just past them, and the
    // last two try a negative and a very large id.
    for (int id : {4, 6, 8, -1, 1 << 30}) {
        FakeSettings s = Everything(id);
        TAG_SETTINGS_COMMUNICATION record;
        EXPECT_EQ(BuildCommSettings(s, record), RESULT_ERROR_UNSUPPORTED) << id;
        // A refused id also has to leave a fully zeroed record, although the caller passed it in
        // uninitialised.
        EXPECT_TRUE(SameRecord(record, Zeroed())) << id;
    }
}

}  // namespace
