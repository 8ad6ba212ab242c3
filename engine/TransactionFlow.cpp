// The transaction flow's start: the payload's tags into the record, the checks before any terminal
// or gateway work, the dispatch on the transaction type, the failure handling that makes the error
// reply.
#include "engine/TransactionFlow.h"

#include <random>
#include <string_view>

#include "engine/EngineFailure.h"
#include "engine/EngineLog.h"
#include "engine/GatewayRequests.h"
#include "engine/Money.h"
#include "engine/RequestTags.h"
#include "engine/StringQX.h"
#include "engine/TagText.h"
#include "engine/VarnelData.h"
#include "engine/XmlEscape.h"

namespace {

// The failure text of a missing or unusable amount.
constexpr const char* kNoAmount = "NO CC AMOUNT";

constexpr const char* kInvalidType = "INVALID TRANSTYPE";

// The kinds the flows name whose flow a spelling of them would not run: "Credit" runs the
// card-present sale without a credit's settings, "void" charges a card, while a gateway that trims
// or folds case books a refund or a void. SALE and PREAUTH are left out: any spelling of them runs
// the card-present flow, as they do.
constexpr std::string_view kKindsOfTheirOwnFlow[] = {
    "CREDIT",       "VOID",        "VOIDEMV",      "REMOVETOKEN", "TOKENSALE",
    "TOKENPREAUTH", "TOKENFORCE",  "TOKENCREDIT",  "BATCHINQUIRY", "CLOSE",
};

// True when the type holds only printable ASCII and the blanks tab, line feed and carriage return:
// no kind holds another byte, and a gateway that maps case beyond ASCII reads "CRED" U+0131 "T"
// (a dotless i) as CREDIT.
bool isPlainType(std::string_view type) {
    for (const char c : type)
        if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// Why the transaction type cannot be run as the kind its text names, or empty: a type holding a
// character reference ("CREDI&#84;" is no CREDIT to the engine and a CREDIT to the gateway), markup
// ("<![CDATA[CREDIT]]>" is a CREDIT to a reader of the request), a byte that is neither printable
// ASCII nor a blank, or a kind of its own flow spelled another way (" credit ", "CREDIT\n").
std::string typeRefusal(const std::string& type) {
    if (holdsReference(type)) return "Request refused: the transaction type holds a character reference";
    if (type.find('<') != std::string::npos) return "Request refused: the transaction type holds markup";
    if (!isPlainType(type)) return "Request refused: the transaction type holds a byte that is not printable ASCII";
    for (std::string_view kind : kKindsOfTheirOwnFlow)
        if (isSpelledOtherwise(type, kind))
            return "Request refused: the transaction type spells " + std::string(kind) + " another way";
    return {};
}

// Hands the request's stop to the terminal session and the gateway client while it runs.
class StopInReach {
  public:
    StopInReach(TerminalSession& terminal, GatewayClient& gateway, RequestStop& stop)
        : terminal_(terminal), gateway_(gateway) {
        terminal_.setRequestStop(&stop);
        gateway_.setRequestStop(&stop);
    }
    ~StopInReach() {
        terminal_.setRequestStop(nullptr);
        gateway_.setRequestStop(nullptr);
    }
    StopInReach(const StopInReach&) = delete;
    StopInReach& operator=(const StopInReach&) = delete;

  private:
    TerminalSession& terminal_;
    GatewayClient& gateway_;
};

unsigned traceRandom() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<unsigned>(0, 999)(generator);
}

}  // namespace

TransactionFlow::TransactionFlow(TerminalSession& terminal, GatewayClient& gateway,
                                 std::shared_ptr<const EngineConfig> config,
                                 std::shared_ptr<EngineClock> clock)
    : terminal_(terminal), gateway_(gateway), config_(std::move(config)), clock_(std::move(clock)) {}

std::string TransactionFlow::run(const std::string& payload, RequestStop& stop) {
    const StopInReach stopInReach(terminal_, gateway_, stop);
    VarnelData record;
    const std::vector<std::string> refusedAmounts = readRequestTags(payload, record);
    const GatewayTarget target = gatewayURL(GetXMLValuefromString(payload, "URL"), *config_);
    record.PostURL = target.url;
    if (isNullOrEmpty(record.VN_TRACE)) record.VN_TRACE = traceNumber(clock_->now(), traceRandom());

    bool terminalWork = false;
    try {
        // TOKENFORCE, and a type that reads as another kind, answer INVALID TRANSTYPE whatever the
        // URL and amounts; for every other kind a URL the engine will not post to, amounts it will
        // not charge, or any tag it reads that a reader of the request could find elsewhere or in
        // another form (the deciding tags first) fail before any terminal or gateway work.
        if (record.TransactionType == "TOKENFORCE") throw EngineFailure(kInvalidType);
        if (const std::string refusal = typeRefusal(record.TransactionType); !refusal.empty()) {
            engineLogError(refusal);
            throw EngineFailure(kInvalidType);
        }
        if (!target.failure.empty()) throw EngineFailure(target.failure);
        checkAmounts(record, refusedAmounts);
        if (const std::optional<MisplacedTag> misplaced = misplacedRequestTag(payload)) {
            engineLogError(std::string("Request refused: ") + misplaced->tag +
                           " is ambiguous in the request");
            throw EngineFailure(misplaced->failure);
        }
        // The earlier transaction or stored card a request names goes to the gateway as the page
        // wrote it, or the request does not go: the request's writer leaves out what XML cannot
        // carry, and "U-7" plus an ETX would void U-7.
        for (const auto& [tag, value] :
             {std::pair<const char*, const std::string&>{"UID", record.VNUniqID},
              std::pair<const char*, const std::string&>{"TOKEN", record.Res_Token}}) {
            if (!holdsDroppedCharacter(value)) continue;
            engineLogError(std::string("Request refused: ") + tag +
                           " holds a character the gateway's request cannot carry");
            throw EngineFailure(DataFormatFailure::kText);
        }
        dispatch(record, terminalWork);
    } catch (const std::exception& failure) {
        handleRequestFailure(record, &failure, terminalWork);
    } catch (...) {
        handleRequestFailure(record, nullptr, terminalWork);
    }
    // The record wipes its texts when it goes; the reply leaves it first.
    return std::move(record.FinalStrResult);
}

void TransactionFlow::checkAmounts(const VarnelData& record, const std::vector<std::string>& refused) const {
    if (!refused.empty()) {
        std::string names;
        for (const std::string& name : refused) names += (names.empty() ? "" : ", ") + name;
        engineLogError("Request refused: no amount the engine takes in " + names +
                       " (a plain decimal of at most " + formatAmount(kMaxAmountCents) + ")");
        throw EngineFailure(kNoAmount);
    }
    // Tax and adjustment cannot be negative (an amount has no sign); together they may not exceed
    // the amount of any request, nor take the whole amount of a request that charges or refunds.
    const Cents net = netAmount(record);
    if (net < 0 || (net == 0 && !movesNoMoney(record.TransactionType))) {
        engineLogError("Request refused: the amount less adjustment and tax is " + formatAmount(net));
        throw EngineFailure(kNoAmount);
    }
}

void TransactionFlow::dispatch(VarnelData& record, bool& terminalWork) {
    const std::string& type = record.TransactionType;
    if (type == "VOID") {
        record.FinalStrResult = gateway_.ReversalTransaction(record);
    } else if (type == "VOIDEMV") {
        // The page names the sale it voids by its UID.
        record.FinalStrResult = gateway_.reverseSale(record, ReversalReason::PageRequested, record.VNUniqID);
    } else if (type == "REMOVETOKEN" || type == "BATCHINQUIRY" || type == "CLOSE") {
        // The gateway-only kinds act on nothing of the reply: it goes to the page as it stands, when
        // it is one document the page can read.
        record.FinalStrResult = gateway_.SendTransaction(record, ReplyUse::Document).body();
    } else if (type == "TOKENSALE" || type == "TOKENPREAUTH" || type == "TOKENCREDIT") {
        record.TransactionType = type == "TOKENSALE" ? "SALE" : type == "TOKENPREAUTH" ? "PREAUTH" : "CREDIT";
        record.FinalStrResult = gateway_.SendTransaction(record, ReplyUse::Document).body();
    } else {
        terminalWork = true;
        CardPresentFlow(record);
    }
}

void TransactionFlow::handleRequestFailure(VarnelData& record, const std::exception* failure,
                                           bool terminalWork) {
    try {
        if (failure && dynamic_cast<const EngineFailure*>(failure)) {
            record.ErrMsg = FailureDescription(*failure);
        } else if (isNullOrEmpty(record.ErrMsg)) {
            // A failure of the platform keeps a text an earlier step set ("INSERT TO EMV SLOT").
            record.ErrMsg = failure ? FailureDescription(*failure) : "UNEXPECTED FAILURE";
        }
        record.FinalStrResult = ErrorReply(record.ErrMsg);
        engineLogError(record.FinalStrResult);
        if (terminalWork) {
            if (hasValue(record.ErrMsg)) terminal_.Delterix_DISPMSG(record.ErrMsg, 3.0f);
            terminal_.Delterix_Offline();
        }
    } catch (const std::exception& inner) {
        engineLogError(FailureDescription(inner));
    } catch (...) {
    }
}
