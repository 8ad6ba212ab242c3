// clang-format off
#include "store/DataManager.h"  // first, to show the header stands on its own
// clang-format on

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/CLogTrace.h"
#include "ZEM_SDK_Attributes.h"
#include "ZEM_SDK_Results.h"

namespace {

using Values = std::vector<std::string>;

// Limit in bytes for the grouped values of all parameters together; the log text checked below
// shows it as 8192. A value in a parameter's slot does not count towards it.
constexpr int kGroupCap = DataManager::MAX_BUFFER_SIZE;

// The length goes along explicitly, so zero bytes inside a value and empty values reach the store
// unchanged.
int Set(DataManager& store, int id, const std::string& value) {
    return store.SetData(id, value.data(), static_cast<int>(value.size()));
}

int Add(DataManager& store, int id, const std::string& value) {
    return store.AddData(id, value.data(), static_cast<int>(value.size()));
}

// The tag id is unsigned here but int in the store's interface, so ids from 0x80000000 up travel
// as negative numbers.
int AddTag(DataManager& store, int msgId, unsigned tagId, const std::string& value, bool emv = false,
           DataManager::EftTagFormat format = DataManager::EFT_TAG_FORMAT_NOT_GIVEN) {
    return store.AddTagData(static_cast<MESSAGE_ID>(msgId), emv, format, static_cast<int>(tagId),
                            reinterpret_cast<const unsigned char*>(value.data()),
                            static_cast<int>(value.size()));
}

int TagLength(DataManager& store, int msgId) {
    return store.GetTagDataLength(static_cast<MESSAGE_ID>(msgId));
}

// A caller's buffer of exactly `room` bytes on the heap, so that a write past it is caught by ASan.
struct Buffer {
    // A room of 0 still allocates one byte while len stays 0, so the store gets a real pointer and
    // is told that nothing fits.
    explicit Buffer(int room) : bytes(new char[room > 0 ? room : 1]), len(room) {}
    // Valid only after a successful read: until then len is the room and the bytes are
    // uninitialised.
    std::string Text() const { return std::string(bytes.get(), static_cast<size_t>(len)); }
    std::unique_ptr<char[]> bytes;
    // Works in both directions: the room offered before a read, the length of the value after it.
    int len;
};

// Reads every value of a parameter the way callers do: length, then a buffer of that size, until the
// length query answers -152. Checks that each read returns what the length promised.
Values Drain(DataManager& store, int id) {
    Values values;
    // Each read removes a value, so the length is asked again for the one that moves up. The loop
    // ends on the error code and not on 0, because 0 is the length of a stored empty value.
    for (int length = store.GetDataLength(id); length != RESULT_ERROR_PARAMETER;
         length = store.GetDataLength(id)) {
        Buffer buf(length);
        EXPECT_EQ(store.GetData(id, buf.bytes.get(), &buf.len), RESULT_SUCCESS) << "id " << id;
        EXPECT_EQ(buf.len, length) << "id " << id;
        values.push_back(buf.Text());
        if (values.size() > 10000) break;  // a store that never empties must not hang the test
    }
    return values;
}

// Outcome of one tag read. On success result is the tag id, otherwise an error code.
struct TakenTag {
    int result;
    bool emv;
    DataManager::EftTagFormat format;
    std::string value;
};

TakenTag TakeTag(DataManager& store, int msgId, int room = 256) {
    Buffer buf(room);
    // The format starts as ASCII, so a tag expected to come back as NOT_GIVEN matches only if the
    // store really wrote the field.
    TakenTag tag{0, false, DataManager::EFT_TAG_FORMAT_ASCII, {}};
    tag.result = store.GetTagData(static_cast<MESSAGE_ID>(msgId), &tag.emv, &tag.format,
                                  reinterpret_cast<unsigned char*>(buf.bytes.get()), &buf.len);
    // A refused read leaves the buffer uninitialised, so value stays empty then. The test names
    // the two error codes instead of checking the sign, because a valid tag id can be negative.
    if (tag.result != RESULT_ERROR_PARAMETER && tag.result != RESULT_ERROR_PARAMETER_LEN)
        tag.value = buf.Text();
    return tag;
}

// Takes tags until the length query stops being positive, which is enough because the store
// refuses tags of length 0. Each tag must fit the default room of 256 bytes: a larger one would be
// refused, stay first in the list and fill the result with error codes. Taking tags also clears a
// paired EMV parameter.
std::vector<int> DrainTagIds(DataManager& store, int msgId) {
    std::vector<int> ids;
    while (TagLength(store, msgId) > 0 && ids.size() < 10000) ids.push_back(TakeTag(store, msgId).result);
    return ids;
}

// Captures the store's log lines while alive.
class LogCapture {
  public:
    // Both the callback and the line list are shared by the whole process, so only one capture may
    // be alive at a time. A second one would empty the first one's lines, and its end would
    // disconnect the first.
    LogCapture() {
        Lines().clear();
        CLogTrace::SetCallBack(&LogCapture::Sink);
    }
    ~LogCapture() { CLogTrace::SetCallBack(nullptr); }

    static std::vector<std::string> Snapshot() {
        // The copy is made under the lock, so the caller can search it while other threads go on
        // logging.
        std::lock_guard<std::mutex> lock(Mutex());
        return Lines();
    }

  private:
    static void Sink(const char* line) {
        std::lock_guard<std::mutex> lock(Mutex());
        // Copies the text into a string, so the pointer need not stay valid after the call.
        Lines().emplace_back(line);
    }
    static std::mutex& Mutex() {
        // Created on first use and never deleted, so a log call made late in process shutdown
        // still finds a live mutex. The line list follows the same rule.
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static std::vector<std::string>& Lines() {
        static auto* lines = new std::vector<std::string>;
        return *lines;
    }
};

// ---- Single values ----

struct StoredValue {
    // Becomes part of the generated test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    std::string value;
};

// Makes GoogleTest show the case name on failure instead of the value, which may be thousands of
// bytes long or contain zeros.
void PrintTo(const StoredValue& c, std::ostream* os) {
    *os << c.name;
}

class DataManagerValueTest : public ::testing::TestWithParam<std::tuple<int, StoredValue>> {};

TEST_P(DataManagerValueTest, SetThenGetReturnsACopyAndConsumesIt) {
    const auto& [id, stored] = GetParam();
    DataManager store(1);
    std::string source = stored.value;
    ASSERT_EQ(Set(store, id, source), RESULT_SUCCESS);
    source.assign(source.size(), '#');  // the store keeps its own copy

    // Asking for the length takes nothing: the drain on the next line still finds the value.
    EXPECT_EQ(store.GetDataLength(id), static_cast<int>(stored.value.size()));
    EXPECT_EQ(Drain(store, id), Values{stored.value});
    // With 16 bytes of room the refusal cannot be about size, so it reports that the value is
    // gone.
    Buffer buf(16);
    EXPECT_EQ(store.GetData(id, buf.bytes.get(), &buf.len), RESULT_ERROR_PARAMETER);
}

// Four ids times six values give 24 tests. Ids 0 and 762 are the ends of the accepted range; -1
// and 763 are refused further down. EmbeddedZeros passes its length of 6 because a string built
// from the literal alone would end at the first zero byte. PastGroupCap stores 24576 bytes, three
// times the cap, which works because a lone value sits in the slot.
INSTANTIATE_TEST_SUITE_P(
    Values, DataManagerValueTest,
    ::testing::Combine(::testing::Values(0, P23_RES_TRACK2, RAW_PINPAD_RESPONSE_DATA, 762),
                       ::testing::Values(StoredValue{"Empty", ""}, StoredValue{"OneByte", "A"},
                                         StoredValue{"Text", "4761739001010119"},
                                         StoredValue{"EmbeddedZeros", std::string("\0a\0\0b\0", 6)},
                                         StoredValue{"AtGroupCap", std::string(kGroupCap, 'x')},
                                         StoredValue{"PastGroupCap", std::string(3 * kGroupCap, 'y')})),
    [](const auto& info) {
        return std::string(std::get<1>(info.param).name) + "_Id" + std::to_string(std::get<0>(info.param));
    });

// ---- Grouped values: oldest first ----

struct GroupCase {
    const char* name;
    // Fills the store. It is a function, so each case can mix sets, adds and reads in its own
    // order.
    std::function<void(DataManager&)> write;
    std::map<int, Values> expected;  // every value of each id, in reading order
};

void PrintTo(const GroupCase& c, std::ostream* os) {
    *os << c.name;
}

// A parameter has one slot plus a queue of grouped values behind it. The first value added to an
// empty parameter takes the slot and later ones are grouped; a read takes the slot value first,
// then the oldest grouped one.
class DataManagerGroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(DataManagerGroupTest, ReadsValuesInTheOrderTheyWereAdded) {
    const GroupCase& c = GetParam();
    DataManager store(1);
    c.write(store);
    for (const auto& [id, values] : c.expected) EXPECT_EQ(Drain(store, id), values) << "id " << id;
}

INSTANTIATE_TEST_SUITE_P(Cases, DataManagerGroupTest,
                         ::testing::Values(GroupCase{"AddThree",
                                                     [](DataManager& s) {
                                                         // A goes into the slot; B and C are grouped behind
                                                         // it.
                                                         Add(s, 5, "A");
                                                         Add(s, 5, "B");
                                                         Add(s, 5, "C");
                                                     },
                                                     {{5, {"A", "B", "C"}}}},
                                           GroupCase{"AddAfterSet",
                                                     [](DataManager& s) {
                                                         Set(s, 5, "X");
                                                         // The slot is already taken by the set value, so B
                                                         // is grouped and read second.
                                                         Add(s, 5, "B");
                                                     },
                                                     {{5, {"X", "B"}}}},
                                           // A value set over another, shorter, longer or
                                           // empty, reads back as exactly itself.
                                           GroupCase{"SetOverSetValues",
                                                     [](DataManager& s) {
                                                         // Sixteen bytes are replaced by two, so a length or
                                                         // tail left over from the old value would show in
                                                         // the result.
                                                         Set(s, 5, "4761739001010119");
                                                         Set(s, 5, "12");
                                                         Set(s, 6, "ab");
                                                         Set(s, 6, "abcdefgh");
                                                         Set(s, 7, "abc");
                                                         // Leaves a value of length 0, not an absent one: the
                                                         // drain must return one empty string.
                                                         Set(s, 7, "");
                                                     },
                                                     {{5, {"12"}}, {6, {"abcdefgh"}}, {7, {""}}}},
                                           GroupCase{"SetReplacesEveryValue",
                                                     [](DataManager& s) {
                                                         Add(s, 5, "A");
                                                         Add(s, 5, "B");
                                                         Add(s, 5, "C");
                                                         // Set removes the grouped B and C as well as the
                                                         // slot value A, so Z is the only value left.
                                                         Set(s, 5, "Z");
                                                     },
                                                     {{5, {"Z"}}}},
                                           GroupCase{"AddAfterSlotWasReadQueuesBehindGroup",
                                                     [](DataManager& s) {
                                                         Add(s, 5, "A");
                                                         Add(s, 5, "B");
                                                         // Takes A from the slot; B stays grouped.
                                                         char buf[4];
                                                         // Room on entry; the read overwrites it with the
                                                         // length 1.
                                                         int len = sizeof buf;
                                                         s.GetData(5, buf, &len);
                                                         // The slot is empty now while B still waits. If C
                                                         // simply took the free slot it would be read before
                                                         // B, so an add must also look at the group.
                                                         Add(s, 5, "C");
                                                     },
                                                     {{5, {"B", "C"}}}},
                                           GroupCase{"ParametersInterleaved",
                                                     [](DataManager& s) {
                                                         // Both parameters share one cap but not one order:
                                                         // values of 6 lying between those of 5 must not be
                                                         // returned for 5, nor delay them.
                                                         Add(s, 5, "A");
                                                         Add(s, 6, "X");
                                                         Add(s, 5, "B");
                                                         Add(s, 6, "Y");
                                                         Add(s, 5, "C");
                                                         Add(s, 6, "Z");
                                                     },
                                                     {{5, {"A", "B", "C"}}, {6, {"X", "Y", "Z"}}}},
                                           GroupCase{"EmptyValuesCount",
                                                     [](DataManager& s) {
                                                         // Empty values take up places like others: the first
                                                         // fills the slot and the second is grouped. Dropping
                                                         // them would make B the first value read.
                                                         Add(s, 5, "");
                                                         Add(s, 5, "");
                                                         Add(s, 5, "B");
                                                     },
                                                     {{5, {"", "", "B"}}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The cap on grouped values ----

struct CapCase {
    const char* name;
    // Runs twice per test, on the tested store and on its twin, so it must build the same state
    // each time and depend on nothing outside the store it is given.
    std::function<void(DataManager&)> prepare;
    int addId;
    int addLen;
    // Result of the tested add. A refusal by the cap uses the general parameter error, not the
    // length error.
    int expected;
};

void PrintTo(const CapCase& c, std::ostream* os) {
    *os << c.name;
}

class DataManagerCapTest : public ::testing::TestWithParam<CapCase> {};

// Gives the parameter a slot value of kGroupCap bytes, which does not count, then `groupedBytes` of
// grouped values.
void FillGroup(DataManager& s, int id, int groupedBytes) {
    // Takes the slot only if the parameter is empty on entry. On one that already holds a value
    // these bytes would be grouped and counted, using up the whole cap.
    Add(s, id, std::string(kGroupCap, 's'));
    // Splits the amount into pieces of up to 4000 bytes: 8192 becomes 4000, 4000 and 192, and 8000
    // becomes two pieces. The count may end below zero, which stops the loop too.
    for (int left = groupedBytes; left > 0; left -= 4000) Add(s, id, std::string(std::min(left, 4000), 'g'));
}

TEST_P(DataManagerCapTest, CountsGroupedValuesOfAllParametersAgainstOneCap) {
    const CapCase& c = GetParam();
    DataManager store(1);
    c.prepare(store);
    // Draining the tested store would empty it before the call under test, so the earlier values
    // come from a second store prepared the same way.
    const Values before = [&] {
        DataManager copy(2);  // the add target's values before the call, read from a twin store
        c.prepare(copy);
        return Drain(copy, c.addId);
    }();

    EXPECT_EQ(Add(store, c.addId, std::string(c.addLen, 'n')), c.expected);

    Values after = before;
    // An accepted value must come last and whole. A refused one must leave the earlier values as
    // they were, with no part of the new one stored.
    if (c.expected == RESULT_SUCCESS) after.push_back(std::string(c.addLen, 'n'));
    EXPECT_EQ(Drain(store, c.addId), after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataManagerCapTest,
    ::testing::Values(CapCase{"FillsToExactlyTheCap",
                              [](DataManager& s) {
                                  // 8000 grouped bytes on parameter 1 plus the 192 added to
                                  // parameter 2 make exactly 8192, which is still allowed.
                                  FillGroup(s, 1, 8000);
                                  Set(s, 2, "v");
                              },
                              2, 192, RESULT_SUCCESS},
                      CapCase{"OneBytePastTheCap",
                              [](DataManager& s) {
                                  FillGroup(s, 1, 8000);
                                  // Fills the slot of parameter 2, so the tested add has to be
                                  // grouped. Then 8000 + 193 = 8193 is one byte over; with an
                                  // empty slot the same add would not be counted at all.
                                  Set(s, 2, "v");
                              },
                              2, 193, RESULT_ERROR_PARAMETER},
                      CapCase{"CapFullEmptyParameterStillTakesSlot",
                              [](DataManager& s) { FillGroup(s, 1, kGroupCap); }, 3, 100, RESULT_SUCCESS},
                      CapCase{"CapFullEmptyValueStillFits",
                              [](DataManager& s) {
                                  // The group is full, but an empty value adds 0 bytes and 8192 is
                                  // not over the cap.
                                  FillGroup(s, 1, kGroupCap);
                                  Set(s, 3, "v");
                              },
                              3, 0, RESULT_SUCCESS},
                      CapCase{"CapFullSecondNonEmptyValueRefused",
                              [](DataManager& s) {
                                  // One byte more would make 8193. The bytes belong to parameter
                                  // 1, yet they block parameter 3, because the cap is common to
                                  // all.
                                  FillGroup(s, 1, kGroupCap);
                                  Set(s, 3, "v");
                              },
                              3, 1, RESULT_ERROR_PARAMETER},
                      CapCase{"ReadingAGroupedValueFreesRoom",
                              [](DataManager& s) {
                                  FillGroup(s, 1, kGroupCap);  // slot, then 4000, 4000 and 192 grouped
                                  char buf[kGroupCap];
                                  // Takes the slot value, then the first 4000 grouped bytes.
                                  for (int i = 0; i < 2; ++i) {
                                      // Set again on each pass because the read stores the value's
                                      // length in it: after the first pass it is 8192, after the
                                      // second 4000. The grouped bytes then drop to 4192, so
                                      // adding 4000 fills the cap exactly.
                                      int len = sizeof buf;
                                      s.GetData(1, buf, &len);
                                  }
                              },
                              1, 4000, RESULT_SUCCESS},
                      CapCase{"SetDropsGroupedBytes",
                              [](DataManager& s) {
                                  FillGroup(s, 1, kGroupCap);
                                  // Frees all 8192 grouped bytes of the parameter at once, so a
                                  // single value as large as the whole cap fits behind the new
                                  // slot value.
                                  Set(s, 1, "x");
                              },
                              1, kGroupCap, RESULT_SUCCESS},
                      CapCase{"ResetGroupDataByIdDropsGroupedBytes",
                              [](DataManager& s) {
                                  FillGroup(s, 1, kGroupCap);
                                  // Only the group of parameter 1 goes, its slot value stays; that
                                  // is enough, since slot bytes are not counted.
                                  s.ResetGroupDataById(1);
                                  Set(s, 2, "v");
                              },
                              2, kGroupCap, RESULT_SUCCESS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataManagerCap, RefusedAdditionLogsTheSizeTheCapAndTheId) {
    DataManager store(1);
    FillGroup(store, 1, 8000);
    Set(store, 2, "v");
    // Starts after the preparation, so the captured lines come from the refused additions alone.
    LogCapture capture;
    EXPECT_EQ(Add(store, 2, std::string(193, 'n')), RESULT_ERROR_PARAMETER);
    EXPECT_THAT(
        LogCapture::Snapshot(),
        ::testing::Contains(::testing::HasSubstr(
            "The size (8193) of parameter's buffer is overload the MAX_BUFFER_SIZE (8192). Try to reset "
            "a buffer by call ResetParam(2)")));
    // A length near INT_MAX is refused the same way, without the sum overflowing.
    EXPECT_EQ(store.AddData(2, "n", 0x7FFFFFFF), RESULT_ERROR_PARAMETER);
    // 8000 + 2147483647 = 2147491647, which is more than an int can hold, so the logged size has
    // to come from a wider sum. The pointer passed covers a single character: the refusal must
    // come before any byte is copied.
    EXPECT_THAT(LogCapture::Snapshot(), ::testing::Contains(::testing::HasSubstr("The size (2147491647)")));
}

// ---- Buffers too small: the value stays ----

struct SmallBufferCase {
    const char* name;
    // Must leave "hello" as the next value that read returns.
    std::function<void(DataManager&)> prepare;
    // Gives parameter, tag and attribute reads one common shape. The number returned is a result
    // code, or the tag id for a tag read.
    std::function<int(DataManager&, char*, int*)> read;
    int expected;
    int lenAfter;  // *len after the refused read; -1: unchanged
};

void PrintTo(const SmallBufferCase& c, std::ostream* os) {
    *os << c.name;
}

class DataManagerSmallBufferTest : public ::testing::TestWithParam<SmallBufferCase> {};

TEST_P(DataManagerSmallBufferTest, RefusesWithoutConsumingOrWritingPastTheBuffer) {
    const SmallBufferCase& c = GetParam();
    const std::string value = "hello";
    // One byte short: 4 for the five bytes of "hello".
    const int room = static_cast<int>(value.size()) - 1;
    DataManager store(1);
    c.prepare(store);

    Buffer tight(room);
    EXPECT_EQ(c.read(store, tight.bytes.get(), &tight.len), c.expected);
    // A negative lenAfter stands for "untouched", so the length must still be the room of 4. A
    // grouped value differs: its refusal sets the length to 0.
    EXPECT_EQ(tight.len, c.lenAfter < 0 ? room : c.lenAfter);

    // The same read with exactly 5 bytes must still find the value, which shows that the refusal
    // removed nothing.
    Buffer exact(static_cast<int>(value.size()));
    // Accepts anything from 0 up, because a successful tag read returns the tag id 0x9F02 here and
    // not a plain success code.
    EXPECT_GE(c.read(store, exact.bytes.get(), &exact.len), 0);
    EXPECT_EQ(exact.Text(), value);
}

// The returned function keeps its own copy of id, so it stays usable after this call has returned.
auto ReadParam(int id) {
    return [id](DataManager& s, char* buf, int* len) { return s.GetData(id, buf, len); };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataManagerSmallBufferTest,
    ::testing::Values(SmallBufferCase{"SlotValue", [](DataManager& s) { Set(s, 5, "hello"); }, ReadParam(5),
                                      RESULT_ERROR_PARAMETER_LEN, -1},
                      SmallBufferCase{"GroupedValue",
                                      [](DataManager& s) {
                                          // The short value takes the slot, so "hello" is grouped.
                                          // Reading "a" away then makes the grouped value the next
                                          // one, which is refused with a different code than a
                                          // slot value.
                                          Add(s, 5, "a");
                                          Add(s, 5, "hello");
                                          char buf[1];
                                          int len = 1;
                                          s.GetData(5, buf, &len);
                                      },
                                      ReadParam(5), RESULT_ERROR_PARAMETER, 0},
                      SmallBufferCase{"Tag", [](DataManager& s) { AddTag(s, 13, 0x9F02, "hello"); },
                                      [](DataManager& s, char* buf, int* len) {
                                          // The tag read needs valid places for flag and format
                                          // even though this test ignores both; null pointers
                                          // there are refused for another reason.
                                          bool emv;
                                          DataManager::EftTagFormat format;
                                          return s.GetTagData(M13_AMOUNT, &emv, &format,
                                                              reinterpret_cast<unsigned char*>(buf), len);
                                      },
                                      RESULT_ERROR_PARAMETER_LEN, -1},
                      SmallBufferCase{"Attribute",
                                      [](DataManager& s) { s.SetAttribute(ATTR_HOST_NAME, "hello", 5); },
                                      [](DataManager& s, char* buf, int* len) {
                                          // A short buffer gives the parameter error here, whereas
                                          // a slot value or a tag answers with the length error.
                                          return s.GetAttribute(ATTR_HOST_NAME, buf, len);
                                      },
                                      RESULT_ERROR_PARAMETER, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Bad ids, lengths and pointers: -152 and nothing changes ----

struct BadCallCase {
    // The source text of the call, also used to build the test name.
    const char* name;
    std::function<std::optional<int>(DataManager&)> call;  // nullopt: an operation without a result
};

void PrintTo(const BadCallCase& c, std::ostream* os) {
    *os << c.name;
}

// Each call breaks one rule. Valid ids are 0 to 762 for parameters, 0 to 20 for attributes and 0
// to 141 for messages, so the cases try the numbers just outside. A null pointer is refused even
// with length 0, and a tag needs at least one byte, unlike a parameter. Reading an id that holds
// nothing gives the same error.
class DataManagerBadCallTest : public ::testing::TestWithParam<BadCallCase> {};

TEST_P(DataManagerBadCallTest, AnswersParameterErrorAndChangesNothing) {
    DataManager store(1);
    // Fills a slot, a group, an attribute and a tag list, so a bad call that touches any of the
    // four kinds of storage is noticed below.
    ASSERT_EQ(Set(store, 10, "keep"), RESULT_SUCCESS);
    ASSERT_EQ(Add(store, 10, "more"), RESULT_SUCCESS);
    ASSERT_EQ(store.SetAttribute(2, "attr", 4), RESULT_SUCCESS);
    ASSERT_EQ(AddTag(store, M33_04_EMV_AUTHORIZATION_RESPONSE, 0x9F02, "tag"), RESULT_SUCCESS);

    const std::optional<int> result = GetParam().call(store);
    // Operations without a result are judged only by the unchanged contents.
    if (result) {
        EXPECT_EQ(*result, RESULT_ERROR_PARAMETER);
    }

    EXPECT_EQ(store.GetAttributeLength(2), 4);
    EXPECT_EQ(TagLength(store, M33_04_EMV_AUTHORIZATION_RESPONSE), 3);
    // Shows that the refused reads of parameter 10 consumed neither value, and that refused writes
    // neither replaced nor added one.
    EXPECT_EQ(Drain(store, 10), (Values{"keep", "more"}));
}

// At namespace scope because the functions built by BAD capture no local variables and receive
// only the store.
char g_buf[16];
int g_len = sizeof g_buf;
bool g_emv;
DataManager::EftTagFormat g_format;
const unsigned char kTagBytes[] = {1, 2, 3};

// Runs one call; an operation without a result gives nullopt.
template <typename Call>
std::optional<int> Run(Call call) {
    // The branch not taken must be discarded at compile time: returning the result of a void call
    // as an optional int would not compile.
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        return std::nullopt;
    } else {
        return call();
    }
}

// clang-format off
#define BAD(expr) BadCallCase{#expr, [](DataManager& s) { return Run([&] { return s.expr; }); }}
// clang-format on

INSTANTIATE_TEST_SUITE_P(
    Cases, DataManagerBadCallTest,
    ::testing::Values(
        BAD(SetData(-1, "x", 1)), BAD(SetData(763, "x", 1)), BAD(SetData(10, nullptr, 1)),
        BAD(SetData(10, "x", -1)), BAD(AddData(-1, "x", 1)), BAD(AddData(763, "x", 1)),
        BAD(AddData(10, nullptr, 0)), BAD(AddData(10, "x", -1)), BAD(GetData(-1, g_buf, &g_len)),
        BAD(GetData(763, g_buf, &g_len)), BAD(GetData(10, g_buf, nullptr)), BAD(GetData(10, nullptr, &g_len)),
        BAD(GetData(11, g_buf, &g_len)), BAD(GetDataLength(-1)), BAD(GetDataLength(763)),
        BAD(GetDataLength(11)), BAD(SetAttribute(-1, "x", 1)), BAD(SetAttribute(21, "x", 1)),
        BAD(SetAttribute(2, nullptr, 1)), BAD(SetAttribute(2, "x", -1)), BAD(GetAttribute(21, g_buf, &g_len)),
        BAD(GetAttribute(2, nullptr, &g_len)), BAD(GetAttribute(2, g_buf, nullptr)),
        BAD(GetAttribute(3, g_buf, &g_len)), BAD(GetAttributeLength(-1)), BAD(GetAttributeLength(21)),
        BAD(GetAttributeLength(3)),
        BAD(AddTagData(static_cast<MESSAGE_ID>(142), false, DataManager::EFT_TAG_FORMAT_NOT_GIVEN, 1,
                       kTagBytes, 3)),
        BAD(AddTagData(static_cast<MESSAGE_ID>(-1), false, DataManager::EFT_TAG_FORMAT_NOT_GIVEN, 1,
                       kTagBytes, 3)),
        BAD(AddTagData(M13_AMOUNT, false, DataManager::EFT_TAG_FORMAT_NOT_GIVEN, 1, nullptr, 3)),
        BAD(AddTagData(M13_AMOUNT, false, DataManager::EFT_TAG_FORMAT_NOT_GIVEN, 1, kTagBytes, 0)),
        BAD(GetTagData(M33_04_EMV_AUTHORIZATION_RESPONSE, nullptr, &g_format,
                       reinterpret_cast<unsigned char*>(g_buf), &g_len)),
        BAD(GetTagData(M33_04_EMV_AUTHORIZATION_RESPONSE, &g_emv, nullptr,
                       reinterpret_cast<unsigned char*>(g_buf), &g_len)),
        BAD(GetTagData(M33_04_EMV_AUTHORIZATION_RESPONSE, &g_emv, &g_format, nullptr, &g_len)),
        BAD(GetTagData(M33_04_EMV_AUTHORIZATION_RESPONSE, &g_emv, &g_format,
                       reinterpret_cast<unsigned char*>(g_buf), nullptr)),
        BAD(GetTagData(M13_AMOUNT, &g_emv, &g_format, reinterpret_cast<unsigned char*>(g_buf), &g_len)),
        BAD(GetTagDataLength(M13_AMOUNT)), BAD(GetTagDataLength(static_cast<MESSAGE_ID>(142))),
        BAD(ResetData(763)), BAD(ResetData(-5)), BAD(ResetDataById(-5)), BAD(ResetDataById(763)),
        BAD(ResetGroupDataById(763)), BAD(ResetTagData(static_cast<MESSAGE_ID>(142), DataManager::ALL_TAGS))),
    [](const auto& info) {
        // Builds names such as 0_SetData. The index keeps them unique, since many cases call the
        // same method, and the copy stops at the bracket because test names may not contain one.
        std::string name = std::to_string(info.index) + "_";
        for (const char* c = info.param.name; *c != '\0' && *c != '('; ++c) name += *c;
        return name;
    });

#undef BAD

// ---- Reset scopes ----

struct ResetCase {
    const char* name;
    // The operation under test, run once on a store that holds the contents noted beside the
    // fields below.
    std::function<void(DataManager&)> reset;
    Values slot10;   // param 10 holds "a" in its slot
    Values param11;  // param 11 holds "b1" in its slot and "b2", "b3" grouped
    int tags13;      // message 13 holds two tags
    bool attribute;  // attribute 4 holds "attr"
};

void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << c.name;
}

// Checks both directions: what the operation must remove and what it must leave, across slots,
// groups, tags and attributes.
class DataManagerResetTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(DataManagerResetTest, ClearsExactlyItsScope) {
    const ResetCase& c = GetParam();
    DataManager store(1);
    Set(store, 10, "a");
    // The first add takes the slot and the other two are grouped, so resets of the slot and of the
    // group can be told apart.
    for (const char* v : {"b1", "b2", "b3"}) Add(store, 11, v);
    AddTag(store, M13_AMOUNT, 0x9F02, "t1");
    AddTag(store, M13_AMOUNT, 0x9F03, "t2");
    store.SetAttribute(4, "attr", 4);

    c.reset(store);

    EXPECT_EQ(Drain(store, 10), c.slot10);
    EXPECT_EQ(Drain(store, 11), c.param11);
    // Only the number of tags is compared; which tag a reset picks is tested separately below.
    EXPECT_EQ(DrainTagIds(store, M13_AMOUNT).size(), static_cast<size_t>(c.tags13));
    EXPECT_EQ(store.GetAttributeLength(4), c.attribute ? 4 : RESULT_ERROR_PARAMETER);
}

// ResetData(-1) empties parameters and tags but keeps attributes. The range's upper bound is
// exclusive: 9 to 11 leaves parameter 11 alone. ResetDataById clears the slot only, so b2 is read
// next, while ResetGroupData leaves the slots. With message -1, ResetTagData ignores the tag id,
// clears the tags and drops grouped values too, so only b1 remains of parameter 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataManagerResetTest,
    ::testing::Values(
        ResetCase{"ResetDataAll", [](DataManager& s) { s.ResetData(-1); }, {}, {}, 0, true},
        ResetCase{"ResetDataOne", [](DataManager& s) { s.ResetData(11); }, {"a"}, {}, 2, true},
        ResetCase{"ResetDataRangeFromTheNextId", [](DataManager& s) { s.ResetDataRange(11, 13); }, {"a"}, {}, 2, true},
        ResetCase{"ResetDataRangeUpToTheNextId", [](DataManager& s) { s.ResetDataRange(9, 11); }, {}, {"b1", "b2", "b3"}, 2, true},
        ResetCase{"ResetDataById", [](DataManager& s) { s.ResetDataById(11); }, {"a"}, {"b2", "b3"}, 2, true},
        ResetCase{"ResetGroupDataById", [](DataManager& s) { s.ResetGroupDataById(11); }, {"a"}, {}, 2, true},
        ResetCase{"ResetGroupData", [](DataManager& s) { s.ResetGroupData(); }, {"a"}, {"b1"}, 2, true},
        ResetCase{"ResetTagDataAllMessages",
                  [](DataManager& s) { s.ResetTagData(static_cast<MESSAGE_ID>(-1), 0x1234); },
                  {"a"},
                  {"b1"},
                  0,
                  true},
        ResetCase{"ResetTagDataOneMessage",
                  [](DataManager& s) { s.ResetTagData(M13_AMOUNT, DataManager::ALL_TAGS); },
                  {"a"},
                  {"b1", "b2", "b3"},
                  0,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Attributes ----

TEST(DataManagerAttributes, EveryIdKeepsItsValueAcrossReads) {
    DataManager store(1);
    // All attributes are written before the first is read, so two ids sharing one place would show
    // up as a wrong value.
    for (int id = 0; id < DataManager::ATTRIBUTE_COUNT; ++id) {
        const std::string value = "value of " + std::to_string(id);
        ASSERT_EQ(store.SetAttribute(id, value.data(), static_cast<int>(value.size())), RESULT_SUCCESS);
    }
    // Unlike a parameter, an attribute is not consumed by reading; the second pass would fail if
    // it were.
    for (int pass = 0; pass < 2; ++pass) {
        for (int id = 0; id < DataManager::ATTRIBUTE_COUNT; ++id) {
            const std::string value = "value of " + std::to_string(id);
            EXPECT_EQ(store.GetAttributeLength(id), static_cast<int>(value.size()));
            Buffer buf(64);
            ASSERT_EQ(store.GetAttribute(id, buf.bytes.get(), &buf.len), RESULT_SUCCESS);
            EXPECT_EQ(buf.Text(), value);
        }
    }
}

TEST(DataManagerAttributes, SetReplacesAndEmptyIsAValue) {
    DataManager store(1);
    ASSERT_EQ(store.SetAttribute(ATTR_WAIT_ACK_TIMEOUT, "20000", 5), RESULT_SUCCESS);
    ASSERT_EQ(store.SetAttribute(ATTR_WAIT_ACK_TIMEOUT, "500", 3), RESULT_SUCCESS);
    // Exactly the size of the new value: if the length 5 of the first one had survived, this read
    // would be refused.
    Buffer buf(3);
    ASSERT_EQ(store.GetAttribute(ATTR_WAIT_ACK_TIMEOUT, buf.bytes.get(), &buf.len), RESULT_SUCCESS);
    EXPECT_EQ(buf.Text(), "500");

    ASSERT_EQ(store.SetAttribute(ATTR_HOST_NAME, "", 0), RESULT_SUCCESS);
    // An attribute set to nothing has length 0, while one never set answers with the parameter
    // error.
    EXPECT_EQ(store.GetAttributeLength(ATTR_HOST_NAME), 0);
    // Room 0 is enough for an empty value as long as the pointer is not null.
    Buffer empty(0);
    EXPECT_EQ(store.GetAttribute(ATTR_HOST_NAME, empty.bytes.get(), &empty.len), RESULT_SUCCESS);
    EXPECT_EQ(empty.len, 0);
}

// ---- Tag lists ----

struct TagItem {
    // Compared as a signed int on the way back, so 0x80000000 and 0xFFFFFFFE must return as
    // negative numbers, the latter as -2.
    unsigned tagId;
    bool emv;
    DataManager::EftTagFormat format;
    std::string value;
};

TEST(DataManagerTags, TakesTagsFirstInFirstOutWithFlagAndFormat) {
    // clang-format off
    const std::vector<TagItem> items = {
        {0x9F02,     true,  DataManager::EFT_TAG_FORMAT_NOT_GIVEN, std::string("\0\0\0\x01\x00\x00", 6)},
        {0x82,       true,  DataManager::EFT_TAG_FORMAT_HEX,       "\x19\x80"},
        {0xDF8120,   false, DataManager::EFT_TAG_FORMAT_ASCII,     "abc"},
        {0x9F02,     false, DataManager::EFT_TAG_FORMAT_ASCII,     "dup"},  // the same id again
        {0x80000000, false, DataManager::EFT_TAG_FORMAT_NOT_GIVEN, "neg"},  // comes back negative
        {0xFFFFFFFE, true,  DataManager::EFT_TAG_FORMAT_HEX,       std::string(300, 'z')},
    };
    // clang-format on
    DataManager store(1);
    for (const TagItem& item : items) {
        ASSERT_EQ(AddTag(store, M23_CARD_READ, item.tagId, item.value, item.emv, item.format),
                  RESULT_SUCCESS);
    }
    ASSERT_EQ(AddTag(store, M24_FORM_ENTRY, 0x5F2A, "other"), RESULT_SUCCESS);  // another message's list

    for (const TagItem& item : items) {
        // The length query describes the tag that the next read will take and leaves it in place.
        EXPECT_EQ(TagLength(store, M23_CARD_READ), static_cast<int>(item.value.size()));
        // The default room of 256 would refuse the 300-byte tag, so this read offers 512.
        const TakenTag tag = TakeTag(store, M23_CARD_READ, 512);
        EXPECT_EQ(tag.result, static_cast<int>(item.tagId));
        EXPECT_EQ(tag.emv, item.emv);
        EXPECT_EQ(tag.format, item.format);
        EXPECT_EQ(tag.value, item.value);
    }
    // An emptied list answers with the error code rather than 0.
    EXPECT_EQ(TagLength(store, M23_CARD_READ), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(TakeTag(store, M23_CARD_READ).result, RESULT_ERROR_PARAMETER);
    EXPECT_EQ(TakeTag(store, M24_FORM_ENTRY).value, "other");
}

struct TagResetCase {
    const char* name;
    unsigned tagId;
    // Ids left in the list, in the order they must be read.
    std::vector<int> remaining;
};

void PrintTo(const TagResetCase& c, std::ostream* os) {
    *os << c.name;
}

class DataManagerTagResetTest : public ::testing::TestWithParam<TagResetCase> {};

// The list holds 9F02, 82, 9F02 before the reset. The repeated id shows whether one entry or all
// matching entries go.
TEST_P(DataManagerTagResetTest, RemovesTheFirstMatchOrTheWholeList) {
    const TagResetCase& c = GetParam();
    DataManager store(1);
    AddTag(store, M13_AMOUNT, 0x9F02, "a");
    AddTag(store, M13_AMOUNT, 0x82, "b");
    AddTag(store, M13_AMOUNT, 0x9F02, "c");
    store.ResetTagData(M13_AMOUNT, c.tagId);
    EXPECT_EQ(DrainTagIds(store, M13_AMOUNT), c.remaining);
}

// Removing 9F02 takes the first entry only and leaves 82, 9F02. An absent id changes nothing, and
// ALL_TAGS in place of an id empties the list.
INSTANTIATE_TEST_SUITE_P(Cases, DataManagerTagResetTest,
                         ::testing::Values(TagResetCase{"FirstOfTwo", 0x9F02, {0x82, 0x9F02}},
                                           TagResetCase{"Single", 0x82, {0x9F02, 0x9F02}},
                                           TagResetCase{"Absent", 0x9F03, {0x9F02, 0x82, 0x9F02}},
                                           TagResetCase{"WholeList", DataManager::ALL_TAGS, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The EMV pairing ----

struct EmvPairCase {
    int msgId;
    // The parameter that carries the same EMV data as text; reading one form removes the other.
    int paramId;
};

void PrintTo(const EmvPairCase& c, std::ostream* os) {
    *os << c.msgId << "/" << c.paramId;
}

class DataManagerEmvPairTest : public ::testing::TestWithParam<EmvPairCase> {
  protected:
    // Stores both forms side by side: adding does not remove the other form, only reading or
    // resetting does. A failed assertion here ends just this helper, and the calling test goes on.
    void AddBothForms() {
        ASSERT_EQ(Add(store, GetParam().paramId, "T9F02:000000000100;"), RESULT_SUCCESS);
        ASSERT_EQ(Add(store, GetParam().paramId, "T82:1980;"), RESULT_SUCCESS);
        // The value ends in a zero byte, so its length of 2 has to be given.
        ASSERT_EQ(AddTag(store, GetParam().msgId, 0x9F02, std::string("\x01\x00", 2)), RESULT_SUCCESS);
        ASSERT_EQ(AddTag(store, GetParam().msgId, 0x82, "\x19\x80"), RESULT_SUCCESS);
    }
    // A new store for each test, since GoogleTest creates the fixture object anew every time.
    DataManager store{1};
};

TEST_P(DataManagerEmvPairTest, ReadingTheParameterDropsTheTagList) {
    AddBothForms();
    // The slot value, then the grouped one; each read drops the tags present at the time.
    for (const char* expected : {"T9F02:000000000100;", "T82:1980;"}) {
        // The previous read emptied the list, so a tag is put back each time. Without it the
        // second pass could not tell whether reading a grouped value drops tags as well.
        ASSERT_EQ(AddTag(store, GetParam().msgId, 0x5F2A, "\x08\x40"), RESULT_SUCCESS);
        Buffer buf(64);
        ASSERT_EQ(store.GetData(GetParam().paramId, buf.bytes.get(), &buf.len), RESULT_SUCCESS);
        EXPECT_EQ(buf.Text(), expected);
        EXPECT_EQ(TagLength(store, GetParam().msgId), RESULT_ERROR_PARAMETER);
    }
}

TEST_P(DataManagerEmvPairTest, ReadingKeepingTagsLeavesTheTagList) {
    AddBothForms();
    for (const char* expected : {"T9F02:000000000100;", "T82:1980;"}) {
        Buffer buf(64);
        // Takes the value like GetData does but leaves the paired list alone, so a caller can
        // still read the tags afterwards.
        ASSERT_EQ(store.GetDataKeepingTags(GetParam().paramId, buf.bytes.get(), &buf.len), RESULT_SUCCESS);
        EXPECT_EQ(buf.Text(), expected);
    }
    EXPECT_EQ(store.GetDataLength(GetParam().paramId), RESULT_ERROR_PARAMETER);  // consumed all the same
    // Both tags are there in their original order after two reads of the parameter.
    EXPECT_EQ(DrainTagIds(store, GetParam().msgId), (std::vector<int>{0x9F02, 0x82}));
}

TEST_P(DataManagerEmvPairTest, TakingATagClearsTheParameterWithItsGroupedValues) {
    AddBothForms();
    EXPECT_EQ(TakeTag(store, GetParam().msgId).result, 0x9F02);
    // The first tag taken already removes the slot value and the grouped value together.
    EXPECT_EQ(store.GetDataLength(GetParam().paramId), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(TakeTag(store, GetParam().msgId).result, 0x82);  // the rest of the list stays
}

TEST_P(DataManagerEmvPairTest, ResettingATagClearsTheParameter) {
    AddBothForms();
    store.ResetTagData(static_cast<MESSAGE_ID>(GetParam().msgId), 0x5F2A);  // no such tag: the list stays
    // The parameter is cleared even though no tag matched, so the clearing depends on the message
    // and not on a removed tag.
    EXPECT_EQ(store.GetDataLength(GetParam().paramId), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(DrainTagIds(store, GetParam().msgId), (std::vector<int>{0x9F02, 0x82}));
}

TEST_P(DataManagerEmvPairTest, RefusedReadsKeepTheOtherForm) {
    AddBothForms();
    // One byte is too little for both forms: the text in the slot has 19 bytes and the first tag
    // 2.
    Buffer tight(1);
    EXPECT_EQ(store.GetData(GetParam().paramId, tight.bytes.get(), &tight.len), RESULT_ERROR_PARAMETER_LEN);
    EXPECT_EQ(TakeTag(store, GetParam().msgId, 1).result, RESULT_ERROR_PARAMETER_LEN);
    // Must come before the drain on the next line, whose successful reads drop the tag list.
    EXPECT_EQ(TagLength(store, GetParam().msgId), 2);
    EXPECT_EQ(Drain(store, GetParam().paramId).size(), 2u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Pairs, DataManagerEmvPairTest,
    ::testing::Values(EmvPairCase{M77_SLINGSHOT,                               P77_RES_TAG},
                      EmvPairCase{M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE, P33_02_RES_EMV_TAG},
                      EmvPairCase{M33_03_EMV_AUTHORIZATION_REQUEST,            P33_03_REQ_EMV_TAG},
                      EmvPairCase{M33_04_EMV_AUTHORIZATION_RESPONSE,           P33_04_RES_EMV_TAG},
                      EmvPairCase{M33_05_EMV_AUTHORIZATION_CONFIRMATION,       P33_05_RES_EMV_TAG},
                      EmvPairCase{M33_07_EMV_TERMINAL_CAPABILITIES,            P33_07_REQ_EMV_TAG},
                      EmvPairCase{M33_10_EMV_GET_DATA,                         P33_10_RES_EMV_TAG},
                      EmvPairCase{M33_11_EMV_EXTERNAL_AID_SELECT_NOTIFICATION, P33_11_REQ_EMV_TAG}),
    [](const auto& info) { return "Message" + std::to_string(info.param.msgId); });
// clang-format on

TEST(DataManagerEmvPair, OtherMessagesAndParametersAreNotPaired) {
    DataManager store(1);
    Set(store, P33_03_REQ_EMV_TAG, "x");  // paired with 115, not with 116 or 13
    // An ordinary parameter next to a message that has tags; taking the tag of message 13 below
    // must not clear it.
    Set(store, P13_REQ_AMOUNT, "100");
    AddTag(store, M33_04_EMV_AUTHORIZATION_RESPONSE, 0x9F02, "a");
    AddTag(store, M33_04_EMV_AUTHORIZATION_RESPONSE, 0x9F02, "b");
    AddTag(store, M13_AMOUNT, 0x9F02, "c");

    EXPECT_EQ(TakeTag(store, M33_04_EMV_AUTHORIZATION_RESPONSE).result, 0x9F02);
    EXPECT_EQ(TakeTag(store, M13_AMOUNT).result, 0x9F02);
    EXPECT_EQ(Drain(store, P33_03_REQ_EMV_TAG), Values{"x"});
    EXPECT_EQ(Drain(store, P13_REQ_AMOUNT), Values{"100"});
    // One of the two tags was taken above. Draining the parameter paired with message 115 must not
    // have dropped the other.
    EXPECT_EQ(TagLength(store, M33_04_EMV_AUTHORIZATION_RESPONSE), 1);
}

// ---- Element copy and move ----

TEST(DataManagerElements, CopyDuplicatesTheBytesAndMoveEmptiesTheSource) {
    DataManager::DATA_ELEMENT value;
    ASSERT_EQ(value.Store(7, "abc", 3), RESULT_SUCCESS);
    EXPECT_EQ(std::string(value.data.get()), "abc");  // a zero byte follows the value

    DataManager::DATA_ELEMENT copy = value;
    // Different addresses prove that the copy owns its own bytes, so clearing or changing one
    // element cannot affect the other.
    EXPECT_NE(copy.data.get(), value.data.get());
    EXPECT_EQ(std::string(copy.data.get(), copy.len), "abc");

    DataManager::DATA_ELEMENT moved = std::move(value);
    EXPECT_FALSE(value.HasValue());
    // The length must be reset with the pointer; a stale 3 on an element without bytes would
    // mislead a later reader.
    EXPECT_EQ(value.len, 0);
    EXPECT_EQ(std::string(moved.data.get(), moved.len), "abc");

    // A new tag element must be fully initialised, because code may look at its fields before
    // anything is stored.
    DataManager::TAG_ELEMENT tag;
    EXPECT_EQ(tag.tagId, 0u);
    EXPECT_FALSE(tag.data);
    EXPECT_EQ(tag.len, 0);
    EXPECT_FALSE(tag.emvFlag);
    EXPECT_EQ(tag.format, DataManager::EFT_TAG_FORMAT_NOT_GIVEN);
    ASSERT_TRUE(tag.data.Assign("xy", 2, 0));
    // Assign fills only the buffer, so the length of the element has to be set by hand.
    tag.len = 2;
    DataManager::TAG_ELEMENT other;
    // Move assignment onto an existing element, the counterpart of the move construction above; it
    // too must leave the source with length 0.
    other = std::move(tag);
    EXPECT_FALSE(tag.data);
    EXPECT_EQ(tag.len, 0);
    EXPECT_EQ(std::string(other.data.get(), other.len), "xy");
}

TEST(DataManagerElements, ClearWipesTheValueAndTheNextValueFitsInItsRoom) {
    DataManager::DATA_ELEMENT value;
    ASSERT_EQ(value.Store(7, "secret", 6), RESULT_SUCCESS);
    value.Clear();
    EXPECT_FALSE(value.HasValue());
    EXPECT_EQ(value.len, 0);
    // Whatever room is kept holds no byte of the old value.
    for (std::size_t i = 0; i < value.data.size(); ++i) EXPECT_EQ(value.data.get()[i], '\0') << i;

    // Two bytes go where six were. Reading them as a C string below shows that the value ends
    // right after "ab".
    ASSERT_EQ(value.Replace(7, "ab", 2), RESULT_SUCCESS);
    EXPECT_TRUE(value.HasValue());
    EXPECT_EQ(std::string(value.data.get()), "ab");
    // A cleared element moved or copied stays without a value.
    value.Clear();
    // Clearing may keep allocated room, so a copy or move must carry over the state "no value" and
    // not deduce it from the room.
    DataManager::DATA_ELEMENT copy = value;
    DataManager::DATA_ELEMENT moved = std::move(value);
    EXPECT_FALSE(copy.HasValue());
    EXPECT_FALSE(moved.HasValue());
}

// A reset parameter reads as empty and takes a later, longer or shorter value whole.
TEST(DataManagerReset, ResetParametersAreEmptyAndTakeNewValues) {
    DataManager store(1);
    ASSERT_EQ(Set(store, 10, "long old value"), RESULT_SUCCESS);
    ASSERT_EQ(Set(store, 11, "x"), RESULT_SUCCESS);
    // Covers 10 and 11; the upper bound 12 is not included.
    store.ResetDataRange(10, 12);
    EXPECT_EQ(store.GetDataLength(10), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(store.GetDataLength(11), RESULT_ERROR_PARAMETER);
    // A shorter value follows a longer one here, and the next line does the reverse, so neither a
    // leftover tail nor a room that is too small can go unnoticed.
    ASSERT_EQ(Set(store, 10, "new"), RESULT_SUCCESS);
    ASSERT_EQ(Set(store, 11, "longer than before"), RESULT_SUCCESS);
    EXPECT_EQ(Drain(store, 10), Values{"new"});
    EXPECT_EQ(Drain(store, 11), Values{"longer than before"});
    ASSERT_EQ(Add(store, 10, "first"), RESULT_SUCCESS);  // an emptied slot takes an added value
    EXPECT_EQ(Drain(store, 10), Values{"first"});
}

TEST(DataManagerBatch, StoresEachItemLikeSetDataAndStopsAtTheFirstRefused) {
    DataManager store(1);
    ASSERT_EQ(Add(store, 20, "a"), RESULT_SUCCESS);
    ASSERT_EQ(Add(store, 20, "b"), RESULT_SUCCESS);  // grouped: replaced with the rest
    const std::string empty;
    // The fourth item has an invalid id. Those before it are valid and include an empty value; the
    // one after it is valid too but must not be reached.
    const DataManager::DataItem items[] = {
        {20, "one", 3}, {21, "", 0}, {22, "three", 5}, {-1, "bad", 3}, {23, "after", 5},
    };
    // The batch is not rolled back: items 20 to 22 stay stored although the call reports an error.
    EXPECT_EQ(store.SetDataBatch(items), RESULT_ERROR_PARAMETER);
    // Neither "a" nor the grouped "b" is left, just as after a plain SetData.
    EXPECT_EQ(Drain(store, 20), Values{"one"});
    EXPECT_EQ(Drain(store, 21), Values{empty});
    EXPECT_EQ(Drain(store, 22), Values{"three"});
    EXPECT_EQ(store.GetDataLength(23), RESULT_ERROR_PARAMETER);

    // A valid item comes first again, to show that a null pointer stops the batch at that point
    // and keeps what was stored before.
    const DataManager::DataItem nullData[] = {{24, "v", 1}, {25, nullptr, 1}};
    EXPECT_EQ(store.SetDataBatch(nullData), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(Drain(store, 24), Values{"v"});
    const DataManager::DataItem negative[] = {{26, "v", -1}};
    EXPECT_EQ(store.SetDataBatch(negative), RESULT_ERROR_PARAMETER);
    // With no items there is nothing to refuse, so the result is success.
    EXPECT_EQ(store.SetDataBatch({}), RESULT_SUCCESS);
}

// ---- Concurrency ----

// Waits up to `limit` for `done`, so that a store that loses values fails the test instead of hanging.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    // The steady clock does not jump when the system time is changed, so the limit stays a true
    // duration.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so a result that arrives at the last moment
    // still counts. It is called over and over while other threads work, so it must be quick and
    // read only data that may be shared.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(DataManagerConcurrency, EightThreadsEachSeeTheirOwnValuesWhileSharingTheStore) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    DataManager store(1);
    ASSERT_EQ(store.SetAttribute(ATTR_PING_COUNT, "12", 2), RESULT_SUCCESS);
    // Workers count failures here, and the main thread checks the total once after they have
    // ended.
    std::atomic<int> failures{0};

    auto worker = [&](int t) {
        // The eight threads use parameters 100 to 107 and 200 to 207 and messages 10 to 17. No
        // thread touches another's ids, so each knows exactly what its reads must return.
        const int single = 100 + t;   // one value at a time
        const int grouped = 200 + t;  // three values per round, two of them grouped
        const int message = 10 + t;
        auto check = [&](bool ok) {
            if (!ok) failures.fetch_add(1);
        };
        for (int round = 0; round < kRounds; ++round) {
            // Thread and round, such as 3:17, so a value from another thread or an earlier round
            // cannot pass as the right one.
            const std::string tag = std::to_string(t) + ":" + std::to_string(round);
            check(Set(store, single, "v" + tag) == RESULT_SUCCESS);
            check(Drain(store, single) == Values{"v" + tag});

            // Two of the three values are grouped. At most 6 bytes each, they add up to 96 bytes
            // for eight threads, far below the cap, so an add is never refused for size.
            for (const char* suffix : {"a", "b", "c"})
                check(Add(store, grouped, tag + suffix) == RESULT_SUCCESS);
            check(Drain(store, grouped) == Values{tag + "a", tag + "b", tag + "c"});

            check(AddTag(store, message, 0x9F00 + t, tag, true) == RESULT_SUCCESS);
            check(AddTag(store, message, 0x8200 + t, tag, false) == RESULT_SUCCESS);
            const TakenTag first = TakeTag(store, message);
            // Both tags were added in this round and the list was empty before, so they must come
            // back in the order added, with their flags true and false.
            const TakenTag second = TakeTag(store, message);
            check(first.result == 0x9F00 + t && first.emv && first.value == tag);
            check(second.result == 0x8200 + t && !second.emv && second.value == tag);

            // The one item that all threads share. Reading does not consume it, so each read must
            // succeed with exactly 2 bytes.
            char ping[2];
            int len = sizeof ping;
            check(store.GetAttribute(ATTR_PING_COUNT, ping, &len) == RESULT_SUCCESS && len == 2 &&
                  ping[0] == '1');
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    // All workers must have ended before the counter is read and before the store they use goes
    // out of scope.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(DataManagerConcurrency, ProducersAndConsumersOnOneParameterLoseAndRepeatNothing) {
    constexpr int kProducers = 4;
    constexpr int kConsumers = 4;
    constexpr int kPerProducer = 1500;
    constexpr int kParam = P58_RES_SERIAL_NUMBER;
    DataManager store(1);
    // Counts values read by all consumers together; at 4 * 1500 = 6000 they stop.
    std::atomic<int> taken{0};
    // Ends the retry loops of both sides after a timeout; without it a lost value would keep the
    // consumers waiting for ever.
    std::atomic<bool> stop{false};
    // Each consumer appends only to its own inner list and the outer one is never resized, so no
    // lock is needed.
    std::vector<std::vector<std::pair<int, int>>> seen(kConsumers);  // (producer, index) per consumer

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        // The producer number is copied, because the loop variable changes while the thread runs.
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer && !stop; ++i) {
                char text[32];
                const int n = std::snprintf(text, sizeof text, "%d:%d", p, i);
                // The cap may be reached while the consumers lag behind: try again.
                while (store.AddData(kParam, text, n) != RESULT_SUCCESS && !stop) std::this_thread::yield();
            }
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            while (taken < kProducers * kPerProducer && !stop) {
                char text[32];
                // Leaves one byte for the terminator written below. It is set again for each
                // attempt, as a refused read can change it.
                int len = sizeof text - 1;
                // Usually means that nothing is waiting at the moment, so the consumer lets other
                // threads run and tries again.
                if (store.GetData(kParam, text, &len) != RESULT_SUCCESS) {
                    std::this_thread::yield();
                    continue;
                }
                text[len] = '\0';
                // If the text cannot be parsed the -1 remains, and the range check after the join
                // reports it.
                int p = -1, i = -1;
                std::sscanf(text, "%d:%d", &p, &i);
                seen[c].emplace_back(p, i);
                // Raised after the pair is recorded, so the total never runs ahead of the lists.
                ++taken;
            }
        });
    }
    const bool finished =
        WaitFor([&] { return taken.load() >= kProducers * kPerProducer; }, std::chrono::seconds(120));
    // Has to be set before the joins: after a timeout the threads would otherwise never leave
    // their loops.
    stop = true;
    // Comes before the assertion, because returning from the test with threads still joinable
    // would terminate the program.
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(finished) << "values taken: " << taken.load();

    std::vector<std::vector<int>> count(kProducers, std::vector<int>(kPerProducer, 0));
    for (const auto& consumer : seen) {
        // Starts at -1 so that index 0 counts as rising.
        std::vector<int> last(kProducers, -1);
        for (const auto& [p, i] : consumer) {
            ASSERT_TRUE(p >= 0 && p < kProducers && i >= 0 && i < kPerProducer);
            // One consumer must see each producer's indexes rise, perhaps with gaps, since other
            // consumers take values too. Order between different consumers cannot be judged from
            // these lists.
            EXPECT_GT(i, last[p]) << "producer " << p << " read out of order";  // oldest first
            last[p] = i;
            ++count[p][i];
        }
    }
    for (int p = 0; p < kProducers; ++p) {
        // 0 would mean a lost value, 2 one that was handed out twice.
        for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(count[p][i], 1) << p << ":" << i;
    }
    EXPECT_EQ(store.GetDataLength(kParam), RESULT_ERROR_PARAMETER);
}

TEST(DataManagerConcurrency, UserLockMakesAGroupOfValuesReadComplete) {
    // The numbers 0 to 299 have 790 digits in all, or 2370 for three fields. That is below the
    // cap, so no add is refused even if the reader takes nothing until the writer is done.
    constexpr int kGroups = 300;
    const int fields[] = {P33_01_RES_STATUS, P33_01_RES_EMVH_CURRENT_PACKET_NBR, P33_01_RES_TRANSACTION_CODE};
    DataManager store(1);
    std::atomic<int> incomplete{0};
    std::atomic<int> read{0};

    std::thread writer([&] {
        for (int g = 0; g < kGroups; ++g) {
            const std::string value = std::to_string(g);
            // Held across all three adds, so a reader that takes the same lock finds either the
            // whole group or none of it. Each add still uses the store normally while the lock is
            // held.
            store.Lock();
            for (int field : fields) {
                Add(store, field, value);
                std::this_thread::yield();  // widen the window a reader without the lock would see
            }
            store.Unlock();
        }
    });
    std::thread reader([&] {
        // Keeps the loop from running for ever if groups go missing; the count at the end then
        // fails the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (read < kGroups && std::chrono::steady_clock::now() < deadline) {
            store.Lock();
            // The writer adds this field first, so under the lock its presence means the other two
            // must be there as well.
            if (store.GetDataLength(fields[0]) >= 0) {
                Values group;
                for (int field : fields) {
                    Buffer buf(8);
                    // A field that cannot be read is left out, which makes the group too short and
                    // counts it as incomplete.
                    if (store.GetData(field, buf.bytes.get(), &buf.len) == RESULT_SUCCESS)
                        group.push_back(buf.Text());
                }
                // The size is tested first, so the elements are compared only when all three
                // exist. Differing numbers mean that values of two groups were mixed.
                if (group.size() != 3 || group[0] != group[1] || group[0] != group[2]) ++incomplete;
                ++read;
            }
            // Released before yielding, so the writer can get in between two looks at the store.
            store.Unlock();
            std::this_thread::yield();
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(read.load(), kGroups);
    EXPECT_EQ(incomplete.load(), 0);
}

TEST(DataManagerConcurrency, UserLockDoesNotBlockDataOperations) {
    DataManager store(1);
    std::atomic<bool> done{false};
    // Held by this thread while another one sets and reads values, which must not wait for it.
    store.Lock();
    std::thread other([&] {
        Set(store, 5, "x");
        Drain(store, 5);
        done = true;
    });
    // If the data calls did wait for the user lock, this would give up after 30 seconds instead of
    // blocking.
    const bool finished = WaitFor([&] { return done.load(); }, std::chrono::seconds(30));
    // Must come before the join: should the other thread be waiting for the lock, it can then
    // finish, and the test fails on the flag instead of hanging.
    store.Unlock();
    other.join();
    EXPECT_TRUE(finished);
}

}  // namespace
