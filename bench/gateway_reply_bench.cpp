// The cost of reading a chip sale's gateway reply with libxml2 (GatewayReply) against the flat
// judge the engine used before, which scanned the reply's tags itself.
//
// The earlier judge of a chip answer made four placement checks (isMisplacedElement of
// VNUNIQUEID twice, RESULT and EMVRES, each a walk over every tag of the reply and a lookup), the
// flat lookups of those elements, and two walks of its own that checked every element was closed
// in order. The placement checks and the lookups are still the request's (TagText.h); the two
// order walks are gone. The peer runs twice: with the four checks and the lookups alone, which
// costs less than the earlier judge did, and with two more placement checks standing in for the
// order walks, which costs a little more (a check's walk does more per tag, then a lookup). The
// earlier judge's cost lies between the two, and the summary prints the ratio against each.
//
// Two replies: a chip approval as a gateway writes it (a declaration, a namespace, line breaks, an
// escaped text; about 300 bytes), and a batch listing of 200 transactions (about 26 KB).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "RatioReporter.h"
#include "engine/GatewayReply.h"
#include "engine/TagText.h"

namespace {

const std::string& approval() {
    static const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<PAYMENTRESPONSE xmlns=\"urn:gateway\">\r\n"
        "  <RESULT>APPROVAL</RESULT>\r\n  <RESTEXT>Fish &amp; Chips</RESTEXT>\r\n"
        "  <AUTHCODE>A12345</AUTHCODE>\r\n  <VNUNIQUEID>U-1234567</VNUNIQUEID>\r\n"
        "  <EMVRES>T8A:3030;T91:0A1B2C3D4E5F60718293;</EMVRES>\r\n  <CARDTYPE>VISA</CARDTYPE>\r\n"
        "</PAYMENTRESPONSE>\r\n";
    return text;
}

const std::string& listing() {
    static const std::string text = [] {
        std::string built = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><RESTEXT>BATCH</RESTEXT>";
        for (int i = 0; i < 200; ++i) {
            const std::string n = std::to_string(1000000 + i);
            built += "<TRANSACTION><VNUNIQUEID>U-" + n + "</VNUNIQUEID><AMOUNT>12.84</AMOUNT>"
                     "<CARDTYPE>VISA</CARDTYPE><AUTHCODE>A" + n + "</AUTHCODE></TRANSACTION>";
        }
        return built + "</PAYMENTRESPONSE>";
    }();
    return text;
}

const std::string& replyOf(const benchmark::State& state) {
    return state.range(0) == 0 ? approval() : listing();
}

// What the chip flow reads of a reply: refused or not, then the three elements it acts on.
void BM_LibxmlReading(benchmark::State& state) {
    const std::string& body = replyOf(state);
    for (auto _ : state) {
        const GatewayReply reply = GatewayReply::read(body);
        benchmark::DoNotOptimize(reply.refusal(ReplyUse::ChipAnswer));
        benchmark::DoNotOptimize(reply.result());
        benchmark::DoNotOptimize(reply.emvResult());
        benchmark::DoNotOptimize(reply.saleId());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(body.size()));
}
BENCHMARK(BM_LibxmlReading)->Arg(0)->Arg(1)->UseRealTime();

// The earlier judge's placement checks of the chip answer and its lookups, with `orderWalks` more
// checks standing in for its two order walks.
bool previousJudge(std::string_view body, int orderWalks) {
    bool refused = false;
    for (const char* tag : {"VNUNIQUEID", "RESULT", "EMVRES", "VNUNIQUEID"})
        refused |= isMisplacedElement(body, tag) ||
                   GetXMLValuefromString(body, tag).find_first_of("<&") != std::string::npos;
    for (int i = 0; i < orderWalks; ++i) refused |= isMisplacedElement(body, "PAYMENTRESPONSE");
    for (const char* tag : {"RESULT", "EMVRES", "VNUNIQUEID"}) benchmark::DoNotOptimize(GetXMLValuefromString(body, tag));
    return refused;
}

void BM_PreviousJudgeChecks(benchmark::State& state) {
    const std::string& body = replyOf(state);
    for (auto _ : state) benchmark::DoNotOptimize(previousJudge(body, 0));
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(body.size()));
}
BENCHMARK(BM_PreviousJudgeChecks)->Arg(0)->Arg(1)->UseRealTime();

void BM_PreviousJudgeWalks(benchmark::State& state) {
    const std::string& body = replyOf(state);
    for (auto _ : state) benchmark::DoNotOptimize(previousJudge(body, 2));
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(body.size()));
}
BENCHMARK(BM_PreviousJudgeWalks)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return zem_bench::RunWithRatios(
        argc, argv,
        {{"chip approval, libxml2 / earlier judge (checks only)", "BM_LibxmlReading/0/real_time",
          "BM_PreviousJudgeChecks/0/real_time"},
         {"chip approval, libxml2 / earlier judge (with order walks)", "BM_LibxmlReading/0/real_time",
          "BM_PreviousJudgeWalks/0/real_time"},
         {"batch listing, libxml2 / earlier judge (checks only)", "BM_LibxmlReading/1/real_time",
          "BM_PreviousJudgeChecks/1/real_time"},
         {"batch listing, libxml2 / earlier judge (with order walks)", "BM_LibxmlReading/1/real_time",
          "BM_PreviousJudgeWalks/1/real_time"}});
}
