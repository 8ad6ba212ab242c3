#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "HostileFiles.h"
#include "ReceiverTestSupport.h"
#include "receiver/settings/AppConfig.h"
#include "receiver/settings/LaunchAtLogin.h"
#include "receiver/settings/PropertyList.h"
#include "receiver/settings/UserDefaults.h"

namespace {

using namespace receiver_test;
using Connection = AppConfig::DelterixConnection;

// A settings domain in a temporary folder, with the launch-at-login entry in the same folder.
class AppConfigTest : public testing::Test {
  protected:
    std::filesystem::path settingsFile() const { return folder / "VarnelReceiver.plist"; }
    LaunchAtLogin::Paths autostartPaths() const {
        return {folder / "autostart", {folder / "system"}, "/opt/receiver"};
    }

    // Writes `content` as the settings file and loads it: read, with the entry `key`, when `reason`
    // is null; else unreadable for that reason (the warning says it) and kept as ".corrupt". Either
    // way a Save writes a file that the next launch reads.
    void expectReadOrSetAside(const std::string& content, const char* reason, const std::string& key) {
        const bool readable = reason == nullptr;
        LogCapture log;
        const std::string corrupt = settingsFile().string() + ".corrupt";
        std::error_code ignored;
        std::filesystem::remove(corrupt, ignored);
        writeFile(settingsFile(), content);
        UserDefaults defaults(settingsFile());
        EXPECT_EQ(defaults.hasUserValue(key), readable);
        EXPECT_EQ(defaults.isUnreadable(), !readable);
        if (!readable) {
            EXPECT_TRUE(log->contains(LogLevel::Warning,
                                      "is unreadable (" + std::string(reason) + "): using the defaults"));
            EXPECT_EQ(readFile(corrupt), content);
        } else {
            EXPECT_FALSE(log->contains(LogLevel::Warning, "is unreadable"));
            EXPECT_FALSE(std::filesystem::exists(corrupt));
        }
        EXPECT_TRUE(AppConfig(defaults).apply(AppConfig::Changes().setWebSocketPort(9000)));
        UserDefaults reloaded(settingsFile());
        EXPECT_FALSE(reloaded.isUnreadable());
        EXPECT_EQ(reloaded.integerForKey(AppConfig::kWebSocketPort), 9000);
    }

    // A settings file holding `entries`: XML plist dictionary entries.
    void writeSettings(const std::string& entries) {
        writeFile(settingsFile(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" +
                                      entries + "</dict></plist>");
    }

    TempFolder folder;
};

// A binary property list of a dictionary of text entries.
std::string binaryRecord(const std::vector<std::pair<std::string, std::string>>& entries) {
    PlistPtr root(plist_new_dict());
    for (const auto& [key, value] : entries)
        plist_dict_set_item(root.get(), key.c_str(), plist_new_string(value.c_str()));
    return propertyListBinary(root.get());
}

std::string base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], table[n & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = uint8_t(bytes[i]) << 16;
        out += {table[n >> 18], table[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], '='};
    }
    return out;
}

// `levels` arrays in the XML form, each holding the next.
std::string nestedXmlArrays(size_t levels) {
    std::string text;
    text.reserve(levels * 15);
    for (size_t i = 0; i < levels; ++i) text += "<array>";
    for (size_t i = 0; i < levels; ++i) text += "</array>";
    return text;
}

// `value` in `size` bytes, big-endian, appended to `out`.
void putBigEndian(std::string& out, uint64_t value, size_t size) {
    for (size_t i = size; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The binary form of `objects` (each its marker and bytes, with references of `referenceSize`
// bytes), the first one the top: the magic, the objects, a table of their offsets (4 bytes each)
// and the trailer.
std::string binaryPropertyList(const std::vector<std::string>& objects, size_t referenceSize) {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const uint64_t table = out.size();
    for (const uint64_t offset : offsets) putBigEndian(out, offset, 4);
    out += std::string(6, '\0');
    out += '\x04';  // offset size
    out += static_cast<char>(referenceSize);
    putBigEndian(out, objects.size(), 8);
    putBigEndian(out, 0, 8);
    putBigEndian(out, table, 8);
    return out;
}

// A binary property list of `levels` arrays, each holding the next, the innermost empty. Written
// by hand: libplist's writer recurses once per level too.
std::string nestedBinaryArrays(size_t levels) {
    std::vector<std::string> objects;
    objects.reserve(levels + 1);
    for (size_t i = 0; i < levels; ++i) {
        std::string array = "\xA1";
        putBigEndian(array, i + 1, 3);
        objects.push_back(array);
    }
    objects.emplace_back("\xA0");
    return binaryPropertyList(objects, 3);
}

// A binary property list of a dictionary with the text entries `texts` (keys and values shorter
// than 15 bytes) and an entry `key` that holds `levels` arrays, each holding `references`
// references to one and the same next array, the innermost empty: a few hundred bytes that unfold
// into references^levels arrays.
std::string binaryDictionaryWithSharedArrays(const std::vector<std::pair<std::string, std::string>>& texts,
                                             const std::string& key, size_t levels, size_t references) {
    // Objects: the dictionary, its keys, its values but the last, then the arrays (the first one is
    // that last value).
    const size_t entries = texts.size() + 1;
    const size_t firstArray = 2 * entries;
    std::vector<std::string> objects;
    std::string dictionary(1, static_cast<char>(0xD0 | entries));
    for (size_t i = 0; i < entries; ++i) putBigEndian(dictionary, 1 + i, 2);
    for (size_t i = 0; i < entries; ++i) putBigEndian(dictionary, 1 + entries + i, 2);
    objects.push_back(dictionary);
    const auto text = [](const std::string& value) { return static_cast<char>(0x50 | value.size()) + value; };
    for (const auto& entry : texts) objects.push_back(text(entry.first));
    objects.push_back(text(key));
    for (const auto& entry : texts) objects.push_back(text(entry.second));
    for (size_t level = 0; level < levels; ++level) {
        const bool innermost = level + 1 == levels;
        std::string array(1, static_cast<char>(0xA0 | (innermost ? 0 : references)));
        if (!innermost)
            for (size_t i = 0; i < references; ++i) putBigEndian(array, firstArray + level + 1, 2);
        objects.push_back(array);
    }
    return binaryPropertyList(objects, 2);
}

// A binary property list of a dictionary whose entry `key` (shorter than 15 bytes) is an array of
// `count` references to one object, `leaf` (its marker and bytes): about one byte an entry.
std::string binaryDictionaryWithAWideArray(const std::string& key, const std::string& leaf, uint32_t count) {
    // Objects: the dictionary, its key, the array, the leaf.
    std::string array = "\xAF\x12";  // 15 or more entries: a 4-byte count follows
    putBigEndian(array, count, 4);
    array.append(count, '\x03');
    return binaryPropertyList(
        {std::string("\xD1\x01\x02", 3), static_cast<char>(0x50 | key.size()) + key, array, leaf}, 1);
}

// A text (marker 0x5_) or data (0x4_) object of the binary form: its marker, its length and its bytes.
std::string binaryTextObject(const std::string& bytes, bool data = false) {
    const int kind = data ? 0x40 : 0x50;
    std::string object;
    if (bytes.size() < 15) {
        object += static_cast<char>(kind | static_cast<int>(bytes.size()));
    } else {
        object += static_cast<char>(kind | 0x0F);
        const size_t lengthSize = bytes.size() < 0x100 ? 1 : bytes.size() < 0x10000 ? 2 : 4;
        object += static_cast<char>(0x10 | (lengthSize == 1 ? 0 : lengthSize == 2 ? 1 : 2));
        putBigEndian(object, bytes.size(), lengthSize);
    }
    return object + bytes;
}

// A UTF-16 text object of the binary form (marker 0x6_) of fewer than 15 units.
std::string binaryUtf16Object(const std::u16string& units) {
    std::string object(1, static_cast<char>(0x60 | units.size()));
    for (const char16_t unit : units) putBigEndian(object, unit, 2);
    return object;
}

// A binary property list of one dictionary of `entries`, each a key and a value object (their
// markers and bytes).
std::string binaryDictionary(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string dictionary(1, static_cast<char>(0xD0 | entries.size()));
    for (size_t i = 0; i < 2 * entries.size(); ++i) dictionary += static_cast<char>(1 + i);
    std::vector<std::string> objects{dictionary};
    for (const auto& entry : entries) objects.push_back(entry.first);
    for (const auto& entry : entries) objects.push_back(entry.second);
    return binaryPropertyList(objects, 1);
}

// A binary property list of a dictionary with the text entries `texts` (keys and values shorter
// than 15 bytes) and an entry `key` (shorter than 15 bytes) that is an array of `count` references
// to one object, `leaf` (its marker and bytes), with references of 2 bytes.
std::string binaryRecordWithARepeatedLeaf(const std::vector<std::pair<std::string, std::string>>& texts,
                                          const std::string& key, const std::string& leaf, uint32_t count) {
    // Objects: the dictionary, its keys, its values (the array last), the leaf.
    const size_t entries = texts.size() + 1;
    const size_t leafObject = 1 + 2 * entries;
    std::string dictionary(1, static_cast<char>(0xD0 | entries));
    for (size_t i = 0; i < 2 * entries; ++i) putBigEndian(dictionary, 1 + i, 2);
    std::vector<std::string> objects{dictionary};
    for (const auto& entry : texts) objects.push_back(binaryTextObject(entry.first));
    objects.push_back(binaryTextObject(key));
    for (const auto& entry : texts) objects.push_back(binaryTextObject(entry.second));
    std::string array = "\xAF\x12";
    putBigEndian(array, count, 4);
    for (uint32_t i = 0; i < count; ++i) putBigEndian(array, leafObject, 2);
    objects.push_back(array);
    objects.push_back(leaf);
    return binaryPropertyList(objects, 2);
}

// A settings dictionary whose entry "A" holds `levels` nested arrays, in libplist's binary form.
std::string binarySettingsWithNestedArrays(int levels) {
    PlistPtr root(plist_new_dict());
    plist_t inner = plist_new_array();
    plist_dict_set_item(root.get(), "A", inner);
    for (int i = 1; i < levels; ++i) {
        plist_t next = plist_new_array();
        plist_array_append_item(inner, next);
        inner = next;
    }
    plist_array_append_item(inner, plist_new_string("shared"));
    plist_dict_set_item(root.get(), "B", plist_new_string("shared"));
    return propertyListBinary(root.get());
}

std::string settingsDocument(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries +
           "</dict></plist>";
}

// `prefix`, then arrays opened and never closed, to `size` bytes in all.
std::string unclosedXmlArrays(const std::string& prefix, size_t size) {
    std::string text = prefix;
    text.reserve(size);
    while (text.size() + 7 <= size) text += "<array>";
    return text;
}

// A settings file of the largest size read, its arrays never closed.
std::string unclosedSettingsToTheCap() {
    return unclosedXmlArrays(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>A</key>", 1 << 20);
}

// Runs `action` on a thread whose stack holds `bytes`: a recursion once per level of a deep tree
// overflows it.
void runOnStackOf(size_t bytes, const std::function<void()>& action) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    const auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&action)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// ---- Defaults and first launch -------------------------------------------------------------------

TEST_F(AppConfigTest, FreshDomainReadsTheDefaultsAndTurnsLaunchAtLoginOnOnce) {
    {
        UserDefaults defaults(settingsFile());
        AppConfig config(defaults);
        LaunchAtLogin launch(defaults, autostartPaths());
        config.registerDefaults(launch);
        EXPECT_TRUE(config.isServiceEnabled());
        EXPECT_EQ(config.webSocketPort(), 7778);
        EXPECT_EQ(config.delterixConnection(), Connection::usb(""));
        EXPECT_FALSE(config.allowEMVFallback());
        EXPECT_FALSE(config.allowPINDebit());
        EXPECT_EQ(config.keyInZipCode(), 2);
        EXPECT_EQ(config.keyInCVV(), 2);
        EXPECT_EQ(config.allowedOrigins(), OriginsSetting::absent());
        EXPECT_TRUE(launch.isEnabled());
        EXPECT_FALSE(config.isFirstLaunch());
        // The registered defaults are not user values: the file holds only the marker.
        EXPECT_FALSE(defaults.hasUserValue(AppConfig::kWebSocketPort));
        // The user turns launch at login off.
        launch.setEnabled(false);
    }
    UserDefaults defaults(settingsFile());
    AppConfig config(defaults);
    LaunchAtLogin launch(defaults, autostartPaths());
    config.registerDefaults(launch);
    EXPECT_FALSE(launch.isEnabled());  // the second launch leaves it as the user set it
}

// The whole settings file the manual page shows, as man shows it: its lines between ".nf" and ".fi"
// from the one that starts "<?xml", with the roff escapes undone.
std::string settingsFileOfTheManualPage() {
    std::ifstream page(std::string(ZEM_SOURCE_DIR) + "/packaging/man/VarnelReceiver.1.in");
    std::string line, file;
    bool inBlock = false, found = false;
    while (std::getline(page, line)) {
        if (line == ".nf") {
            inBlock = true;
        } else if (line == ".fi") {
            inBlock = false;
            if (found) break;
        } else if (inBlock && (found || line.rfind("<?xml", 0) == 0)) {
            found = true;
            static constexpr std::pair<const char*, const char*> kEscapes[] = {
                {"\\-", "-"}, {"\\e", "\\"}, {"\\&", ""}};
            for (const auto& [escape, character] : kEscapes)
                for (size_t at = line.find(escape); at != std::string::npos;
                     at = line.find(escape, at + std::strlen(character)))
                    line.replace(at, std::strlen(escape), character);
            file += line + "\n";
        }
    }
    return file;
}

// Written as it stands, that file reads: the pages it lists may connect, and it counts as the
// settings of a receiver that started before, so the start at login is not turned on.
TEST_F(AppConfigTest, TheManualPagesWholeSettingsFileReadsAsWritten) {
    const std::string example = settingsFileOfTheManualPage();
    ASSERT_FALSE(example.empty()) << "the manual page shows no whole settings file";
    writeFile(settingsFile(), example);
    UserDefaults defaults(settingsFile());
    AppConfig config(defaults);
    LaunchAtLogin launch(defaults, autostartPaths());
    config.registerDefaults(launch);
    EXPECT_FALSE(defaults.isUnreadable());
    EXPECT_FALSE(std::filesystem::exists(folder / "VarnelReceiver.plist.corrupt"));
    EXPECT_EQ(config.allowedOrigins(), OriginsSetting::listed({"https://shop.example", "http://127.0.0.1:8080"}));
    EXPECT_FALSE(launch.isEnabled());
    EXPECT_EQ(config.webSocketPort(), 7778);
}

TEST_F(AppConfigTest, FirstLaunchMarkerIsOnDiskAtOnce) {
    // A child process consumes the marker and ends without any clean-up; the file must hold it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UserDefaults defaults(settingsFile());
        AppConfig config(defaults);
        _exit(config.isFirstLaunch() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    UserDefaults defaults(settingsFile());
    EXPECT_TRUE(defaults.boolForKey(AppConfig::kWasLaunchedBeforeKey));
    AppConfig config(defaults);
    EXPECT_FALSE(config.isFirstLaunch());
}

// ---- Typed reads ---------------------------------------------------------------------------------

struct TypedCase {
    const char* name;
    std::string entry;  // the stored XML value
    bool asBool;
    int64_t asInteger;
};

class TypedReads : public AppConfigTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(TypedReads, ReadAsThePlatformReads) {
    writeSettings("<key>K</key>" + GetParam().entry);
    UserDefaults defaults(settingsFile());
    EXPECT_EQ(defaults.boolForKey("K"), GetParam().asBool);
    EXPECT_EQ(defaults.integerForKey("K"), GetParam().asInteger);
}

INSTANTIATE_TEST_SUITE_P(
    StoredKinds, TypedReads,
    testing::Values(TypedCase{"True", "<true/>", true, 1}, TypedCase{"False", "<false/>", false, 0},
                    TypedCase{"Integer", "<integer>7779</integer>", true, 7779},
                    TypedCase{"Zero", "<integer>0</integer>", false, 0},
                    TypedCase{"Negative", "<integer>-1</integer>", true, -1},
                    TypedCase{"Real", "<real>2.75</real>", true, 2},
                    TypedCase{"NegativeReal", "<real>-2.75</real>", true, -2},
                    TypedCase{"TextYes", "<string>YES</string>", true, 0},
                    TypedCase{"TextTrue", "<string>true</string>", true, 0},
                    TypedCase{"TextNumber", "<string> 42abc</string>", true, 42},
                    TypedCase{"TextZero", "<string>0</string>", false, 0},
                    TypedCase{"TextWord", "<string>abc</string>", false, 0},
                    TypedCase{"TextHuge", "<string>99999999999999999999</string>", true, INT64_MAX},
                    TypedCase{"Data", "<data>AQI=</data>", false, 0},
                    TypedCase{"Array", "<array/>", false, 0}, TypedCase{"Dictionary", "<dict/>", false, 0}),
    [](const testing::TestParamInfo<TypedCase>& info) { return info.param.name; });

TEST_F(AppConfigTest, AbsentKeysReadFalseZeroAndNothing) {
    UserDefaults defaults(settingsFile());
    EXPECT_FALSE(defaults.boolForKey("missing"));
    EXPECT_EQ(defaults.integerForKey("missing"), 0);
    EXPECT_FALSE(defaults.stringForKey("missing"));
    EXPECT_FALSE(defaults.dataForKey("missing"));
    EXPECT_FALSE(defaults.stringArrayForKey("missing"));
}

TEST_F(AppConfigTest, UserValuesOverRegisteredDefaultsAndRemovalFallsBack) {
    UserDefaults defaults(settingsFile());
    defaults.registerDefaults({{"P", int64_t{7778}}});
    EXPECT_EQ(defaults.integerForKey("P"), 7778);
    defaults.setInteger("P", 9000);
    EXPECT_EQ(defaults.integerForKey("P"), 9000);
    defaults.removeObject("P");
    EXPECT_EQ(defaults.integerForKey("P"), 7778);
}

struct ClampCase {
    const char* stored;
    int expected;
};

class KeyInClamp : public AppConfigTest, public testing::WithParamInterface<ClampCase> {};

TEST_P(KeyInClamp, OutOfRangeReadsAsTwo) {
    writeSettings(std::string("<key>KeyInZipCode</key><integer>") + GetParam().stored +
                  "</integer><key>KeyInCVV</key><integer>" + GetParam().stored + "</integer>");
    UserDefaults defaults(settingsFile());
    AppConfig config(defaults);
    EXPECT_EQ(config.keyInZipCode(), GetParam().expected);
    EXPECT_EQ(config.keyInCVV(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, KeyInClamp,
                         testing::Values(ClampCase{"0", 0}, ClampCase{"1", 1}, ClampCase{"2", 2},
                                         ClampCase{"3", 2}, ClampCase{"7", 2}, ClampCase{"-1", 2},
                                         ClampCase{"-9223372036854775808", 2}));

// ---- The connection record -----------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    std::string storedEntry;  // XML of the stored DelterixConnection value
    Connection expected;
};

class ConnectionDecoding : public AppConfigTest, public testing::WithParamInterface<DecodeCase> {};

TEST_P(ConnectionDecoding, Reads) {
    writeSettings("<key>DelterixConnection</key>" + GetParam().storedEntry);
    UserDefaults defaults(settingsFile());
    AppConfig config(defaults);
    EXPECT_EQ(config.delterixConnection(), GetParam().expected);
}

std::string dataEntry(const std::string& bytes) {
    return "<data>" + base64(bytes) + "</data>";
}

INSTANTIATE_TEST_SUITE_P(
    StoredValues, ConnectionDecoding,
    testing::Values(
        DecodeCase{"Usb", dataEntry(binaryRecord({{"base", "usb"}, {"path", "/dev/ttyACM0"}})),
                   Connection::usb("/dev/ttyACM0")},
        DecodeCase{"TcpIP", dataEntry(binaryRecord({{"base", "tcpIP"}, {"ipAddress", "10.0.0.5"}})),
                   Connection::tcpIP("10.0.0.5")},
        DecodeCase{
            "UsbWithAnExtraAddress",
            dataEntry(binaryRecord({{"base", "usb"}, {"path", "/dev/ttyACM1"}, {"ipAddress", "1.2.3.4"}})),
            Connection::usb("/dev/ttyACM1")},
        DecodeCase{"TextInsteadOfData", "<string>/dev/ttyACM0</string>", Connection::usb("")},
        DecodeCase{"AnotherBase", dataEntry(binaryRecord({{"base", "serial"}, {"path", "/dev/ttyS0"}})),
                   Connection::usb("")},
        DecodeCase{"TcpIPWithoutAddress", dataEntry(binaryRecord({{"base", "tcpIP"}, {"path", "/dev/x"}})),
                   Connection::usb("")},
        DecodeCase{
            "PathNotAText",
            dataEntry(
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>base</key><string>usb</string>"
                "<key>path</key><integer>5</integer></dict></plist>"),
            Connection::usb("")},
        DecodeCase{
            "ArrayRoot",
            dataEntry(
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>usb</string></array></plist>"),
            Connection::usb("")},
        DecodeCase{"PathWithMarkup",
                   dataEntry(binaryRecord({{"base", "usb"}, {"path", "/dev/x</CONNECTTO><AMOUNT>1"}})),
                   Connection::usb("")},
        DecodeCase{"AddressWithAnAmpersand", dataEntry(binaryRecord({{"base", "tcpIP"}, {"ipAddress", "10.0.0.5&amp;"}})),
                   Connection::usb("")},
        DecodeCase{"AddressWithAGreaterThan", dataEntry(binaryRecord({{"base", "tcpIP"}, {"ipAddress", "10.0.0.5>"}})),
                   Connection::usb("")},
        DecodeCase{"PathWithANewline", dataEntry(binaryRecord({{"base", "usb"}, {"path", "/dev/ttyACM0\n"}})),
                   Connection::usb("")},
        DecodeCase{"AddressWithAnEtx", dataEntry(binaryRecord({{"base", "tcpIP"}, {"ipAddress", "10.0.0.5\x03"}})),
                   Connection::usb("")},
        DecodeCase{"PathWithADelete", dataEntry(binaryRecord({{"base", "usb"}, {"path", "/dev/tty\x7f"}})),
                   Connection::usb("")},
        DecodeCase{"Garbage", dataEntry("not a property list"), Connection::usb("")},
        DecodeCase{"TruncatedBinary",
                   dataEntry(binaryRecord({{"base", "usb"}, {"path", "/dev/ttyACM0"}}).substr(0, 20)),
                   Connection::usb("")},
        DecodeCase{"EmptyData", "<data></data>", Connection::usb("")},
        // libplist's assertion on a key holding U+0000 ended the process.
        DecodeCase{"KeyWithANul",
                   dataEntry(binaryDictionary({{binaryTextObject("base"), binaryTextObject("usb")},
                                               {binaryTextObject("path"), binaryTextObject("/dev/ttyACM0")},
                                               {binaryUtf16Object(std::u16string(u"x\0", 2)), binaryTextObject("y")}})),
                   Connection::usb("")},
        DecodeCase{
            "XmlRecordAccepted",
            dataEntry(
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>base</key><string>tcpIP</string>"
                "<key>ipAddress</key><string>192.168.1.9</string></dict></plist>"),
            Connection::tcpIP("192.168.1.9")}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST_F(AppConfigTest, ConnectionIsStoredAsABinaryRecordAndReadBackUnchanged) {
    {
        UserDefaults defaults(settingsFile());
        AppConfig config(defaults);
        config.setDelterixConnection(Connection::tcpIP(" 1.2.3.4"));
        const std::optional<std::string> stored = defaults.dataForKey(AppConfig::kDelterixConnection);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->substr(0, 8), "bplist00");
    }
    UserDefaults reloaded(settingsFile());
    EXPECT_EQ(AppConfig(reloaded).delterixConnection(), Connection::tcpIP(" 1.2.3.4"));
}

TEST_F(AppConfigTest, AConnectionThatCannotBeEncodedRemovesTheUserValue) {
    UserDefaults defaults(settingsFile());
    AppConfig config(defaults);
    LaunchAtLogin launch(defaults, autostartPaths());
    config.registerDefaults(launch);
    config.setDelterixConnection(Connection::usb("/dev/ttyACM0"));
    config.setDelterixConnection(Connection::usb(std::string("/dev/tty\0x", 10)));  // NUL: refused, not cut
    EXPECT_FALSE(defaults.hasUserValue(AppConfig::kDelterixConnection));
    EXPECT_EQ(config.delterixConnection(), Connection::usb(""));
}

TEST_F(AppConfigTest, OnlyAConnectionThatReadsBackAsItselfIsStored) {
    // libplist wrote "/dev/tty\xFF" as "/dev/tty", another device: what is stored must read back.
    const Connection refused[] = {
        Connection::usb("/dev/tty\xFF"),         Connection::tcpIP("10.0.0.1\xFF"),
        Connection::usb("/dev/ttyACM\xF0"),      Connection::usb("/dev/tty\xC3"),
        Connection::usb("/dev/tty\xED\xA0\x80"), Connection::usb("/dev/x</CONNECTTO><AMOUNT>1"),
        Connection::usb("/dev/ttyACM0\n"),
    };
    for (const Connection& connection : refused) {
        SCOPED_TRACE(connection.value);
        UserDefaults defaults(settingsFile());
        AppConfig config(defaults);
        config.setDelterixConnection(Connection::tcpIP("10.0.0.9"));
        EXPECT_TRUE(AppConfig::encodeConnection(connection).empty());
        config.setDelterixConnection(connection);
        EXPECT_FALSE(defaults.hasUserValue(AppConfig::kDelterixConnection));
        EXPECT_EQ(UserDefaults(settingsFile()).hasUserValue(AppConfig::kDelterixConnection), false);
    }
    // Texts beyond ASCII that are UTF-8 are kept as they are.
    for (const Connection& connection : {Connection::usb("/dev/tty\xC3\xA9"), Connection::usb("/dev/\xF0\x9F\x98\x80")}) {
        {
            UserDefaults defaults(settingsFile());
            AppConfig(defaults).setDelterixConnection(connection);
        }
        UserDefaults reloaded(settingsFile());
        EXPECT_EQ(AppConfig(reloaded).delterixConnection(), connection);
    }
}

TEST_F(AppConfigTest, AConnectionNestedTooDeeplyReadsAsUsbWithAnEmptyPath) {
    // libplist's binary reader recursed once per level and overflowed the stack.
    const std::string record = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>base</key>"
                               "<string>usb</string><key>path</key><string>/dev/ttyACM0</string><key>extra</key>";
    struct Case {
        const char* name;
        std::string bytes;
        Connection expected;
    };
    const Case cases[] = {
        {"60,000 arrays in an entry", record + nestedXmlArrays(60000) + "</dict></plist>",
         Connection::usb("")},
        {"250,000 binary arrays", nestedBinaryArrays(250000), Connection::usb("")},
        {"an entry at the limit", record + nestedXmlArrays(kMaxPropertyListNesting - 1) + "</dict></plist>",
         Connection::usb("/dev/ttyACM0")},
        {"an entry past the limit", record + nestedXmlArrays(kMaxPropertyListNesting) + "</dict></plist>",
         Connection::usb("")},
        // A few hundred bytes that libplist's binary reader unfolded into a tree of a million arrays
        // (2^30 at 31 levels: the memory ran out) for every request.
        {"one list shared at every level",
         binaryDictionaryWithSharedArrays({{"base", "usb"}, {"path", "/dev/ttyACM0"}}, "extra", 21, 2),
         Connection::usb("")},
        {"the same lists held once",
         binaryDictionaryWithSharedArrays({{"base", "usb"}, {"path", "/dev/ttyACM0"}}, "extra", 21, 1),
         Connection::usb("/dev/ttyACM0")},
        // A few kilobytes that libplist unfolded into megabytes of one text for every request.
        {"one long text referred to again and again",
         binaryRecordWithARepeatedLeaf({{"base", "usb"}, {"path", "/dev/ttyACM0"}}, "extra",
                                       binaryTextObject(std::string(2000, 'x')), 2000),
         Connection::usb("")},
        {"a short text referred to a few times",
         binaryRecordWithARepeatedLeaf({{"base", "usb"}, {"path", "/dev/ttyACM0"}}, "extra",
                                       binaryTextObject("x"), 20),
         Connection::usb("/dev/ttyACM0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file each time: one over the size cap would not read at the next case.
        std::filesystem::remove(settingsFile());
        UserDefaults defaults(settingsFile());
        AppConfig config(defaults);
        ASSERT_TRUE(defaults.setData(AppConfig::kDelterixConnection, c.bytes));
        EXPECT_EQ(config.delterixConnection(), c.expected);
        // The stored value is left as it is.
        EXPECT_TRUE(defaults.dataForKey(AppConfig::kDelterixConnection) == c.bytes);
    }
}

TEST_F(AppConfigTest, ASecondProgramReadsWhatIsWritten) {
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with plistlib is missing";
    {
        UserDefaults defaults(settingsFile());
        AppConfig config(defaults);
        config.setServiceEnabled(false);
        config.setWebSocketPort(8443);
        config.setDelterixConnection(Connection::tcpIP("10.1.2.3"));
        config.setKeyInCVV(1);
        config.setAllowedOrigins({"https://shop.example"});
    }
    const std::string script =
        "import plistlib,sys\n"
        "p=plistlib.load(open(sys.argv[1],'rb'))\n"
        "c=plistlib.loads(p['DelterixConnection'])\n"
        "print(p['IsServiceEnabledKey'],p['WebSocketPort'],p['KeyInCVV'],p['AllowedOrigins'],"
        "sorted(c.items()),sep='|')\n";
    writeFile(folder / "read.py", script);
    FILE* pipe =
        popen(("python3 " + (folder / "read.py").string() + " " + settingsFile().string()).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    ASSERT_TRUE(got);
    EXPECT_STREQ(line,
                 "False|8443|1|['https://shop.example']|[('base', 'tcpIP'), ('ipAddress', '10.1.2.3')]\n");

    // And the other way: a file written by the second program reads back.
    writeFile(folder / "write.py",
              "import plistlib,sys\n"
              "c=plistlib.dumps({'base':'usb','path':'/dev/ttyACM3'},fmt=plistlib.FMT_BINARY)\n"
              "plistlib.dump({'DelterixConnection':c,'KeyInZipCode':-5,'AllowPINDebit':True},"
              "open(sys.argv[1],'wb'))\n");
    ASSERT_EQ(
        std::system(("python3 " + (folder / "write.py").string() + " " + settingsFile().string()).c_str()),
        0);
    UserDefaults defaults(settingsFile());
    AppConfig config(defaults);
    EXPECT_EQ(config.delterixConnection(), Connection::usb("/dev/ttyACM3"));
    EXPECT_EQ(config.keyInZipCode(), 2);
    EXPECT_TRUE(config.allowPINDebit());
}

// ---- The file ------------------------------------------------------------------------------------

TEST_F(AppConfigTest, FileIsPrivateAndNoTemporaryFileStays) {
    UserDefaults defaults(settingsFile());
    defaults.setBool("A", true);
    struct stat info {};
    ASSERT_EQ(stat(settingsFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

struct CorruptCase {
    const char* name;
    std::string content;
};

class CorruptFile : public AppConfigTest, public testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptFile, GivesTheDefaultsAWarningAndAKeptCopy) {
    LogCapture log;
    writeFile(settingsFile(), GetParam().content);
    UserDefaults defaults(settingsFile());
    AppConfig config(defaults);
    LaunchAtLogin launch(defaults, autostartPaths());
    config.registerDefaults(launch);
    EXPECT_EQ(config.webSocketPort(), 7778);
    EXPECT_TRUE(config.isServiceEnabled());
    EXPECT_TRUE(log->contains(LogLevel::Warning, "is unreadable"));
    EXPECT_EQ(readFile(settingsFile().string() + ".corrupt"), GetParam().content);
    // Later writes make a sound file again.
    config.setWebSocketPort(9000);
    UserDefaults reloaded(settingsFile());
    EXPECT_EQ(reloaded.integerForKey(AppConfig::kWebSocketPort), 9000);
}

INSTANTIATE_TEST_SUITE_P(Contents, CorruptFile,
                         testing::Values(CorruptCase{"Garbage", "\x01\x02garbage"},
                                         CorruptCase{"TruncatedXml",
                                                     "<?xml version=\"1.0\"?><plist><dict><key>A"},
                                         CorruptCase{"ArrayRoot", "<plist version=\"1.0\"><array/></plist>"}),
                         [](const testing::TestParamInfo<CorruptCase>& info) { return info.param.name; });

TEST_F(AppConfigTest, ASettingsPathThatIsNoRegularFileIsNotReadAndLeftWhereItIs) {
    // A FIFO would block the launch, a device or a huge file never end: each gives the defaults.
    // What cannot be read as a file is not taken for a broken one: it stays where it is. A file
    // over the cap is, and is set aside.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        bool setAside;
    };
    const std::vector<Case> cases = {
        {"fifo", [](const std::filesystem::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, false},
        {"link to a fifo",
         [this](const std::filesystem::path& path) {
             ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
             std::filesystem::create_symlink(folder / "pipe", path);
         },
         false},
        {"link to a device",
         [](const std::filesystem::path& path) { std::filesystem::create_symlink("/dev/zero", path); },
         false},
        {"oversize file",
         [](const std::filesystem::path& path) { writeFile(path, std::string(2 << 20, ' ')); }, true},
    };
    const std::string corrupt = settingsFile().string() + ".corrupt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::error_code ignored;
        std::filesystem::remove_all(folder / "pipe", ignored);
        std::filesystem::remove(settingsFile(), ignored);
        std::filesystem::remove(corrupt, ignored);
        std::filesystem::create_directories(settingsFile().parent_path());
        c.make(settingsFile());
        const std::filesystem::file_type kind = std::filesystem::symlink_status(settingsFile()).type();
        UserDefaults defaults(settingsFile());
        EXPECT_EQ(defaults.integerForKey(AppConfig::kWebSocketPort), 0);
        EXPECT_TRUE(
            log->contains(LogLevel::Warning, "Settings file " + settingsFile().string() + " is unreadable"));
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(corrupt)), c.setAside);
        if (!c.setAside) {
            EXPECT_EQ(std::filesystem::symlink_status(settingsFile()).type(), kind);
            EXPECT_TRUE(log->contains(LogLevel::Warning, "using the defaults; the file is left where it is"));
        }
        // The merchant's Save makes a regular file of its own and keeps what stood there; a link's
        // target is left alone.
        EXPECT_TRUE(AppConfig(defaults).apply(AppConfig::Changes().setWebSocketPort(9000)));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(settingsFile())));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(corrupt)));
        EXPECT_EQ(UserDefaults(settingsFile()).integerForKey(AppConfig::kWebSocketPort), 9000);
        if (std::filesystem::exists(std::filesystem::symlink_status(folder / "pipe"))) {
            EXPECT_TRUE(std::filesystem::is_fifo(folder / "pipe"));
        }
    }
    // A link to a sound settings file is read like the file.
    std::error_code ignored;
    std::filesystem::remove(settingsFile(), ignored);
    writeFile(folder / "kept.plist", "<plist version=\"1.0\"><dict><key>WebSocketPort</key><integer>9100</integer></dict></plist>");
    std::filesystem::create_symlink(folder / "kept.plist", settingsFile());
    EXPECT_EQ(UserDefaults(settingsFile()).integerForKey(AppConfig::kWebSocketPort), 9100);
}

TEST_F(AppConfigTest, ASettingsFileNestedTooDeeplyIsSetAside) {
    // 60,000 nested arrays loaded, and the first write overflowed the stack in libplist's writer, at
    // every launch; 100,000 in the binary form overflowed it in the reader. That reader reads a list
    // anew at every reference to it: 197 bytes of one list shared at each of 31 levels unfolded into
    // 2^30 arrays, and the launch ran out of memory. Values shared as writers share them (equal
    // texts, numbers) stay within the bytes.
    const std::string manyReferencesToOneText = [] {
        PlistPtr root(plist_new_dict());
        plist_t array = plist_new_array();
        for (int i = 0; i < 1000; ++i) plist_array_append_item(array, plist_new_string("same"));
        plist_dict_set_item(root.get(), "A", array);
        return propertyListBinary(root.get());
    }();
    const char* const tooDeep = "nested deeper than 32 levels";
    const char* const unfolding = "unfolding into more values than it has bytes";
    // libplist copies a text or data value at every reference to it: 100 KB of one 20,000-byte text
    // referred to 20,000 times loaded at 397 MB. Texts and data count at every reference, up to 32
    // times the file's size.
    const char* const unfoldingBytes = "its texts and data unfolding into more than 32 times its size";
    const char* const tooManyContainers = "holding more than 1024 arrays and dictionaries";
    const auto emptyArrays = [](size_t count) {
        std::string arrays;
        for (size_t i = 0; i < count; ++i) arrays += "<array/>";
        return arrays;
    };
    const std::string longText(2000, 'x');
    // A 33-byte text referred to as often as fits within 32 times the file's size (each reference
    // adds a byte to the file and 33 to the texts; the key "A" is a text too), and once more.
    const std::string text33 = binaryTextObject(std::string(33, 'y'));
    const size_t fixedBytes = binaryDictionaryWithAWideArray("A", text33, 15).size() - 15;
    const auto atBound = static_cast<uint32_t>(32 * fixedBytes - 1);
    struct Case {
        const char* name;
        std::string content;
        const char* reason;  // why it is unreadable; null when it is read
    };
    const Case cases[] = {
        {"60,000 arrays", settingsDocument("<key>A</key>" + nestedXmlArrays(60000)), tooDeep},
        {"100,000 binary arrays", nestedBinaryArrays(100000), tooDeep},
        {"nested dictionaries", settingsDocument([] {
             std::string entry;
             for (int i = 0; i < 40; ++i) entry += "<key>A</key><dict>";
             for (int i = 0; i < 40; ++i) entry += "</dict>";
             return entry;
         }()),
         tooDeep},
        // The settings dictionary is the first level.
        {"at the limit", settingsDocument("<key>A</key>" + nestedXmlArrays(kMaxPropertyListNesting - 1)),
         nullptr},
        {"past the limit", settingsDocument("<key>A</key>" + nestedXmlArrays(kMaxPropertyListNesting)),
         tooDeep},
        {"binary at the limit", binarySettingsWithNestedArrays(kMaxPropertyListNesting - 1), nullptr},
        {"binary past the limit", binarySettingsWithNestedArrays(kMaxPropertyListNesting), tooDeep},
        {"one list shared at every level", binaryDictionaryWithSharedArrays({}, "A", 21, 2), unfolding},
        {"one list shared at a few levels", binaryDictionaryWithSharedArrays({}, "A", 4, 14), unfolding},
        {"the same lists held once", binaryDictionaryWithSharedArrays({}, "A", 21, 1), nullptr},
        {"one text a thousand times", manyReferencesToOneText, nullptr},
        {"one long text referred to again and again",
         binaryDictionaryWithAWideArray("A", binaryTextObject(longText), 2000), unfoldingBytes},
        {"one long data value referred to again and again",
         binaryDictionaryWithAWideArray("A", binaryTextObject(longText, true), 2000), unfoldingBytes},
        {"texts at 32 times the size", binaryDictionaryWithAWideArray("A", text33, atBound), nullptr},
        {"texts past 32 times the size", binaryDictionaryWithAWideArray("A", text33, atBound + 1),
         unfoldingBytes},
        // libplist would read it, fail at its end, and free what it read by recursing once per level.
        {"an unclosed document nested to the size cap", unclosedSettingsToTheCap(), tooDeep},
        // The settings dictionary, the entry's array and 1022 empty ones; then one more.
        {"1024 arrays and dictionaries", settingsDocument("<key>A</key><array>" + emptyArrays(1022) + "</array>"),
         nullptr},
        {"1025 arrays and dictionaries", settingsDocument("<key>A</key><array>" + emptyArrays(1023) + "</array>"),
         tooManyContainers},
        {"unclosed arrays behind a processing instruction that ends where it starts",
         unclosedXmlArrays("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key><?>", 100000),
         tooManyContainers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectReadOrSetAside(c.content, c.reason, "A");
    }
}

TEST_F(AppConfigTest, AKeyOrTextWithANulOrAKeyGivenTwiceMakesTheFileUnreadable) {
    // A 56-byte binary settings file whose key began with U+0000 passed the measures, and
    // libplist's assertion on that key (its length is not the length of its C string) ended the
    // receiver at every start. libplist cuts a one-byte text at its NUL instead, so two keys could
    // read as one; and a key given twice in the binary form was read, written twice into the XML
    // form, and that file refused at the next start.
    using namespace std::string_literals;
    const char* const nul = "holding a key or text with the character U+0000";
    const char* const twice =
        "holding keys that are not read: one without a value, one given twice, or entries after the end "
        "of its dictionary";
    const std::string value = binaryTextObject("x");
    struct Case {
        const char* name;
        std::string content;
        const char* reason;  // null: read, with the entry "\u20acA"
    };
    const Case cases[] = {
        {"a UTF-16 key that begins with U+0000", binaryDictionary({{binaryUtf16Object(u"\0A"s), value}}), nul},
        {"a UTF-16 key with U+0000 inside", binaryDictionary({{binaryUtf16Object(u"A\0B"s), value}}), nul},
        {"a UTF-16 text with U+0000",
         binaryDictionary({{binaryTextObject("A"), binaryUtf16Object(u"x\0"s)}}), nul},
        {"a one-byte key with a NUL",
         binaryDictionary({{binaryTextObject(std::string("A\0B", 3)), value}}), nul},
        {"a one-byte text with a NUL",
         binaryDictionary({{binaryTextObject("A"), binaryTextObject(std::string("x\0y", 3))}}), nul},
        {"the XML form with a NUL byte",
         settingsDocument("<key>A</key><string>x" + std::string(1, '\0') + "y</string>"), nul},
        {"a key given twice in the binary form",
         binaryDictionary({{binaryTextObject("A"), value}, {binaryTextObject("A"), binaryTextObject("y")}}),
         twice},
        {"a one-byte key and a UTF-16 key alike",
         binaryDictionary({{binaryTextObject("A"), value}, {binaryUtf16Object(u"A"), binaryTextObject("y")}}),
         twice},
        {"UTF-16 keys and texts without U+0000",
         binaryDictionary({{binaryUtf16Object(u"\u20acA"), binaryUtf16Object(u"\u00fc")}}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectReadOrSetAside(c.content, c.reason, "\u20acA");
    }
}

TEST(PropertyListMutationTest, WhatIsReadFromMutatedFilesIsWalkedWrittenAndReadAgain) {
    // Every tree read is walked as the receiver walks one (each key, each text) and written in
    // both forms, and what is written is read again: none of it may reach an assertion of
    // libplist's, which would end the process. The files are variations of settings files in both
    // forms, with UTF-16 keys and texts, numbers, data and nested lists; the mutations are seeded,
    // so every run tries the same files.
    PlistPtr settings(plist_new_dict());
    plist_dict_set_item(settings.get(), "IsServiceEnabledKey", plist_new_bool(1));
    plist_dict_set_item(settings.get(), "WebSocketPort", plist_new_uint(7778));
    plist_dict_set_item(settings.get(), "Real", plist_new_real(2.5));
    plist_dict_set_item(settings.get(), "\u043a\u043b\u044e\u0447", plist_new_string("\u20ac\u00fc"));
    plist_t origins = plist_new_array();
    plist_array_append_item(origins, plist_new_string("https://shop.example"));
    plist_t nested = plist_new_dict();
    plist_dict_set_item(nested, "\u00e9t\u00e9", plist_new_string("hiver"));
    plist_array_append_item(origins, nested);
    plist_dict_set_item(settings.get(), "AllowedOrigins", origins);
    const std::string record = binaryRecord({{"base", "usb"}, {"path", "/dev/ttyACM0"}});
    plist_dict_set_item(settings.get(), "DelterixConnection", plist_new_data(record.data(), record.size()));
    const std::vector<std::string> seeds = {propertyListBinary(settings.get()), propertyListXml(settings.get()),
                                            record};

    const auto walk = [](plist_t root) {
        std::vector<plist_t> pending{root};
        while (!pending.empty()) {
            plist_t node = pending.back();
            pending.pop_back();
            if (plist_get_node_type(node) == PLIST_DICT) {
                plist_dict_iter iterator = nullptr;
                plist_dict_new_iter(node, &iterator);
                for (;;) {
                    char* key = nullptr;
                    plist_t entry = nullptr;
                    plist_dict_next_item(node, iterator, &key, &entry);
                    if (key) plist_dict_get_item(node, key);
                    std::free(key);
                    if (!entry) break;
                    pending.push_back(entry);
                }
                std::free(iterator);
            } else if (plist_get_node_type(node) == PLIST_ARRAY) {
                for (plist_t item : plistArrayItems(node)) pending.push_back(item);
            } else if (plist_get_node_type(node) == PLIST_STRING) {
                char* text = nullptr;
                plist_get_string_val(node, &text);
                std::free(text);
            }
        }
    };
    std::mt19937 random(43);
    size_t read = 0;
    for (int round = 0; round < 30000; ++round) {
        std::string bytes = seeds[round % seeds.size()];
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0 && !bytes.empty(); --edits) {
            const size_t at = random() % bytes.size();
            switch (random() % 5) {
                case 0: bytes[at] = '\0'; break;
                case 1: bytes[at] = static_cast<char>(random()); break;
                case 2: bytes.insert(at, 1, static_cast<char>(random())); break;
                case 3: bytes.erase(at, 1); break;
                default: bytes.insert(at, bytes.substr(random() % bytes.size(), 1 + random() % 8)); break;
            }
        }
        PlistPtr root = parsePropertyList(bytes);
        if (!root) continue;
        ++read;
        walk(root.get());
        for (const std::string& written : {propertyListXml(root.get()), propertyListBinary(root.get())})
            if (PlistPtr again = parsePropertyList(written)) walk(again.get());
        AppConfig::decodeConnection(bytes);
    }
    EXPECT_GT(read, 1000u);  // the mutations reach the trees, not only the measures
}

TEST_F(AppConfigTest, AnUnclosedDeepDocumentIsMeasuredBeforeItIsRead) {
    // libplist freed what it had read of an unclosed document by recursing once per level: about
    // 7 MB of stack for a settings file at the size cap, and as much for a connection record of
    // that size. Both are read here on a thread with half a megabyte of stack.
    writeFile(settingsFile(), unclosedSettingsToTheCap());
    bool unreadable = false;
    runOnStackOf(512 * 1024, [&] { unreadable = UserDefaults(settingsFile()).isUnreadable(); });
    EXPECT_TRUE(unreadable);
    EXPECT_TRUE(std::filesystem::exists(settingsFile().string() + ".corrupt"));

    const std::string record = unclosedXmlArrays(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>base</key><string>usb</string>"
        "<key>path</key><string>/dev/ttyACM0</string><key>extra</key>",
        750000);
    std::optional<Connection> connection;
    runOnStackOf(512 * 1024, [&] { connection = AppConfig::decodeConnection(record); });
    EXPECT_EQ(connection, Connection::usb(""));

    // A measure that skips what a reader would not read as elements can be led past arrays that
    // libplist reads: a processing instruction that ends where it starts ("<?>"), a quote that
    // libplist takes for no quote.
    for (const char* const hiding : {"<?>", "<array x='>", "<array x=\"></array>\">"}) {
        SCOPED_TRACE(hiding);
        std::string hidden =
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key>" + std::string(hiding);
        if (std::string_view(hiding).find("</array>") != std::string_view::npos) {
            while (hidden.size() + std::strlen(hiding) <= 1 << 20) hidden += hiding;
        } else {
            hidden = unclosedXmlArrays(hidden, 1 << 20);
        }
        writeFile(settingsFile(), hidden);
        unreadable = false;
        runOnStackOf(512 * 1024, [&] { unreadable = UserDefaults(settingsFile()).isUnreadable(); });
        EXPECT_TRUE(unreadable);
        std::filesystem::remove(settingsFile().string() + ".corrupt");
    }
}

TEST_F(AppConfigTest, AWideBinaryListIsReadInOnePass) {
    // libplist finds an entry of a list read from the binary form by walking from the first one:
    // reading the half million entries of a 500 KB settings file one by one by index took five
    // minutes (a 1 MB file, over twenty), at every launch, with SIGTERM held back. The bound only
    // ends such a test.
    constexpr uint32_t kEntries = 500000;
    const std::string origin = "https://a.example";
    struct Case {
        const char* key;
        std::string leaf;
    };
    const Case cases[] = {
        {"A", "\x09"},  // true
        {AppConfig::kAllowedOrigins, "\x5F\x10" + std::string(1, static_cast<char>(origin.size())) + origin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        writeFile(settingsFile(), binaryDictionaryWithAWideArray(c.key, c.leaf, kEntries));
        OriginsSetting origins = OriginsSetting::absent();
        bool loaded = false;
        EXPECT_TRUE(zem_test_support::endsWithin(
            [&] {
                UserDefaults defaults(settingsFile());
                loaded = defaults.hasUserValue(c.key);
                origins = AppConfig(defaults).allowedOrigins();
            },
            folder.path(), std::chrono::seconds(180)));
        EXPECT_TRUE(loaded);
        if (c.key == std::string(AppConfig::kAllowedOrigins)) {
            ASSERT_EQ(origins.kind(), OriginsSetting::Kind::listed);
            EXPECT_EQ(origins.origins().size(), kEntries);
            EXPECT_EQ(origins.origins().back(), origin);
        }
    }
}

TEST_F(AppConfigTest, StaleTemporariesOfTheSettingsFileGoAtLoadAndNothingElse) {
    // Each kill during a write left "VarnelReceiver.plist.~saving~XXXXXX" behind. Any six letters or
    // digits after "VarnelReceiver.plist." were taken for one: the user's ".backup" and ".saved1" went.
    writeSettings("<key>WebSocketPort</key><integer>9100</integer>");
    const std::string base = settingsFile().string();
    const std::string ours = base + ".~saving~";
    std::vector<std::string> stale = {ours + "ab12CD", ours + "000000", ours + "zzZZzz"};
    {
        // The temporary of a write of ours has that form: one left by a kill is removed.
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, folder.path().c_str(), IN_CREATE), 0);
        EXPECT_TRUE(UserDefaults(settingsFile()).setBool("B", true));
        alignas(inotify_event) char buffer[4096];
        std::vector<std::string> created;
        for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len) created.emplace_back(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        close(watch);
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].rfind("VarnelReceiver.plist.~saving~", 0), 0u) << created[0];
        stale.push_back((folder / created[0]).string());
    }
    for (const std::string& path : stale) writeFile(path, "<plist version=\"1.0\"><dict/></plist>");
    writeFile(folder / "elsewhere", "kept");
    // Other names, and our name on what is no regular file of ours.
    std::vector<std::string> kept = {
        base + ".backup",       base + ".saved1",   base + ".ab12CD",
        ours + "ab12C",         ours + "ab12CD7",   ours + "ab-2CD",
        base + ".corrupt",      base + ".~saving~", folder / "Other.plist.~saving~ab12CD",
        base + "~saving~ab12CD"};
    for (const std::string& path : kept) writeFile(path, "kept");
    kept.push_back(ours + "LINK01");
    std::filesystem::create_symlink(folder / "elsewhere", kept.back());
    kept.push_back(ours + "DIR001");
    std::filesystem::create_directory(kept.back());
    kept.push_back(ours + "FIFO01");
    ASSERT_EQ(mkfifo(kept.back().c_str(), 0600), 0);
    if (geteuid() == 0) {  // another user's file, when this test may give one away
        kept.push_back(ours + "OTHER1");
        writeFile(kept.back(), "kept");
        ASSERT_EQ(chown(kept.back().c_str(), 65534, 65534), 0);
    }

    LogCapture log;
    UserDefaults defaults(settingsFile());
    EXPECT_EQ(defaults.integerForKey(AppConfig::kWebSocketPort), 9100);
    for (const std::string& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const std::string& path : kept) EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << path;
    EXPECT_EQ(readFile(folder / "elsewhere"), "kept");
    EXPECT_TRUE(log->contains(LogLevel::Info, "Removed 4 stale temporary settings files"));
}

TEST_F(AppConfigTest, ChangesAreStoredWithOneWriteOfTheFile) {
    // Save wrote the file once per setting: a kill between two writes left a mix of two Saves.
    UserDefaults defaults(settingsFile());
    AppConfig config(defaults);
    LaunchAtLogin launch(defaults, autostartPaths());
    config.registerDefaults(launch);
    RenameWatch watch(folder.path());
    EXPECT_TRUE(config.apply(AppConfig::Changes()
                                 .setServiceEnabled(false)
                                 .setWebSocketPort(9443)
                                 .setDelterixConnection(Connection::tcpIP("10.0.0.3"))
                                 .setAllowEMVFallback(true)
                                 .setAllowPINDebit(true)
                                 .setKeyInZipCode(0)
                                 .setKeyInCVV(1)));
    EXPECT_EQ(watch.renamesOnto("VarnelReceiver.plist"), 1u);
    UserDefaults reloaded(settingsFile());
    AppConfig stored(reloaded);
    EXPECT_FALSE(stored.isServiceEnabled());
    EXPECT_EQ(stored.webSocketPort(), 9443);
    EXPECT_EQ(stored.delterixConnection(), Connection::tcpIP("10.0.0.3"));
    EXPECT_TRUE(stored.allowEMVFallback());
    EXPECT_TRUE(stored.allowPINDebit());
    EXPECT_EQ(stored.keyInZipCode(), 0);
    EXPECT_EQ(stored.keyInCVV(), 1);
}

TEST_F(AppConfigTest, AFailedWriteIsLoggedAndTheValueStaysForThisProcess) {
    LogCapture log;
    writeFile(folder / "blocked", "a file where the folder should be");
    UserDefaults defaults(folder / "blocked" / "VarnelReceiver.plist");
    EXPECT_FALSE(defaults.setInteger("P", 5));
    EXPECT_EQ(defaults.integerForKey("P"), 5);
    EXPECT_TRUE(log->contains(LogLevel::Error, "Failed to write settings file"));
}

TEST_F(AppConfigTest, ConcurrentReadersSeeWholeValuesWhileAWriterWrites) {
    UserDefaults defaults(settingsFile());
    AppConfig config(defaults);
    LaunchAtLogin launch(defaults, autostartPaths());
    config.registerDefaults(launch);
    std::atomic<bool> writing{true};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r)
        readers.emplace_back([&] {
            while (writing) {
                const Connection connection = config.delterixConnection();
                if (connection != Connection::usb("") && connection != Connection::usb("/dev/ttyACM0") &&
                    connection != Connection::tcpIP("10.0.0.1"))
                    ++bad;
                const int64_t port = config.webSocketPort();
                if (port != 7778 && port != 9001 && port != 9002) ++bad;
                if (config.keyInZipCode() > 2) ++bad;
            }
        });
    for (int i = 0; i < 30; ++i) {
        config.setDelterixConnection(i % 2 ? Connection::usb("/dev/ttyACM0") : Connection::tcpIP("10.0.0.1"));
        config.setWebSocketPort(i % 2 ? 9001 : 9002);
        config.setKeyInZipCode(i % 3);
    }
    writing = false;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(bad.load(), 0);
    UserDefaults reloaded(settingsFile());
    EXPECT_EQ(reloaded.integerForKey(AppConfig::kWebSocketPort), 9001);
}

// ---- Allowed origins -----------------------------------------------------------------------------

TEST_F(AppConfigTest, AllowedOriginsOfAnotherKindReadAsNoList) {
    const struct {
        const char* entry;  // XML plist dictionary entry, or none
        OriginsSetting origins;
    } cases[] = {
        {"", OriginsSetting::absent()},
        // A list that is there, even an empty one, is no absent setting.
        {"<key>AllowedOrigins</key><array/>", OriginsSetting::listed({})},
        {"<key>AllowedOrigins</key><array><string>https://a.example</string><string>x</string></array>",
         OriginsSetting::listed({"https://a.example", "x"})},
        {"<key>AllowedOrigins</key><string>https://a.example</string>", OriginsSetting::notAList()},
        {"<key>AllowedOrigins</key><array><string>https://a.example</string><integer>1</integer></array>",
         OriginsSetting::notAList()},
        {"<key>AllowedOrigins</key><array><array><string>https://a.example</string></array></array>",
         OriginsSetting::notAList()},
        {"<key>AllowedOrigins</key><dict><key>a</key><string>https://a.example</string></dict>",
         OriginsSetting::notAList()},
        {"<key>AllowedOrigins</key><true/>", OriginsSetting::notAList()},
        // Keys in a comment or in a dictionary of another entry are not the setting, and the file
        // reads.
        {"<!-- <key>AllowedOrigins</key><array/> -->", OriginsSetting::absent()},
        {"<key>Shop</key><dict><key>AllowedOrigins</key><array/></dict>", OriginsSetting::absent()},
        {"<key>AllowedOrigins</key><array><string><![CDATA[https://a.example]]></string></array>",
         OriginsSetting::listed({"https://a.example"})},
        // A key that spells the setting another way meant to name the pages: none may connect.
        {"<key>allowedOrigins</key><array><string>https://a.example</string></array>",
         OriginsSetting::misspelled("allowedOrigins")},
        {"<key>AllowedOrigins </key><array><string>https://a.example</string></array>",
         OriginsSetting::misspelled("AllowedOrigins ")},
        {"<key>Allowed_Origins</key><array/>", OriginsSetting::misspelled("Allowed_Origins")},
        {"<key>ALLOWEDORIGINS</key><string>https://a.example</string>", OriginsSetting::misspelled("ALLOWEDORIGINS")},
        // The right key wins over a misspelled one beside it.
        {"<key>allowedorigins</key><array/><key>AllowedOrigins</key><array><string>https://a.example</string></array>",
         OriginsSetting::listed({"https://a.example"})},
        {"<key>AllowedOriginsOld</key><array/>", OriginsSetting::absent()},
    };
    for (const auto& c : cases) {
        writeSettings(c.entry);
        UserDefaults defaults(settingsFile());
        AppConfig config(defaults);
        EXPECT_EQ(config.allowedOrigins(), c.origins) << c.entry;
    }
}

// ---- Settings that cannot be read ----------------------------------------------------------------

// The merchant's settings: launched before, the service on port 9100, the terminal over TCP/IP,
// and the pages of one shop only.
std::string merchantSettings() {
    return settingsDocument(
        "<key>WasLaunchedBeforeKey</key><true/><key>WebSocketPort</key><integer>9100</integer>"
        "<key>AllowedOrigins</key><array><string>https://shop.example</string></array>"
        "<key>DelterixConnection</key>" +
        dataEntry(binaryRecord({{"base", "tcpIP"}, {"ipAddress", "10.0.0.5"}})));
}

// Settings loaded on a thread of their own that cannot read a file of mode 0, even as root;
// `dropped` tells whether that thread could be made so.
std::unique_ptr<UserDefaults> loadWithoutReadOverride(const std::filesystem::path& file, bool& dropped) {
    std::unique_ptr<UserDefaults> loaded;
    std::thread([&] {
        dropped = zem_test_support::dropFileReadOverride();
        loaded = std::make_unique<UserDefaults>(file);
    }).join();
    return loaded;
}

TEST_F(AppConfigTest, SettingsThatCannotBeReadRefuseEveryPageUntilTheMerchantSaves) {
    // A settings file listing AllowedOrigins that was truncated, a FIFO or of mode 0 gave the
    // defaults: every page could connect, the first-launch step turned launch at login on again,
    // and the file it wrote held no AllowedOrigins, so every page could connect from then on.
    const std::string settings = merchantSettings();
    const std::string allowedShop = "<key>AllowedOrigins</key><array><string>https://shop.example</string></array>";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        bool leftInPlace;  // else set aside as ".corrupt"
    };
    const Case cases[] = {
        {"truncated",
         [&](const std::filesystem::path& path) { writeFile(path, settings.substr(0, settings.size() / 2)); },
         false},
        // libplist reads each of these without an error and without the list: every page could
        // connect.
        {"the list's key without its value",
         [](const std::filesystem::path& path) {
             writeFile(path, settingsDocument("<key>WebSocketPort</key><integer>9100</integer>"
                                              "<key>AllowedOrigins</key>"));
         },
         false},
        {"the list after the end of the dictionary",
         [&](const std::filesystem::path& path) {
             writeFile(path, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>WebSocketPort</key>"
                             "<integer>9100</integer></dict>" + allowedShop + "</plist>");
         },
         false},
        {"the list in a second dictionary",
         [&](const std::filesystem::path& path) {
             writeFile(path, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>WebSocketPort</key>"
                             "<integer>9100</integer></dict><dict>" + allowedShop + "</dict></plist>");
         },
         false},
        {"the list after the end of the document",
         [&](const std::filesystem::path& path) { writeFile(path, settingsDocument("") + allowedShop); },
         false},
        {"the list given twice",
         [&](const std::filesystem::path& path) {
             writeFile(path, settingsDocument(allowedShop + "<key>AllowedOrigins</key><array/>"));
         },
         false},
        {"fifo", [](const std::filesystem::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, true},
        {"link to nothing",
         [](const std::filesystem::path& path) {
             std::filesystem::create_symlink(path.parent_path() / "unmounted" / "VarnelReceiver.plist", path);
         },
         true},
        // Last: a root that cannot give up its file-read capabilities skips it.
        {"mode 0",
         [&](const std::filesystem::path& path) {
             writeFile(path, settings);
             ASSERT_EQ(chmod(path.c_str(), 0), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder row;
        const std::filesystem::path file = row / "VarnelReceiver.plist";
        const std::string corrupt = file.string() + ".corrupt";
        const LaunchAtLogin::Paths autostart{row / "autostart", {row / "system"}, "/opt/receiver"};
        c.make(file);
        struct stat original {};
        ASSERT_EQ(lstat(file.c_str(), &original), 0);
        // Whether the merchant's file is where it was left and as it was.
        const auto isKeptAt = [&original](const std::string& path) {
            struct stat now {};
            return lstat(path.c_str(), &now) == 0 && now.st_ino == original.st_ino &&
                   now.st_mode == original.st_mode && now.st_size == original.st_size;
        };

        // Two starts: the second one finds what the first left.
        for (const char* start : {"first start", "restart"}) {
            SCOPED_TRACE(start);
            LogCapture log;
            bool dropped = false;
            std::unique_ptr<UserDefaults> defaults = loadWithoutReadOverride(file, dropped);
            if (c.name == std::string("mode 0") && !dropped)
                GTEST_SKIP()
                    << "a file of mode 0 stays readable here (root that cannot give up its file-read "
                       "capabilities)";
            AppConfig config(*defaults);
            LaunchAtLogin launchAtLogin(*defaults, autostart);
            launchAtLogin.migrateIfNeeded();
            config.registerDefaults(launchAtLogin);
            EXPECT_TRUE(defaults->isUnreadable());
            EXPECT_EQ(config.allowedOrigins(), OriginsSetting::unreadable(file.string()));
            EXPECT_TRUE(log->contains(LogLevel::Warning, "Settings file " + file.string()));
            // No first-launch step, and nothing written over the merchant's file.
            EXPECT_FALSE(launchAtLogin.isEnabled());
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(launchAtLogin.entryPath())));
            EXPECT_TRUE(isKeptAt(c.leftInPlace ? file.string() : corrupt));
            if (!c.leftInPlace) {
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
            }
        }

        // The merchant's Save writes the settings anew, and they read from then on. The ones that
        // were there are unknown, so the file lists no allowed page: still no page connects.
        {
            bool dropped = false;
            std::unique_ptr<UserDefaults> defaults = loadWithoutReadOverride(file, dropped);
            AppConfig config(*defaults);
            ASSERT_TRUE(config.apply(AppConfig::Changes().setWebSocketPort(9200).setDelterixConnection(
                Connection::tcpIP("10.0.0.7"))));
            EXPECT_FALSE(defaults->isUnreadable());
            EXPECT_EQ(config.allowedOrigins(), OriginsSetting::listed({}));
        }
        EXPECT_TRUE(isKeptAt(corrupt));  // what stood at the path, kept beside it
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        bool dropped = false;
        std::unique_ptr<UserDefaults> defaults = loadWithoutReadOverride(file, dropped);
        AppConfig config(*defaults);
        LaunchAtLogin launchAtLogin(*defaults, autostart);
        launchAtLogin.migrateIfNeeded();
        config.registerDefaults(launchAtLogin);
        EXPECT_FALSE(defaults->isUnreadable());
        EXPECT_EQ(config.webSocketPort(), 9200);
        EXPECT_EQ(config.delterixConnection(), Connection::tcpIP("10.0.0.7"));
        EXPECT_EQ(config.allowedOrigins(), OriginsSetting::listed({}));
        EXPECT_FALSE(launchAtLogin.isEnabled());  // still no first launch
    }
}

TEST_F(AppConfigTest, ASaveThatStoresAllowedOriginsKeepsThemOverUnreadableSettings) {
    // Only a list that the Save itself does not carry is written empty.
    writeFile(settingsFile(), merchantSettings().substr(0, 100));
    UserDefaults defaults(settingsFile());
    AppConfig config(defaults);
    ASSERT_TRUE(defaults.isUnreadable());
    config.setAllowedOrigins({"https://shop.example"});
    EXPECT_FALSE(defaults.isUnreadable());
    UserDefaults reloaded(settingsFile());
    AppConfig stored(reloaded);
    EXPECT_EQ(stored.allowedOrigins(), OriginsSetting::listed({"https://shop.example"}));
    EXPECT_TRUE(reloaded.boolForKey(AppConfig::kWasLaunchedBeforeKey));
}

TEST_F(AppConfigTest, AFileWrittenAfterTheSetAsideCopyReadsAgain) {
    // A copy set aside, then a mended file put in place before the next start: it is read.
    writeFile(settingsFile().string() + ".corrupt", "<plist><dict><key>A");
    writeSettings("<key>WebSocketPort</key><integer>9300</integer>");
    UserDefaults defaults(settingsFile());
    EXPECT_FALSE(defaults.isUnreadable());
    EXPECT_EQ(defaults.integerForKey(AppConfig::kWebSocketPort), 9300);
    EXPECT_EQ(AppConfig(defaults).allowedOrigins(), OriginsSetting::absent());
}

// ---- The port text -------------------------------------------------------------------------------

TEST(IsValidPortTest, AcceptsDecimalIntegersOfThePortRange) {
    for (const char* text : {"7778", "0", "65535", "+80", "-0", "007778", "0000000000000000000000007778"})
        EXPECT_TRUE(AppConfig::isValidPort(text)) << text;
    for (const char* text : {"65536", "-1", "", " 7778", "7778 ", "77a8", "+", "-", "++80",
                             "99999999999999999999", "0x50", "7778\n", "1e3"})
        EXPECT_FALSE(AppConfig::isValidPort(text)) << '"' << text << '"';
    EXPECT_FALSE(AppConfig::isValidPort(std::string("80\0", 3)));
}

}  // namespace
