// The request rows of the table messages (a writer of the table family) and of the step-built
// families (one of the steps family) differ in a few rules that callers rely on. Each case runs one row of each
// kind over the same stored values and shows what each sends, logs and returns.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "messages/FieldTables.h"
#include "MessageTestSupport.h"
#include "messages/RequestBuilder.h"

namespace {

using namespace message_test;
namespace F = message_layout;

constexpr int kValue = P98_INP_TYPE;  // an input of the probe messages
constexpr int kOther = P98_INP_DATA;  // not an input of the probe messages

const MessageCatalogueRow kProbeRow{M02_RESERVED, "Probe", nullptr, "99.", false, MessageBase::CMessage,
                                    AwaitRule::No, ParseRule::NotRecognised, -1, nullptr, false};

// Records how many log lines there were when the inputs were cleared.
struct ClearWatch {
    std::optional<std::size_t> linesAtClear;
    void Cleared() {
        if (!linesAtClear) linesAtClear = LogCapture::Lines().size();
    }
};

class TableProbe final : public CMessage {
  public:
    TableProbe(MessageRegistry* owner, const F::MessageLayout* layout, ClearWatch& watch)
        : CMessage(owner, kProbeRow, layout), m_watch(watch) {}
    void ResetInputParameters(MessageContext* manager) override {
        m_watch.Cleared();
        CMessage::ResetInputParameters(manager);
    }

  private:
    ClearWatch& m_watch;
};

class StepProbe final : public CMessage {
  public:
    StepProbe(MessageRegistry* owner, std::vector<RequestStep> steps, ClearWatch& watch)
        : CMessage(owner, kProbeRow, &kLayout), m_steps(std::move(steps)), m_watch(watch) {}
    int Process(MessageContext* manager) override {
        return ProcessRequest(manager, F::StepsRequest("Probe", m_steps));
    }
    void ResetInputParameters(MessageContext* manager) override {
        m_watch.Cleared();
        CMessage::ResetInputParameters(manager);
    }

  private:
    static constexpr F::MessageLayout kLayout{nullptr, nullptr, {kValue, kValue}};
    std::vector<RequestStep> m_steps;
    ClearWatch& m_watch;
};

// What a request did.
struct Outcome {
    int result = 0;
    std::string sent;                        // the request text, "" when nothing was sent
    std::vector<std::string> errors;         // the ERROR lines
    std::optional<std::size_t> linesAtClear; // log lines written before the inputs were cleared
    std::string leftOther;                   // what kOther holds afterwards
};

class RequestRulesTest : public ManagerFixture {
  protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        AnswerEveryRequestWith({});
    }

    // Stores values through `store`, runs the message `make` installs and tells what it did.
    Outcome Run(const std::function<void()>& store,
                const std::function<std::unique_ptr<CMessage>(MessageManager*, ClearWatch&)>& make) {
        m_store->ResetData(-1);
        store();
        ClearWatch watch;
        CMessage* const message =
            m_manager->InstallMessage([&](MessageManager* owner) { return make(owner, watch); });
        LogCapture::Clear();
        const std::size_t sentBefore = m_link.Sent().size();
        Outcome outcome;
        outcome.result = message->Process(m_manager.get());
        const std::vector<std::string> sent = m_link.Sent();
        if (sent.size() > sentBefore) outcome.sent = sent.back();
        for (std::string line : LogCapture::Lines()) {
            if (line.find("ERROR") == std::string::npos) continue;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            outcome.errors.push_back(line.substr(line.find("Probe:")));
        }
        outcome.linesAtClear = watch.linesAtClear;
        outcome.leftOther = Param(*m_store, kOther);
        return outcome;
    }

    Outcome RunTable(const std::function<void()>& store, std::vector<F::RequestField> fields) {
        m_fields = std::move(fields);
        m_request = F::RequestLayout{"Probe", nullptr, m_fields};
        m_layout = F::MessageLayout{&m_request, nullptr, {kValue, kValue}};
        return Run(store, [this](MessageManager* owner, ClearWatch& watch) {
            return std::make_unique<TableProbe>(owner, &m_layout, watch);
        });
    }
    Outcome RunSteps(const std::function<void()>& store, std::vector<RequestStep> steps) {
        return Run(store, [&](MessageManager* owner, ClearWatch& watch) {
            return std::make_unique<StepProbe>(owner, steps, watch);
        });
    }

    std::vector<F::RequestField> m_fields;
    F::RequestLayout m_request;
    F::MessageLayout m_layout;
};

void ExpectOutcome(const Outcome& got, int result, const std::string& sent, std::vector<std::string> errors) {
    EXPECT_EQ(got.result, result);
    EXPECT_EQ(got.sent, sent);
    EXPECT_EQ(got.errors, errors);
}

// A text that leaves room for fewer than `room` more bytes in the request buffer behind "99.".
std::string Filler(int room) {
    return std::string(static_cast<std::size_t>(MessageContext::REQUEST_BUFFER_SIZE - 3 - room), 'x');
}

TEST_F(RequestRulesTest, AGroupedValueOverTheReadLimit) {
    // The next value is a grouped one: the slot has been read.
    const auto store = [this] {
        AddParam(kValue, "ABCD");
        AddParam(kValue, "ABCDEFG");
        Param(*m_store, kValue);
    };
    ExpectOutcome(RunTable(store, {F::Exact(kValue, 4, 5)}), RESULT_ERROR_PARAMETER, "",
                  {"Probe: parameter 514 is mandatory"});
    ExpectOutcome(RunSteps(store, {F::Exact(kValue, 4, 5)}), RESULT_ERROR_PARAMETER_LEN, "",
                  {"Probe: size of parameter 514 more then 5 bytes."});
}

TEST_F(RequestRulesTest, InputsAreClearedBeforeOrAfterTheErrorLine) {
    const auto none = [] {};
    const Outcome table = RunTable(none, {F::Exact(kValue, 4, 5)});
    ExpectOutcome(table, RESULT_ERROR_PARAMETER, "", {"Probe: parameter 514 is mandatory"});
    EXPECT_EQ(table.linesAtClear, 0u);
    const Outcome step = RunSteps(none, {F::Exact(kValue, 4, 5)});
    ExpectOutcome(step, RESULT_ERROR_PARAMETER, "", {"Probe: parameter 514 is mandatory"});
    EXPECT_EQ(step.linesAtClear, 1u);
}

TEST_F(RequestRulesTest, AnAbsentValueOfATableRowIsAskedOfTheStore) {
    // A table row reads within its read limit whether or not a value is there: the store traces
    // the read before the inputs are cleared and the mandatory text is written.
    SetModuleLevel("DataManager", LOG_LEVEL_DEBUG);
    const auto none = [] {};
    const std::string read = "DataManager: GetData(514)";
    const Outcome table = RunTable(none, {F::Exact(kValue, 4, 5)});
    ExpectOutcome(table, RESULT_ERROR_PARAMETER, "", {"Probe: parameter 514 is mandatory"});
    EXPECT_TRUE(HasLine(read));
    EXPECT_EQ(table.linesAtClear, 1u);
    const Outcome step = RunSteps(none, {F::Exact(kValue, 4, 5)});
    ExpectOutcome(step, RESULT_ERROR_PARAMETER, "", {"Probe: parameter 514 is mandatory"});
    EXPECT_FALSE(HasLine(read));
}

TEST_F(RequestRulesTest, TheTextBeforeAValueIsWrittenBeforeOrAfterTheRead) {
    // The text before the value does not fit, and the value has the wrong size.
    static const std::string filler = Filler(4);
    const auto store = [this] { SetParam(kOther, "ABC"); };
    const Outcome table =
        RunTable(store, {F::Text(filler.c_str()), F::Exact(kOther, 4, 5).Before("=====")});
    ExpectOutcome(table, RESULT_ERROR_PARAMETER_LEN, "", {"Probe: oversize message. Max size message is 8190"});
    EXPECT_EQ(table.leftOther, "ABC");  // never read
    const Outcome step = RunSteps(store, {F::Text(filler.c_str()),
                                          F::Exact(kOther, 4, 5).Before("=====")});
    ExpectOutcome(step, RESULT_ERROR_PARAMETER_LEN, "",
                  {"Probe: wrong size for parameter 516. The size must be 4 byte[s]"});
    EXPECT_EQ(step.leftOther, "<none>");  // read, then refused
}

TEST_F(RequestRulesTest, ADefaultStandsInWhenAbsentOrAlsoOverTheReadLimit) {
    const auto absent = [] {};
    ExpectOutcome(RunTable(absent, {F::Exact(kOther, 4, 5).Default("0000")}), 0, "99.0000", {});
    ExpectOutcome(RunSteps(absent, {F::Exact(kOther, 4, 5).Default("0000")}), 0, "99.0000", {});

    const auto tooLong = [this] { SetParam(kOther, "ABCDEFG"); };
    const Outcome table = RunTable(tooLong, {F::Exact(kOther, 4, 5).Default("0000")});
    ExpectOutcome(table, RESULT_ERROR_PARAMETER_LEN, "", {"Probe: size of parameter 516 more then 5 bytes."});
    const Outcome step = RunSteps(tooLong, {F::Exact(kOther, 4, 5).Default("0000")});
    ExpectOutcome(step, 0, "99.0000", {});
    EXPECT_EQ(step.leftOther, "ABCDEFG");  // stands aside, stays stored
}

TEST_F(RequestRulesTest, AnEmptyValueIsSkippedOrChecked) {
    const auto empty = [this] { SetParam(kValue, ""); };
    ExpectOutcome(RunTable(empty, {F::Exact(kValue, 4, 5).SkipWhenEmpty(), F::Text("!")}), 0,
                  "99.!", {});
    ExpectOutcome(RunTable(empty, {F::Exact(kValue, 4, 5).SkipWhenAbsent(), F::Text("!")}),
                  RESULT_ERROR_PARAMETER_LEN, "",
                  {"Probe: wrong size for parameter 514. The size must be 4 byte[s]"});
    ExpectOutcome(RunSteps(empty, {F::Exact(kValue, 4, 5).SkipWhenAbsent(), F::Text("!")}),
                  RESULT_ERROR_PARAMETER_LEN, "",
                  {"Probe: wrong size for parameter 514. The size must be 4 byte[s]"});

    const auto absent = [] {};
    ExpectOutcome(RunTable(absent, {F::Exact(kValue, 4, 5).SkipWhenEmpty(), F::Text("!")}), 0,
                  "99.!", {});
    ExpectOutcome(RunSteps(absent, {F::Exact(kValue, 4, 5).SkipWhenAbsent(), F::Text("!")}), 0,
                  "99.!", {});
}

}  // namespace
