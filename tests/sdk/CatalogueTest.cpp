/*
 * Checks that the message and parameter numbers a client compiles in from the SDK header agree
 * with the name tables that the built library exports. Compile-time assertions pin known
 * enumerator values first. At run time the fixture opens the library with dlopen, looks up both
 * tables by symbol, and shares the pointers among its tests. The tests then compare those strings
 * with three separate sources: reference text files, the enumerator list expanded from the .def
 * file, and naming patterns written out here. Ids are array positions throughout, so an entry
 * inserted, dropped or moved in the middle shifts the later ones and fails several tests.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ZEM_SDK_Catalogue.h"

namespace {

// The header's enumerators, checked where the numbers are known independently of the list.
static_assert(std::is_same_v<std::underlying_type_t<MESSAGE_ID>, int>);
// GCC and Clang give an unscoped enum without negative values an unsigned type unless the header
// fixes one, so these two hold there only while the header names int.
static_assert(std::is_same_v<std::underlying_type_t<PARAMETER_ID>, int>);
// Up to 99 the id equals the number in the name. After that ids simply continue: 12 statuses from
// 100, 13 sub-messages from 112, 12 WIC messages from 125, and the rest from 137.
static_assert(M00_OFFLINE == 0 && M23_CARD_READ == 23 && M58_DISCOVER_DEVICES == 58 && M93_CHALLENGE == 93);
static_assert(M05_20_ASYNC_STATUS_SIGNATURE == 100 && M33_00_EMV_TRANSACTION_INITIATION == 112);
static_assert(MWIC_00_ACTIVATION == 125 && MWIC_99_ZEM_CANCEL_DEBIT_TRANSACTION == 136);
static_assert(FILE_WRITE == 137 && PRINT_FILE == 138 && SCREEN_DUMP == 139 && MOCK_ETALON_REQ_RES == 140);
static_assert(RAW_PINPAD_RESPONSE == 141);
// The spellings are part of what is checked: renaming an enumerator in the header, even by a
// letter, stops this file from compiling.
static_assert(P00_REQ_REASON_CODE == 0 && P23_RES_TRACK2 == 171 && P66_REQ_OWERWRITE == 358);
static_assert(P88_RES_PAN_LENGHT == 451 && PWIC_10_RES_PAN_LENGHT == 680 && P33_04_ZEM_STATUS == 606);
static_assert(P05_20_STATUS == 529 && P62_REQ_OS_FILE_NAME == 734 && P91_REQ_OS_FILE_NAME == 737);
static_assert(PSC_REQ_VARIANT == 738 && PSC_RES_E_DATA == 757 && MOCK_EXPECTED_REQUEST == 758);
static_assert(MOCK_EXPECTED_RESPONSE == 759 && RAW_REQUEST_DATA == 760 && RAW_PINPAD_RESPONSE_DATA == 761);
// sizeof sees only the array bounds that the header declares. What the library really holds is
// compared in the tests below.
static_assert(sizeof MESSAGE_NAME / sizeof MESSAGE_NAME[0] == 142);
static_assert(sizeof PARAMETER_NAME / sizeof PARAMETER_NAME[0] == 762);

// The pointers from dlsym carry no length, so these counts are the bound of every loop over the
// exported tables. They change together with the assertions above, the reference files and the
// ranges below.
constexpr int kMessageCount = 142;
constexpr int kParameterCount = 762;

// Every enumerator of the header with its spelling, as the list gives them.
const std::vector<std::pair<int, std::string>> kMessageEnumerators = {
#define ZEM_SDK_MESSAGE(id, name) {name, #name},
#include "ZEM_SDK_Catalogue.def"
};
// The .def file is expanded a second time, now for parameters alone. If the message macro were
// still in force here, the list would hold 904 entries instead of 762 and the size check in
// EnumeratorsAndNamesRoundTrip would fail.
const std::vector<std::pair<int, std::string>> kParameterEnumerators = {
#define ZEM_SDK_PARAMETER(id, name) {name, #name},
#include "ZEM_SDK_Catalogue.def"
};

// The reference tables: "id name" per line, kept apart from the library's list, in the source
// folder's tests/sdk/data (an optimised build maps __FILE__ to a path relative to the source folder).
std::vector<std::string> ReadReference(const char* file) {
    // ZEM_SDK_TEST_DATA is supplied by the build as the data folder.
    const auto path = std::filesystem::path(ZEM_SDK_TEST_DATA) / file;
    std::ifstream in(path);
    // ASSERT_TRUE needs a function returning void, so a file that can't be opened only records a
    // failure here. The empty result then fails the caller's size assertion.
    EXPECT_TRUE(in) << "cannot open " << path;
    std::vector<std::string> names;
    int id;
    std::string name;
    // Reading stops at the end of the file or at the first line that doesn't start with a number.
    // A list cut short that way is caught by the caller's size check.
    while (in >> id >> name) {
        // A wrong id is reported but the name is still stored by position, so the result is
        // indexed by line and not by the id read.
        EXPECT_EQ(id, static_cast<int>(names.size())) << file << ": ids must run from 0 without gaps";
        names.push_back(name);
    }
    return names;
}

// GoogleTest builds a new fixture object for each test, so the handle and tables are static and
// the library is loaded once for the whole suite.
class Catalogue : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // RTLD_NOW makes an unresolved function symbol fail here instead of at a later call.
        // RTLD_LOCAL keeps the library's symbols out of the global scope, and the lookups below go
        // through the handle.
        handle_ = dlopen(ZEM_SDK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        // On failure this returns at once, so both table pointers stay null.
        ASSERT_NE(handle_, nullptr) << dlerror();
        // dlsym returns the address of the array itself, which is the address of its first
        // element. Hence the cast to a pointer to the elements, with no further dereference.
        messageNames_ = static_cast<const char* const*>(dlsym(handle_, "MESSAGE_NAME"));
        parameterNames_ = static_cast<const char* const*>(dlsym(handle_, "PARAMETER_NAME"));
    }
    static void TearDownTestSuite() {
        // The handle is null when dlopen failed, and dlclose must not be given that.
        if (handle_) dlclose(handle_);
        handle_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test indexes a null table.
    void SetUp() override {
        ASSERT_NE(messageNames_, nullptr) << "MESSAGE_NAME is not exported";
        ASSERT_NE(parameterNames_, nullptr) << "PARAMETER_NAME is not exported";
    }

    // Returning std::string makes the comparisons go by text and not by pointer. There is no
    // bounds check: the id must be below the table's count and its entry not null.
    static std::string Message(int id) { return messageNames_[id]; }
    static std::string Parameter(int id) { return parameterNames_[id]; }

    static inline void* handle_ = nullptr;
    static inline const char* const* messageNames_ = nullptr;
    static inline const char* const* parameterNames_ = nullptr;
};

TEST_F(Catalogue, ExportedTablesMatchReference) {
    const auto messages = ReadReference("catalogue_messages.txt");
    const auto parameters = ReadReference("catalogue_parameters.txt");
    // Both sizes are asserted before the loops, which index the reference vectors without a check
    // of their own.
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kMessageCount));
    ASSERT_EQ(parameters.size(), static_cast<std::size_t>(kParameterCount));
    for (int id = 0; id < kMessageCount; ++id)
        EXPECT_EQ(Message(id), messages[id]) << "MESSAGE_NAME[" << id << "]";
    for (int id = 0; id < kParameterCount; ++id) {
        EXPECT_EQ(Parameter(id), parameters[id]) << "PARAMETER_NAME[" << id << "]";
    }
}

TEST_F(Catalogue, EdgeEntries) {
    // Besides the first and last entry of each table, this takes some from inside. The literal ids
    // and names depend on neither the .def list nor the reference files.
    EXPECT_EQ(Message(0), "M00_OFFLINE");
    EXPECT_EQ(Message(141), "RAW_PINPAD_RESPONSE");
    EXPECT_EQ(Message(136), "MWIC_99_ZEM_CANCEL_DEBIT_TRANSACTION");
    EXPECT_EQ(Parameter(0), "P00_REQ_REASON_CODE");
    EXPECT_EQ(Parameter(761), "RAW_PINPAD_RESPONSE_DATA");
    EXPECT_EQ(Parameter(606), "P33_04_ZEM_STATUS");
    // Here the index comes from the header at compile time and the text from the library at run
    // time, so the two must agree on the position.
    EXPECT_EQ(Parameter(P66_REQ_OWERWRITE), "P66_REQ_OWERWRITE");
    EXPECT_EQ(Parameter(P88_RES_PAN_LENGHT), "P88_RES_PAN_LENGHT");
    EXPECT_EQ(Parameter(PWIC_10_RES_PAN_LENGHT), "PWIC_10_RES_PAN_LENGHT");
}

// Each enumerator indexes its own name, and each name leads back to its enumerator.
TEST_F(Catalogue, EnumeratorsAndNamesRoundTrip) {
    // Bundles what differs between the two tables so that one loop body checks both. The
    // enumerator list is held by reference, which is fine because both lists have static storage.
    struct Table {
        const char* what;
        const std::vector<std::pair<int, std::string>>& enumerators;
        int count;
        const char* const* names;
    };
    for (const Table& t : {Table{"MESSAGE_ID", kMessageEnumerators, kMessageCount, messageNames_},
                           Table{"PARAMETER_ID", kParameterEnumerators, kParameterCount, parameterNames_}}) {
        ASSERT_EQ(t.enumerators.size(), static_cast<std::size_t>(t.count)) << t.what;
        std::map<std::string, int> idOfName;
        for (int id = 0; id < t.count; ++id) {
            // Must come before the map insertion, which builds a std::string from the pointer.
            ASSERT_NE(t.names[id], nullptr) << t.what << " " << id;
            // emplace reports false when the name is already a key, which means two ids share one
            // name.
            EXPECT_TRUE(idOfName.emplace(t.names[id], id).second)
                << t.what << ": " << t.names[id] << " repeated";
        }
        std::set<int> seen;
        for (const auto& [value, spelling] : t.enumerators) {
            // The range is asserted first because value indexes the exported table a few lines
            // down.
            ASSERT_GE(value, 0) << spelling;
            ASSERT_LT(value, t.count) << spelling;
            // The list has exactly count entries, all within range, so if none repeats, each id
            // has exactly one enumerator.
            EXPECT_TRUE(seen.insert(value).second) << t.what << ": value " << value << " repeated";
            EXPECT_EQ(t.names[value], spelling) << t.what << " " << value;
            // The way back: the spelling is looked up among the exported names and must give the
            // enumerator's own value.
            const auto back = idOfName.find(spelling);
            ASSERT_NE(back, idOfName.end()) << spelling;
            EXPECT_EQ(back->second, value) << spelling;
        }
    }
}

// The round trip finds repeats within one table only; this covers a name that occurs in both.
TEST_F(Catalogue, NoNameInBothTables) {
    std::set<std::string> messages;
    for (int id = 0; id < kMessageCount; ++id) messages.insert(Message(id));
    for (int id = 0; id < kParameterCount; ++id)
        EXPECT_EQ(messages.count(Parameter(id)), 0u) << Parameter(id);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    // compare clamps the length to what s has, so a string shorter than the prefix is unequal and
    // nothing throws.
    return s.compare(0, prefix.size(), prefix) == 0;
}
bool EndsWith(const std::string& s, const std::string& suffix) {
    // The size test must come first: without it the subtraction would wrap around for a short s,
    // and compare would throw for a position past the end.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// Pads to at least two digits, so 5 gives "05" as the names spell it.
std::string TwoDigits(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// The messages that have an asynchronous status sub-message of 05, in id order.
constexpr int kAsyncNumbers[] = {20, 21, 23, 24, 25, 27, 31, 35, 41, 70, 73, 87};

// How message names are built: "M", the number, "_" and the message for 0 to 99, with the unused
// numbers marked; the sub-messages of 05 and 33 and the WIC messages after them.
TEST_F(Catalogue, MessageNamesFollowTheirPattern) {
    const std::set<int> reserved = {2,  6,  38, 39, 42, 43, 44, 45, 46, 47, 48, 49,
                                    53, 54, 56, 57, 59, 68, 69, 71, 74, 75, 76, 78};
    const std::set<int> notInUse = {5, 33};
    for (int id = 0; id < 100; ++id) {
        const std::string name = Message(id);
        EXPECT_TRUE(StartsWith(name, "M" + TwoDigits(id) + "_")) << id << " " << name;
        // Comparing two booleans checks both directions: a listed number without the suffix fails,
        // and so does an unlisted number with it.
        EXPECT_EQ(EndsWith(name, "_RESERVED"), reserved.count(id) == 1) << id << " " << name;
        EXPECT_EQ(EndsWith(name, "_NOT_IN_USE"), notInUse.count(id) == 1) << id << " " << name;
    }
    // For i = 2 the number is 23, so id 102 must start with "M05_23_ASYNC_STATUS_".
    for (int i = 0; i < 12; ++i) {
        const std::string prefix = "M05_" + TwoDigits(kAsyncNumbers[i]) + "_ASYNC_STATUS_";
        EXPECT_TRUE(StartsWith(Message(100 + i), prefix)) << 100 + i << " " << Message(100 + i);
        // The status of a message carries that message's name: M05_23_... after M23_CARD_READ.
        const std::string own = Message(kAsyncNumbers[i]).substr(4);
        // substr(4) dropped "M23_" from the message's name. The status tail only has to be the
        // beginning of what is left, so it may be shorter than the full message name.
        EXPECT_TRUE(StartsWith(own, Message(100 + i).substr(prefix.size()))) << Message(100 + i);
    }
    // Sub-messages 0 to 12 are contiguous and take ids 112 to 124.
    for (int sub = 0; sub <= 12; ++sub) {
        EXPECT_TRUE(StartsWith(Message(112 + sub), "M33_" + TwoDigits(sub) + "_EMV_")) << Message(112 + sub);
    }
    // These numbers have gaps, so they are listed in id order, from 125 for 0 to 136 for 99.
    const int wicNumbers[] = {0, 10, 20, 30, 40, 50, 56, 60, 70, 80, 90, 99};
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(StartsWith(Message(125 + i), "MWIC_" + TwoDigits(wicNumbers[i]) + "_"))
            << Message(125 + i);
    }
}

// The parameter ids of each message, as ranges, and the order of their request and response
// fields. Kinds: REQ/INP are request fields, RES/OUT response fields.
enum class Order { RequestFirst, ResponseFirst, Any };
// Both ends are inclusive, so {97, 97} is a single id. The prefix is what every name in the range
// starts with, and what is cut off before the field's kind is read.
struct Range {
    int first;
    int last;
    const char* prefix;
    Order order;
};
// Shorthand that keeps the table below readable, as nearly all its rows use this order.
constexpr Order kReq = Order::RequestFirst;
// clang-format off
const Range kRanges[] = {
    {0, 1, "P00_", kReq}, {2, 5, "P01_", kReq}, {6, 7, "P03_", kReq}, {8, 13, "P04_", kReq},
    {14, 41, "P07_", kReq}, {42, 75, "P08_", kReq}, {76, 80, "P09_", kReq}, {81, 82, "P10_", kReq},
    {83, 87, "P11_", kReq}, {88, 93, "P12_", kReq}, {94, 96, "P13_", kReq}, {97, 97, "P14_", kReq},
    {98, 98, "P15_", kReq}, {99, 105, "P16_", kReq}, {106, 126, "P17_", kReq}, {127, 128, "P18_", kReq},
    {129, 147, "P19_", Order::ResponseFirst}, {148, 153, "P20_", kReq}, {154, 161, "P21_", kReq},
    {162, 163, "P22_", kReq}, {164, 174, "P23_", kReq}, {175, 184, "P24_", kReq}, {185, 190, "P25_", kReq},
    {191, 193, "P26_", kReq}, {194, 201, "P27_", kReq}, {202, 206, "P28_", kReq}, {207, 210, "P29_", kReq},
    {211, 211, "P30_", kReq}, {212, 218, "P31_", kReq}, {219, 222, "P32_", kReq}, {223, 224, "P34_", kReq},
    {225, 230, "P35_", kReq}, {231, 231, "P36_", kReq}, {232, 236, "P37_", kReq}, {237, 244, "P40_", kReq},
    {245, 261, "P41_", kReq}, {262, 289, "P50_", Order::ResponseFirst}, {290, 292, "P51_", kReq},
    {293, 296, "P52_", kReq}, {297, 311, "P55_", kReq}, {312, 315, "P58_", kReq}, {316, 320, "P60_", kReq},
    {321, 328, "P61_", kReq}, {329, 339, "P62_", kReq}, {340, 344, "P63_", kReq}, {345, 346, "P64_", kReq},
    {347, 355, "P65_", kReq}, {356, 359, "P66_", kReq}, {360, 366, "P67_", kReq}, {367, 370, "P70_", kReq},
    {371, 373, "P72_", kReq}, {374, 381, "P73_", kReq}, {382, 393, "P77_", kReq}, {394, 397, "P79_", kReq},
    {398, 405, "P80_", kReq}, {406, 412, "P81_", kReq}, {413, 415, "P82_", kReq}, {416, 421, "P83_", kReq},
    {422, 424, "P84_", kReq}, {425, 425, "P85_", kReq}, {426, 435, "P86_", Order::ResponseFirst},
    {436, 442, "P87_", kReq}, {443, 459, "P88_", kReq}, {460, 464, "P89_", kReq}, {465, 478, "P90_", kReq},
    {479, 481, "P91_", kReq}, {482, 485, "P92_", kReq}, {486, 490, "P93_", kReq}, {491, 507, "P94_", kReq},
    {508, 513, "P95_", kReq}, {514, 520, "P98_", kReq}, {521, 528, "P99_", kReq},
    {529, 540, "P05_", Order::Any},
    {541, 550, "P33_00_", kReq}, {551, 593, "P33_01_", kReq}, {594, 597, "P33_02_", kReq},
    {598, 601, "P33_03_", kReq}, {602, 608, "P33_04_", Order::Any}, {609, 612, "P33_05_", kReq},
    {613, 618, "P33_06_", kReq}, {619, 626, "P33_07_", Order::ResponseFirst}, {627, 635, "P33_08_", kReq},
    {636, 643, "P33_09_", kReq}, {644, 652, "P33_10_", kReq}, {653, 656, "P33_11_", kReq},
    {657, 665, "P33_12_", kReq},
    {666, 674, "PWIC_00_", kReq}, {675, 682, "PWIC_10_", kReq}, {683, 697, "PWIC_20_", kReq},
    {698, 707, "PWIC_30_", kReq}, {708, 713, "PWIC_40_", kReq}, {714, 719, "PWIC_50_", kReq},
    {720, 725, "PWIC_56_", kReq}, {726, 729, "PWIC_60_", kReq}, {730, 730, "PWIC_70_", kReq},
    {731, 732, "PWIC_90_", kReq}, {733, 733, "PWIC_99_", kReq},
    {734, 736, "P62_REQ_", kReq}, {737, 737, "P91_REQ_", kReq}, {738, 757, "PSC_", kReq},
};
// clang-format on

TEST_F(Catalogue, ParameterNamesSitInTheirMessageRanges) {
    int next = 0;
    for (const Range& r : kRanges) {
        // Each range must start right after the previous one: {0, 1} sets next to 2, where {2, 5}
        // begins. A gap or an overlap stops the test.
        ASSERT_EQ(r.first, next) << r.prefix << ": ranges must cover every id in order";
        next = r.last + 1;
        bool seenRequest = false;
        bool seenResponse = false;
        for (int id = r.first; id <= r.last; ++id) {
            const std::string name = Parameter(id);
            ASSERT_TRUE(StartsWith(name, r.prefix)) << id << " " << name << " not in " << r.prefix;
            const std::string field = name.substr(std::strlen(r.prefix));
            // A field of neither kind, such as a ZEM one, sets no flag and passes in any order.
            // The same goes for the P62_REQ_ and P91_REQ_ rows, whose prefix already takes the
            // REQ_ away.
            const bool request = StartsWith(field, "REQ_") || StartsWith(field, "INP_");
            const bool response = StartsWith(field, "RES_") || StartsWith(field, "OUT_");
            // With requests first, a request is wrong once any response has been seen in the
            // range; the next check is its mirror image. Order::Any skips both.
            if (r.order == Order::RequestFirst) {
                EXPECT_FALSE(request && seenResponse) << id << " " << name << ": request after response";
            }
            if (r.order == Order::ResponseFirst) {
                EXPECT_FALSE(response && seenRequest) << id << " " << name << ": response after request";
            }
            seenRequest |= request;
            seenResponse |= response;
        }
    }
    // The ranges end at 757. The last four parameters belong to no message prefix, so they are
    // compared by full name.
    EXPECT_EQ(next, 758);
    const char* const lastFour[] = {"MOCK_EXPECTED_REQUEST", "MOCK_EXPECTED_RESPONSE", "RAW_REQUEST_DATA",
                                    "RAW_PINPAD_RESPONSE_DATA"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Parameter(758 + i), lastFour[i]);
}

// Fields whose kind the pattern spells differently: the asynchronous statuses have none, 33.04
// carries ZEM for the fields the SDK sends itself, 98 INP and OUT.
TEST_F(Catalogue, SpecialFieldKinds) {
    // The statuses follow the same number list as messages 100 to 111, so parameter 531 is
    // "P05_23_STATUS".
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Parameter(529 + i), "P05_" + TwoDigits(kAsyncNumbers[i]) + "_STATUS");
    // The range table gives 33.04 no order, so its split is pinned here: 602 to 605 are responses
    // and 606 to 608 carry ZEM.
    for (int id = 602; id <= 605; ++id)
        EXPECT_TRUE(StartsWith(Parameter(id), "P33_04_RES_")) << Parameter(id);
    for (int id = 606; id <= 608; ++id)
        EXPECT_TRUE(StartsWith(Parameter(id), "P33_04_ZEM_")) << Parameter(id);
    // The range test treats INP like REQ and OUT like RES, so only these two loops insist on the
    // spelling used for 98.
    for (int id = 514; id <= 516; ++id) EXPECT_TRUE(StartsWith(Parameter(id), "P98_INP_")) << Parameter(id);
    for (int id = 517; id <= 520; ++id) EXPECT_TRUE(StartsWith(Parameter(id), "P98_OUT_")) << Parameter(id);
}

}  // namespace
