// One whole sale through ProcessOnDemand (swipe, chip, quick chip) with the real SDK against the
// terminal simulator on a pseudo-terminal and the gateway simulator over HTTPS, on the real clock.
//
// The terminal answers what waits for the customer (the card presented, the chip's card data and
// final decision, the card taken out) 300 ms after the request, as a quick customer would. A sale's time is then the fixed
// sleeps the flows name (pauses after messages, the result shown for 3 s), the time the engine
// waits while the customer has not answered yet, and the rest: the overhead. The engine's clock,
// SDK and HTTPS client are wrapped to split it: the wake latency (from the answer stored in its
// slot to the waiting flow going on), SDK calls, HTTPS posts, and other work. Each kind runs twice
// in the same run: with waits that wake as soon as the answer is stored, and with waits that sleep
// out each 0.8 s pass as a polling design does (the same engine, its clock's waits ignoring the
// wake). The summary after the runs prints each overhead with its breakdown, the ratio of the two,
// and whether the goal of at most 50 ms of overhead per sale is met.
//
// The gateway's transaction request of a chip sale, built from its record, runs beside the same
// document's pieces appended to one string (the least an appending builder does); the summary
// prints both and their ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GatewayCertificates.h"
#include "GatewaySimulator.h"
#include "TerminalSales.h"
#include "TerminalSimulator.h"
#include "common/Logger.h"
#include "engine/EngineClock.h"
#include "engine/EngineConfig.h"
#include "engine/GatewayRequests.h"
#include "engine/HttpsClient.h"
#include "engine/QX_ZEM.h"
#include "engine/SdkInstances.h"
#include "engine/TerminalSdk.h"
#include "engine/VarnelData.h"

namespace {

using namespace zem_test_support;
using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

// Time per part of the sales of one run, in nanoseconds.
struct Breakdown {
    std::atomic<long long> sleeps{0};    // fixed sleeps, as the flows ask for them
    std::atomic<long long> terminal{0};  // waiting while no answer had been stored yet
    std::atomic<long long> latency{0};   // from an answer stored in its slot to the wait's end
    std::atomic<long long> sdk{0};       // in SDK calls on the request's thread
    std::atomic<long long> https{0};     // in HTTPS posts
    void reset() { sleeps = terminal = latency = sdk = https = 0; }
};

long long nanosOf(Clock::time_point time) {
    return std::chrono::duration_cast<Nanos>(time.time_since_epoch()).count();
}

long long since(Clock::time_point start) {
    return nanosOf(Clock::now()) - nanosOf(start);
}

// The engine's message callback, and when the SDK last called it: the callback reads the answer and
// stores its slot, so the wake latency counts from the answer's delivery to the engine.
std::atomic<ZEM_SDK_MessageCallBackWithInstanceId> engineCallback{nullptr};
std::atomic<long long> lastStored{0};

extern "C" void timedMessageCallBack(unsigned instanceId, int msgId, void* userData) {
    lastStored = nanosOf(Clock::now());
    if (ZEM_SDK_MessageCallBackWithInstanceId callback = engineCallback.load()) callback(instanceId, msgId, userData);
}

class TimedClock final : public EngineClock {
  public:
    TimedClock(Breakdown& breakdown, bool polling) : breakdown_(breakdown), polling_(polling) {}
    void sleepFor(Nanos duration) override {
        breakdown_.sleeps += duration.count() > 0 ? duration.count() : 0;
        inner_->sleepFor(duration);
    }
    std::chrono::system_clock::time_point now() override { return inner_->now(); }
    Clock::time_point monotonicNow() override { return inner_->monotonicNow(); }
    bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                   const std::function<bool()>& woken) override {
        const long long start = nanosOf(Clock::now());
        bool result;
        if (polling_) {
            // Sleeps out the pass whatever is stored meanwhile, then looks.
            condition.wait_until(lock, deadline, [] { return false; });
            result = woken();
        } else {
            result = inner_->waitUntil(condition, lock, deadline, woken);
        }
        const long long end = nanosOf(Clock::now());
        const long long stored = result ? std::max(start, std::min(end, lastStored.load())) : end;
        breakdown_.terminal += stored - start;
        breakdown_.latency += end - stored;
        return result;
    }

  private:
    Breakdown& breakdown_;
    bool polling_;
    std::shared_ptr<EngineClock> inner_ = systemEngineClock();
};

// Every call on the request's thread is timed; the message callback goes through
// timedMessageCallBack, which notes when each answer was stored.
class TimedSdk final : public TerminalSdk {
  public:
    TimedSdk(std::shared_ptr<TerminalSdk> inner, Breakdown& breakdown) : inner_(std::move(inner)), breakdown_(breakdown) {}
    int Initialize() override { return timed([&] { return inner_->Initialize(); }); }
    std::string GetVersion() override { return timed([&] { return inner_->GetVersion(); }); }
    int Shutdown() override { return timed([&] { return inner_->Shutdown(); }); }
    int SetMessageCallBackWithInstanceId(int instanceId, ZEM_SDK_MessageCallBackWithInstanceId callback,
                                         void* userData) override {
        engineCallback = callback;
        return timed([&] {
            return inner_->SetMessageCallBackWithInstanceId(instanceId, callback ? timedMessageCallBack : nullptr,
                                                            userData);
        });
    }
    void SetLogCallBack(ZEM_SDK_LogCallBack callback) override { inner_->SetLogCallBack(callback); }
    void SetDefaultLogLevel(LOG_LEVEL level) override { inner_->SetDefaultLogLevel(level); }
    int SetCommTimeouts(TAG_SETTINGS_COMM_TIMEOUTS timeouts) override {
        return timed([&] { return inner_->SetCommTimeouts(timeouts); });
    }
    int Connect(const TAG_SETTINGS_COMMUNICATION& settings) override { return timed([&] { return inner_->Connect(settings); }); }
    int Reconnect() override { return timed([&] { return inner_->Reconnect(); }); }
    int Disconnect() override { return timed([&] { return inner_->Disconnect(); }); }
    int ProcessMessage(int msgId) override { return timed([&] { return inner_->ProcessMessage(msgId); }); }
    int SetParam(int paramId, const char* data, int len) override {
        return timed([&] { return inner_->SetParam(paramId, data, len); });
    }
    int AddParam(int paramId, const char* data, int len) override {
        return timed([&] { return inner_->AddParam(paramId, data, len); });
    }
    // Also called by the engine's callback on the event-queue thread: not counted.
    int GetParam(int paramId, char* data, int* len) override { return inner_->GetParam(paramId, data, len); }
    int GetParamLen(int paramId) override { return inner_->GetParamLen(paramId); }
    int AddTagParam(int msgId, int tagId, const unsigned char* data, int len) override {
        return timed([&] { return inner_->AddTagParam(msgId, tagId, data, len); });
    }
    int GetTagParam(int msgId, unsigned char* data, int* len) override { return inner_->GetTagParam(msgId, data, len); }
    int GetTagParamLen(int msgId) override { return inner_->GetTagParamLen(msgId); }

  private:
    template <typename Call>
    auto timed(Call call) -> decltype(call()) {
        const Clock::time_point start = Clock::now();
        auto result = call();
        breakdown_.sdk += since(start);
        return result;
    }

    std::shared_ptr<TerminalSdk> inner_;
    Breakdown& breakdown_;
};

class TimedHttps final : public HttpsClient {
  public:
    TimedHttps(std::unique_ptr<HttpsClient> inner, Breakdown& breakdown) : inner_(std::move(inner)), breakdown_(breakdown) {}
    std::optional<std::string> post(const std::string& url, const std::string& body, std::int64_t timeout) override {
        const Clock::time_point start = Clock::now();
        std::optional<std::string> reply = inner_->post(url, body, timeout);
        breakdown_.https += since(start);
        return reply;
    }

  private:
    std::unique_ptr<HttpsClient> inner_;
    Breakdown& breakdown_;
};

class DiscardingSink final : public LogSink {
  public:
    void write(const LogRecord&) override {}
};

const std::string kApproval = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID>"
                              "<EMVRES>T8A:3030;</EMVRES></PAYMENTRESPONSE>";
const SaleCard kCard = {"4111111111111111", "%B4111111111111111^TEST/CARD^2512101123456789?",
                        "4111111111111111=25121011234567890", "TEST/CARD",
                        "0123456789ABCDEF0000FFFF9876543210E0"};

// Per sale, in seconds: the whole sale and its parts.
struct Figures {
    double sale = 0, sleeps = 0, terminal = 0, latency = 0, sdk = 0, https = 0;
    double overhead() const { return sale - sleeps - terminal; }
    double other() const { return overhead() - latency - sdk - https; }
};
struct Result {
    Figures median;          // the sale with the median overhead
    double lowest = 0;       // lowest and highest overhead of the run's sales
    double highest = 0;
};
std::map<std::string, Result>& results() {
    static std::map<std::string, Result> figures;
    return figures;
}

const char* kindName(SaleKind kind) {
    return kind == SaleKind::Swipe ? "swipe" : kind == SaleKind::Chip ? "chip" : "quick chip";
}

void BM_Sale(benchmark::State& state, SaleKind kind, bool polling) {
    static GatewayCertificates certificates;
    Logger::setSink(std::make_shared<DiscardingSink>());
    GatewaySimulator gateway(certificates.serverCertificateFile(), certificates.serverKeyFile());
    gateway.setDefaultReply({200, kApproval});
    TerminalSimulator sim{TerminalSimulator::Pty{}};
    scriptTerminalBasics(sim);
    scriptTerminalCard(sim, kind, kCard, std::chrono::milliseconds(300));

    auto config = std::make_shared<EngineConfig>();
    const std::string port = std::to_string(gateway.port());
    config->gatewayDomain = "gateway.test:" + port;
    config->caFile = certificates.authorityFile();
    config->resolve.push_back("sandbox.gateway.test:" + port + ":127.0.0.1");
    Breakdown breakdown;
    QX_ZEM::Dependencies dependencies;
    dependencies.config = config;
    dependencies.clock = std::make_shared<TimedClock>(breakdown, polling);
    dependencies.sdk = std::make_shared<TimedSdk>(makeZemSdk(), breakdown);
    dependencies.https = std::make_shared<TimedHttps>(makeCurlHttpsClient(*config), breakdown);
    const std::string payload = "<TRANSTYPE>SALE</TRANSTYPE><AMOUNT>12.34</AMOUNT><VNUSER>u</VNUSER><VNPASS>p</VNPASS>"
                                "<URL>sandbox</URL><CONNECTTO>" + sim.slavePath() + "</CONNECTTO>";
    const auto sale = [&] { return QX_ZEM::create(dependencies)->ProcessOnDemand(payload); };

    // The SDK goes down when the run ends, however it ends, and after the figures: the next run
    // connects to a terminal of its own, and the shutdown is no part of a sale.
    struct SdkDown {
        ~SdkDown() {
            if (std::shared_ptr<QX_ZEM> engine = SdkInstances::engineOf(SdkInstances::kEngineInstance)) {
                engine->Delterix_Disconnect();
                engine->Delterix_ShutdownSDK();
            }
        }
    } sdkDown;
    // The first sale opens the link; the SDK then stays connected, as across a merchant's sales.
    if (sale() != kApproval) return state.SkipWithError("the warm-up sale failed");
    breakdown.reset();
    // Each sale's figures; the summary takes the median sale by overhead, which a busy machine's
    // occasional stall does not move.
    std::vector<Figures> sales;
    const auto seconds = [](const std::atomic<long long>& nanos) { return static_cast<double>(nanos) / 1e9; };
    for (auto _ : state) {
        breakdown.reset();
        const Clock::time_point start = Clock::now();
        const std::string reply = sale();
        const double time = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(time);
        if (reply != kApproval) return state.SkipWithError("a sale failed");
        sales.push_back({time, seconds(breakdown.sleeps), seconds(breakdown.terminal), seconds(breakdown.latency),
                         seconds(breakdown.sdk), seconds(breakdown.https)});
    }
    std::sort(sales.begin(), sales.end(), [](const Figures& a, const Figures& b) { return a.overhead() < b.overhead(); });
    const Figures& median = sales[sales.size() / 2];
    state.counters["overhead_ms"] = median.overhead() * 1e3;
    state.counters["sleeps_ms"] = median.sleeps * 1e3;
    state.counters["customer_ms"] = median.terminal * 1e3;
    Result& result = results()[std::string(kindName(kind)) + (polling ? "/polling" : "")];
    result.median = median;
    result.lowest = sales.front().overhead();
    result.highest = sales.back().overhead();
}

BENCHMARK_CAPTURE(BM_Sale, Swipe, SaleKind::Swipe, false)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sale, SwipePolling, SaleKind::Swipe, true)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sale, Chip, SaleKind::Chip, false)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sale, ChipPolling, SaleKind::Chip, true)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sale, QuickChip, SaleKind::QuickChip, false)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sale, QuickChipPolling, SaleKind::QuickChip, true)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// ---- The transaction request document -------------------------------------------------------------

// A chip sale's record with every customer element and the chip's tags.
void fillChipSale(VarnelData& record) {
    record.VNUSER = "merchant-user";
    record.VNPASS = "merchant-pass";
    record.VNCLIENTID = "12345";
    record.VNKEY = "A1B2C3D4E5F60718293A4B5C6D7E8F90";
    record.TransactionType = "SALE";
    record.Amount = 1234;
    record.AmountAdj = 100;
    record.AmountTax = 50;
    record.DESCRIPTION = "Two coffees and a cake";
    record.Res_InvoiceNubmer = "INV-000123";
    record.VN_TRACE = "6123123456789012";
    record.ADJTAXRATE = "8.25";
    record.CURRENCY = "USD";
    record.NAME = "TEST/CARD";
    record.VNCID = "C-998877";
    record.ADDCUSTOMER = "FALSE";
    record.REQUESTTOKEN = "TRUE";
    record.Track = kCard.track2;
    record.Track2 = kCard.track2;
    record.Track3 = ";4111111111111111=25121011234567890123456789?";
    record.VNREADER = "DX-9";
    record.EMVTag = "T4F:A0000000031010;T57:4111111111111111D25121011234567890F;T5A:4111111111111111;"
                    "T5F20:544553542F43415244;T5F24:251231;T5F2A:0840;T5F34:01;T82:3C00;T84:A0000000031010;"
                    "T95:0000008000;T9A:251216;T9C:00;T9F02:000000001234;T9F03:000000000000;T9F06:A0000000031010;"
                    "T9F10:06010A03A0A000;T9F1A:0840;T9F26:8E274136B2C1D0E9;T9F27:80;T9F33:E0F8C8;T9F34:1E0300;"
                    "T9F35:22;T9F36:0012;T9F37:9A8B7C6D;TFF21:3B343131313131313131;TDF79:0467;TDF78:81075207;";
    record.VN_isEMV = true;
    record.VN_isContactless = true;
    record.EMAIL = "customer@example.test";
    record.ADDRESS1 = "1 Main Street";
    record.ADDRESS2 = "Suite 100";
    record.CITY = "Springfield";
    record.COUNTRY = "US";
    record.STATE = "IL";
    record.ZIP = "62701";
    record.PHONE = "5551234567";
    record.CUSTOMERNAME = "Test Customer";
    record.SOURCE = "MOBILE";
    record.SOURCEVERSION = "5.32.1";
    record.Unit_SN = "81075207";
    record.CUSTOMDATA = "table 4";
    record.VNCUSTOMID1 = "custom-1";
    record.VNCUSTOMID2 = "custom-2";
    record.VNCUSTOMID3 = "custom-3";
}

// Nanoseconds per document of the two runs below, the median of their repetitions (DocumentReporter).
std::map<std::string, double>& documentResults() {
    static std::map<std::string, double> figures;
    return figures;
}

void BM_TransactionRequest(benchmark::State& state) {
    VarnelData record;
    fillChipSale(record);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string document = GenerateAPIV3XML(record);
        bytes = document.size();
        benchmark::DoNotOptimize(document);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// The same document's pieces (each from one "<" to the next) appended to a fresh string.
void BM_TransactionRequestPlainAppend(benchmark::State& state) {
    VarnelData record;
    fillChipSale(record);
    const std::string document = GenerateAPIV3XML(record);
    std::vector<std::string> pieces;
    for (size_t at = 0; at < document.size();) {
        const size_t next = document.find('<', at + 1);
        pieces.push_back(document.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos ? document.size() : next;
    }
    for (auto _ : state) {
        std::string out;
        for (const std::string& piece : pieces) out.append(piece);
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = static_cast<double>(document.size());
}

BENCHMARK(BM_TransactionRequest);
BENCHMARK(BM_TransactionRequestPlainAppend);

// Keeps each document run's mean time per document for the summary.
class DocumentReporter final : public benchmark::ConsoleReporter {
  public:
    DocumentReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            if (run.run_type != Run::RT_Iteration || name.rfind("BM_TransactionRequest", 0) != 0) continue;
            const double nanos = run.GetAdjustedRealTime() * nanosPerUnit(run.time_unit);
            const std::string key = name.find("PlainAppend") != std::string::npos ? "append" : "builder";
            std::vector<double>& times = times_[key];
            times.push_back(nanos);
            std::vector<double> sorted = times;
            std::sort(sorted.begin(), sorted.end());
            documentResults()[key] = sorted[sorted.size() / 2];
        }
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    static double nanosPerUnit(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond:
                return 1e9;
            case benchmark::kMillisecond:
                return 1e6;
            case benchmark::kMicrosecond:
                return 1e3;
            default:
                return 1;
        }
    }
    std::map<std::string, std::vector<double>> times_;
};

void printSummary() {
    const auto builder = documentResults().find("builder");
    const auto append = documentResults().find("append");
    if (builder != documentResults().end() && append != documentResults().end() && append->second > 0)
        std::printf("\nTransaction request of a chip sale, median of the runs: built %.0f ns, plain append %.0f ns;"
                    " ratio, built / plain append = %.2f\n",
                    builder->second, append->second, builder->second / append->second);
    if (results().empty()) return;
    constexpr double kGoal = 0.050;
    std::printf("\nThe median sale of each run, in ms: the sale = fixed sleeps + waiting for the customer +\n"
                "overhead, the overhead split into wake latency (answer delivered to the flow going on), SDK calls,\n"
                "HTTPS posts and other work.\n");
    for (SaleKind kind : {SaleKind::Swipe, SaleKind::Chip, SaleKind::QuickChip}) {
        const std::string name = kindName(kind);
        for (const char* variant : {"", "/polling"}) {
            const auto found = results().find(name + variant);
            if (found == results().end()) continue;
            const Figures& f = found->second.median;
            std::printf("%-19s sale %7.1f = sleeps %7.1f + customer %6.1f + overhead %6.1f"
                        " (latency %6.1f, SDK %5.1f, HTTPS %5.1f, other %5.1f); overhead of all sales %.1f to %.1f\n",
                        (name + variant).c_str(), f.sale * 1e3, f.sleeps * 1e3, f.terminal * 1e3, f.overhead() * 1e3,
                        f.latency * 1e3, f.sdk * 1e3, f.https * 1e3, f.other() * 1e3, found->second.lowest * 1e3,
                        found->second.highest * 1e3);
        }
        const auto woken = results().find(name);
        const auto polled = results().find(name + "/polling");
        if (woken == results().end()) continue;
        const double overhead = woken->second.median.overhead();
        std::printf("%-19s goal of at most 50 ms overhead: %s", "", overhead <= kGoal ? "met" : "MISSED");
        if (polled != results().end() && polled->second.median.overhead() > 0)
            std::printf("; overhead ratio, woken / polling = %.3f", overhead / polled->second.median.overhead());
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    DocumentReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary();
    benchmark::Shutdown();
    return 0;
}
