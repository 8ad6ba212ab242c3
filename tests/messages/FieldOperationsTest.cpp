// clang-format off
#include "messages/CMessage.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "MessageTestSupport.h"
#include "messages/MessageLayout.h"

namespace {

using namespace message_test;
namespace F = message_layout;

// Three inputs a test message builds its request from; its ResetInputParameters clears them.
constexpr int kFirst = P98_INP_TYPE;
// The probe clears its inputs as one id range from kFirst to kThird, so this id has to lie between
// those two; the log lines expected below show them as 514 and 516.
constexpr int kSecond = P98_INP_RESP_CODE;
constexpr int kThird = P98_INP_DATA;

// A message with no behaviour of its own beyond clearing its inputs. The using declarations make
// the base class helpers callable from the tests, which pass the manager in themselves.
class FieldProbe : public MessageManager::CMessage {
  public:
    explicit FieldProbe(MessageManager* owner) : CMessage(owner, M02_RESERVED, nullptr, false) {}
    // Counts the call and then really clears the range, so a test can check both that a failure
    // reset the inputs exactly once and that the values are gone.
    void ResetInputParameters(MessageContext* manager) override {
        ++resets;
        ResetParametersInRange(manager, kFirst, kThird);
    }

    using CMessage::AddValue;
    using CMessage::ResetParametersInRange;
    using CMessage::SetValue;

    int resets = 0;
};

class FieldOperationsTest : public ManagerFixture {
  protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        // The factory creates exactly a FieldProbe, which is what makes the static_cast from the
        // returned message pointer valid. The test keeps a plain pointer that owns nothing.
        m_probe = static_cast<FieldProbe*>(m_manager->InstallMessage(
            [](MessageManager* owner) { return std::make_unique<FieldProbe>(owner); }));
        // Request() reads up to the first zero byte, so the text must start out followed by zeros
        // rather than by leftover content.
        std::memset(m_manager->GetRequestBuffer(), 0, MessageManager::REQUEST_BUFFER_SIZE);
    }
    std::string Request() { return std::string(m_manager->GetRequestBuffer()); }
    // A writer of the probe's request that clears its inputs before the ERROR line.
    std::unique_ptr<RequestWriter> Writer() {
        // Each call gives a new writer, but all of them write into the manager's one request
        // buffer. "Probe" is the prefix of the log lines the tests look for.
        return std::make_unique<RequestWriter>(m_manager.get(), *m_probe, "Probe",
                                               RequestWriter::Family::Table);
    }

    FieldProbe* m_probe = nullptr;
};

// Runs one field step per case after a three-character key and checks the result, the text, the
// position and what became of the other inputs.
TEST_F(FieldOperationsTest, ExactAndRangeFormsCheckTheValue) {
    struct Case {
        const char* what;
        std::optional<std::string> value;  // of kFirst; nullopt: absent
        // Equal widths select the exact form, different ones the range form. The capacity is the
        // read limit: with width 4 and capacity 5, "ABCDE" can still be read and fails on its
        // width, while "ABCDEF" already fails on the limit and gets the other log text.
        int minWidth, maxWidth, capacity;
        struct {
            // Changes only the number printed: with 9 and a capacity of 5, six bytes are still
            // refused, but the line says 9.
            int number;        // of "more then %d bytes"; -1: the read limit
            bool asWrongSize;  // over the read limit: the wrong-size (or range) text instead
        } size;
        int result;
        // Null only in cases that succeed; the failure branch searches for this text and prints
        // it, so a failing case must supply one.
        const char* line;
    };
    // The zero-byte value needs its explicit length of 4, because the literal alone would end at
    // "AB". The ETX literal is split in two because a hex escape takes every hex digit that
    // follows, and "D" is one.
    const Case cases[] = {
        {"exact", "ABCD", 4, 4, 5, {-1, false}, 0, nullptr},
        {"exact, short",
         "ABC",
         4,
         4,
         5,
         {-1, false},
         RESULT_ERROR_PARAMETER_LEN,
         "Probe: wrong size for parameter 514. The size must be 4 byte[s]"},
        {"exact, fills the read limit",
         "ABCDE",
         4,
         4,
         5,
         {-1, false},
         RESULT_ERROR_PARAMETER_LEN,
         "Probe: wrong size for parameter 514. The size must be 4 byte[s]"},
        {"exact, over the read limit",
         "ABCDEF",
         4,
         4,
         5,
         {-1, false},
         RESULT_ERROR_PARAMETER_LEN,
         "Probe: size of parameter 514 more then 5 bytes."},
        {"exact, over the read limit, own number",
         "ABCDEF",
         4,
         4,
         5,
         {9, false},
         RESULT_ERROR_PARAMETER_LEN,
         "Probe: size of parameter 514 more then 9 bytes."},
        {"exact, over the read limit as wrong size",
         "ABCDEF",
         4,
         4,
         5,
         {-1, true},
         RESULT_ERROR_PARAMETER_LEN,
         "Probe: wrong size for parameter 514. The size must be 4 byte[s]"},
        {"exact, absent",
         std::nullopt,
         4,
         4,
         5,
         {-1, false},
         RESULT_ERROR_PARAMETER,
         "Probe: parameter 514 is mandatory"},
        {"exact, zero byte",
         std::string("AB\0D", 4),
         4,
         4,
         5,
         {-1, false},
         RESULT_ERROR_PARAMETER,
         "Probe: parameter 514 holds a zero byte"},
        {"exact, ETX byte",
         "AB\x03" "D",
         4,
         4,
         5,
         {-1, false},
         RESULT_ERROR_PARAMETER,
         "Probe: parameter 514 holds an ETX byte"},
        {"range, below",
         "A",
         2,
         4,
         10,
         {-1, false},
         RESULT_ERROR_PARAMETER_LEN,
         "Probe: size for parameter 514 out of range: (2:4)"},
        {"range, minimum", "AB", 2, 4, 10, {-1, false}, 0, nullptr},
        {"range, maximum", "ABCD", 2, 4, 10, {-1, false}, 0, nullptr},
        {"range, above",
         "ABCDE",
         2,
         4,
         10,
         {-1, false},
         RESULT_ERROR_PARAMETER_LEN,
         "Probe: size for parameter 514 out of range: (2:4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Clear();
        m_probe->resets = 0;
        if (c.value) SetParam(kFirst, *c.value);
        // A second input that the step under test does not read; whether it survives shows if the
        // whole message was reset or not.
        SetParam(kSecond, "other input");
        const auto writer = Writer();
        ASSERT_EQ(writer->Begin("XX."), 0);
        RequestStep row =
            c.minWidth == c.maxWidth
                ? F::Exact(kFirst, c.minWidth, c.capacity).SizeText(c.size.number)
                : F::Range(kFirst, c.minWidth, c.maxWidth, c.capacity).SizeText(c.size.number);
        if (c.size.asWrongSize) row = row.OverLimitAsMismatch();
        const int result = writer->Step(row);
        const int position = writer->Position();
        EXPECT_EQ(result, c.result);
        if (c.result == RESULT_SUCCESS) {
            // For "ABCD" the request becomes "XX.ABCD" and the position 3 + 4 = 7.
            EXPECT_EQ(Request(), "XX." + *c.value);
            EXPECT_EQ(position, 3 + static_cast<int>(c.value->size()));
            EXPECT_EQ(m_probe->resets, 0);
            EXPECT_TRUE(HasValue(kSecond));
        } else {
            // A refused value leaves no trace: the text and the position are those that Begin()
            // left.
            EXPECT_EQ(Request(), "XX.");
            EXPECT_EQ(position, 3);
            // The failing field clears every input of the message.
            EXPECT_EQ(m_probe->resets, 1);
            EXPECT_FALSE(HasValue(kFirst));
            EXPECT_FALSE(HasValue(kSecond));
            EXPECT_TRUE(HasLine(c.line)) << c.line;
        }
        // A successful case leaves kSecond stored, and an absent-value case relies on kFirst being
        // unset, so each case starts from an empty store.
        m_store->ResetData(-1);
    }
}

// Tries the last start that fits and the first that does not. With a size of 8190, four characters
// from 8185 end at 8189 and are accepted; from 8186 they would end at 8190 and are refused, which
// keeps one byte of the buffer free.
TEST_F(FieldOperationsTest, NoFormLetsTheTextReachTheBufferSize) {
    constexpr int kSize = MessageManager::REQUEST_BUFFER_SIZE;
    // Each form appends a 4-character value at a position: the text may end at 8189 characters.
    struct Form {
        const char* what;
        std::function<int(RequestWriter& writer)> add;
    };
    const auto row = [](RequestStep step) {
        // The step is captured by value because the lambda runs later, when the temporary it was
        // built from is gone.
        return [step](RequestWriter& writer) { return writer.Step(step); };
    };
    // Where a form has a read limit it is 5, so the four-character value passes its own checks and
    // only the buffer end can refuse it.
    const Form forms[] = {
        {"exact", row(F::Exact(kFirst, 4, 5))},
        {"range", row(F::Range(kFirst, 1, 4, 5))},
        {"whole value", row(F::Whole(kFirst).NotEmpty())},
        {"any value", row(F::Whole(kFirst).SkipWhenAbsent())},
        {"text", [](RequestWriter& writer) { return writer.AddText("ABCD"); }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        for (const int start : {kSize - 5, kSize - 4}) {
            LogCapture::Clear();
            SetParam(kFirst, "ABCD");
            const auto writer = Writer();
            ASSERT_EQ(writer->Begin(""), 0);
            // Jumps close to the end without writing the text before it. Those bytes stay zero, so
            // Request() would read as empty and the check below looks at the buffer from the start
            // position instead.
            writer->MoveTo(start);
            const int result = form.add(*writer);
            const int position = writer->Position();
            if (start + 4 < kSize) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(position, kSize - 1);
                EXPECT_EQ(std::string(m_manager->GetRequestBuffer() + start, 4), "ABCD");
            } else {
                EXPECT_EQ(result, RESULT_ERROR_PARAMETER_LEN);
                EXPECT_EQ(position, start);
                EXPECT_TRUE(HasLine("Probe: oversize message. Max size message is 8190"));
                // Holds for the plain text form too, although it reads no parameter: running out
                // of room resets the message's inputs whichever form hit the limit.
                EXPECT_FALSE(HasValue(kFirst)) << "inputs are cleared";
            }
            // Without this, "ABCD" written by one form would still be there for the next one and
            // could hide a missing write.
            std::memset(m_manager->GetRequestBuffer(), 0, kSize);
            m_store->ResetData(-1);
        }
    }
}

TEST_F(FieldOperationsTest, WholeAndAnyValueForms) {
    // Whole value: absent and empty are both missing.
    EXPECT_EQ(Writer()->Step(F::Whole(kFirst).NotEmpty()), RESULT_ERROR_PARAMETER);
    EXPECT_TRUE(HasLine("Probe: parameter 514 is mandatory"));
    SetParam(kFirst, "");
    SetParam(kSecond, "x");
    EXPECT_EQ(Writer()->Step(F::Whole(kFirst).NotEmpty()), RESULT_ERROR_PARAMETER);
    // The empty value failed like an absent one, and the reset took the unrelated input with it.
    EXPECT_FALSE(HasValue(kSecond));
    SetParam(kFirst, "any length");
    const auto writer = Writer();
    ASSERT_EQ(writer->Begin(""), 0);
    EXPECT_EQ(writer->Step(F::Whole(kFirst).NotEmpty()), 0);
    EXPECT_EQ(writer->Position(), 10);

    // Any value, optional: absent leaves the request and the other inputs alone.
    m_probe->resets = 0;
    SetParam(kSecond, "x");
    // Drops the lines of the earlier failures, so the check for an empty log covers the skipped
    // step alone.
    LogCapture::Clear();
    EXPECT_EQ(writer->Step(F::Whole(kThird).SkipWhenAbsent()), 0);
    EXPECT_EQ(writer->Position(), 10);
    EXPECT_EQ(m_probe->resets, 0);
    EXPECT_TRUE(LogCapture::Lines().empty());
    // Mandatory: the reset and the line.
    EXPECT_EQ(writer->Step(F::Whole(kThird)), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(m_probe->resets, 1);
    EXPECT_TRUE(HasLine("Probe: parameter 516 is mandatory"));
    // An empty value is consumed and adds nothing; values are taken oldest first.
    AddParam(kThird, "");
    AddParam(kThird, "-two");
    EXPECT_EQ(writer->Step(F::Whole(kThird).SkipWhenAbsent()), 0);
    EXPECT_EQ(writer->Position(), 10);
    // The previous step used up the empty value, so this one takes "-two" and moves the position
    // from 10 to 14. The same writer carries on after the failed mandatory step, with its earlier
    // text intact.
    EXPECT_EQ(writer->Step(F::Whole(kThird).SkipWhenAbsent()), 0);
    EXPECT_EQ(writer->Position(), 14);
    EXPECT_EQ(Request(), "any length-two");
    EXPECT_FALSE(HasValue(kThird));
}

// The text is six characters with separators at indexes 1 and 4, so successful reads leave the
// position just past them, at 2 and then 5.
TEST_F(FieldOperationsTest, AnswerFieldsEndAtTheirSeparatorWithinTheLength) {
    const std::string text = "a" + kFs + "bb" + kFs + "c";
    const AnswerReader answer(text.data(), 6);
    // Reads the next field and stores it (replacing, or as one more value): -152 without a separator.
    const auto store = [&](const AnswerReader& reader, int id, int& position, bool add) {
        // NextField() moves the position itself, and only when it finds a separator.
        const std::optional<std::string_view> field = reader.NextField(position, Wire::FS);
        // The cast keeps both return statements of the same type, as a lambda with a deduced
        // return type requires.
        if (!field) return static_cast<int>(RESULT_ERROR_PARAMETER);
        return add ? m_probe->AddValue(m_manager.get(), id, *field) : m_probe->SetValue(m_manager.get(), id, *field);
    };
    int position = 0;
    ASSERT_EQ(store(answer, kFirst, position, false), 0);
    EXPECT_EQ(position, 2);
    ASSERT_EQ(store(answer, kSecond, position, true), 0);
    EXPECT_EQ(position, 5);
    // No separator before the end: the field is not taken and the position stays.
    EXPECT_EQ(store(answer, kThird, position, false), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(position, 5);
    // A separator past the given length is not seen.
    position = 0;
    // A length of 1 covers just the "a"; the separator at index 1 lies outside it.
    EXPECT_EQ(store(AnswerReader(text.data(), 1), kThird, position, false), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(position, 0);
    // Adding keeps earlier values.
    position = 2;
    ASSERT_EQ(store(answer, kSecond, position, true), 0);
    EXPECT_EQ(Param(*m_store, kFirst), "a");
    EXPECT_EQ(Param(*m_store, kSecond), "bb");
    // Read twice because "bb" was added twice, the second time after going back to position 2.
    EXPECT_EQ(Param(*m_store, kSecond), "bb");
    // Neither of the two failed attempts stored anything under this id.
    EXPECT_EQ(Param(*m_store, kThird), "<none>");
}

TEST_F(FieldOperationsTest, ResetParametersInRangeIsInclusiveAndEmptyWhenReversed) {
    // Four neighbouring ids, so that clearing 4 to 5 leaves one on each side to show that the
    // range does not spill over.
    for (int id = 3; id <= 6; ++id) SetParam(id, "v");
    // With the first id above the last the range is empty: nothing is cleared, and the ends are
    // not swapped.
    m_probe->ResetParametersInRange(m_manager.get(), 5, 3);
    for (int id = 3; id <= 6; ++id) EXPECT_TRUE(HasValue(id)) << id;
    m_probe->ResetParametersInRange(m_manager.get(), 4, 5);
    EXPECT_TRUE(HasValue(3));
    EXPECT_FALSE(HasValue(4));
    EXPECT_FALSE(HasValue(5));
    EXPECT_TRUE(HasValue(6));
}

}  // namespace
