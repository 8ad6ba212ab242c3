// The terminal session's SDK parameters, result slots, waits for the terminal's answers and the
// answers the message callback reads from the SDK's parameters.
#include "engine/TerminalSession.h"

#include <algorithm>
#include <optional>

#include "common/Utf8Text.h"
#include "engine/EngineFailure.h"
#include "engine/EngineLog.h"
#include "engine/StringQX.h"

namespace {

// Tags in one message's list beyond any real EMV exchange: a bound on the pop loops.
constexpr int kMaxTags = 512;

// A pass of a wait for a terminal answer.
constexpr std::chrono::milliseconds kPass{800};
// The passes a wait of a posted request takes at most once the receiver asks it to end (8 s): a
// chip card answers the gateway's result at once.
constexpr std::int64_t kPassesOnceAskedToEnd = 10;

}  // namespace

TerminalSession::TerminalSession(std::shared_ptr<TerminalSdk> sdk, std::shared_ptr<EngineClock> clock,
                                 std::function<void(bool)> registered)
    : sdk_(std::move(sdk)),
      clock_(std::move(clock)),
      registered_(std::move(registered)) {}

void TerminalSession::LogTraceOut(std::string_view line) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    engineLog(text);
}

void TerminalSession::Delterix_Sleep(float seconds) {
    clock_->sleepFor(secondsDuration(seconds));
}

// ---- Result slots --------------------------------------------------------------------------------

void TerminalSession::SetDelterixProperty(ResultSlot slot, std::optional<TerminalAnswer> answer) {
    slots_.store(slot, std::move(answer));
}

std::optional<TerminalAnswer> TerminalSession::GetDelterixProperty(ResultSlot slot) {
    return slots_.take(slot);
}

void TerminalSession::clearResultSlots() {
    slots_.clear();
}

// ---- Waits for the terminal's answers ------------------------------------------------------------

bool TerminalSession::waitPasses(std::int64_t passes, const std::function<bool()>& attempt) {
    const RequestStop* const stop = stop_;
    // The stop, or the ask to end, wakes the wait on the thread that makes it.
    const std::stop_callback wake(stop ? stop->token() : std::stop_token(), [this] { slots_.wakeWaiters(); });
    for (std::int64_t pass = 0; pass < passes; ++pass) {
        const auto end = clock_->monotonicNow() + kPass;
        while (true) {
            const std::uint64_t seen = slots_.generation();
            // Read after `seen`: a stop that comes later wakes the wait below.
            if (stop && stop->stopped()) throw EngineFailure(RequestStop::kStoppedText);
            if (stop && stop->askedToEnd()) passes = std::min(passes, pass + kPassesOnceAskedToEnd);
            if (attempt()) return true;
            if (!slots_.waitForStore(seen, end, *clock_)) break;
        }
    }
    return false;
}

std::optional<TerminalAnswer> TerminalSession::waitForSlot(ResultSlot slot, std::int64_t passes) {
    std::optional<TerminalAnswer> answer;
    waitPasses(passes, [&] {
        answer = GetDelterixProperty(slot);
        return answer.has_value();
    });
    return answer;
}

// ---- SDK parameters ------------------------------------------------------------------------------

std::string TerminalSession::getParamFromZEM(int paramId) {
    const int length = sdk_->GetParamLen(paramId);
    if (length <= 0) return {};
    std::string value(static_cast<size_t>(length) + 1, '\0');
    int room = length;
    const int result = sdk_->GetParam(paramId, value.data(), &room);
    if (result != RESULT_SUCCESS || room < 0) {
        wipe(value);
        return {};
    }
    value.resize(static_cast<size_t>(room < length ? room : length));
    if (!isValidUtf8(value)) {
        wipe(value);
        return {};
    }
    return value;
}

int TerminalSession::setParamToZEM(int paramId, std::string_view text) {
    // A non-null pointer also for the empty text: the SDK refuses null data.
    static const char kEmpty[1] = {0};
    return sdk_->SetParam(paramId, text.empty() ? kEmpty : text.data(), static_cast<int>(text.size()));
}

int TerminalSession::addParamToZEM(int paramId, std::string_view text) {
    static const char kEmpty[1] = {0};
    return sdk_->AddParam(paramId, text.empty() ? kEmpty : text.data(), static_cast<int>(text.size()));
}

int TerminalSession::getTagParamFromZEM(int msgId, Bytes& data) {
    const int length = sdk_->GetTagParamLen(msgId);
    data.assign(static_cast<size_t>(length > 0 ? length : 0) + 1, 0);
    int room = length > 0 ? length : 0;
    const int tagId = sdk_->GetTagParam(msgId, data.data(), &room);
    data.resize(static_cast<size_t>(room > 0 && room <= length ? room : 0));
    return tagId;
}

int TerminalSession::addTagParamToZEM(int msgId, int tagId, std::string_view text) {
    static const unsigned char kEmpty[1] = {0};
    return sdk_->AddTagParam(msgId, tagId,
                             text.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size()));
}

int TerminalSession::addTagDataToZEM(int msgId, int tagId, const Bytes& data) {
    static const unsigned char kEmpty[1] = {0};
    return sdk_->AddTagParam(msgId, tagId, data.empty() ? kEmpty : data.data(), static_cast<int>(data.size()));
}

void TerminalSession::drainEmvTagLists() {
    for (int msgId : {M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE, M33_03_EMV_AUTHORIZATION_REQUEST,
                      M33_04_EMV_AUTHORIZATION_RESPONSE, M33_05_EMV_AUTHORIZATION_CONFIRMATION}) {
        Bytes data;
        for (int count = 0; count < kMaxTags && sdk_->GetTagParamLen(msgId) >= 0; ++count) {
            const int tagId = getTagParamFromZEM(msgId, data);
            std::fill(data.begin(), data.end(), 0);
            if (tagId == RESULT_ERROR_PARAMETER || tagId == RESULT_ERROR_PARAMETER_LEN) break;
        }
    }
}

// ---- The terminal's answers ---------------------------------------------------------------------

namespace {

enum class Decoder {
    Plain,         // the listed parameters
    PinParts,      // 31: then the PIN block, key set id and key serial number cut from the PIN data
    E2eeCardRead,  // 87: held under the parameters of 23, with a masked track 2
};

struct ValueLog {
    const char* format;  // one "%s"
    PARAMETER_ID param;
};

// How the callback reads one message's answer and which slot it goes to.
struct DecoderRow {
    int msgId;
    ResultSlot slot;
    Decoder decoder;
    std::vector<PARAMETER_ID> params = {};
    std::vector<const char*> logs = {};    // logged when the answer arrives
    std::vector<ValueLog> valueLogs = {};  // logged with a (non-card) value of the answer
    bool tagList = false;                  // the message's EMV tag list is read too
};

const std::vector<DecoderRow>& decoderRows() {
    static const std::vector<DecoderRow> rows = {
        {M00_OFFLINE, ResultSlot::Default, Decoder::Plain, {P00_RES_REASON_CODE}, {"Close (00) Message Callback"},
         {{"Close (00) :: Reason Code = %s", P00_RES_REASON_CODE}}},
        {M04_SET_PAYMENT_TYPE, ResultSlot::PaymentType, Decoder::Plain},
        {M07_UNIT_DATA, ResultSlot::UnitData, Decoder::Plain},
        {M09_SET_ALLOWED_PAYMENT, ResultSlot::CardStatus, Decoder::Plain,
         {P09_RES_CARD_TYPE, P09_RES_MSG_VERSION, P09_RES_TRANSACTION_TYPE, P09_RES_CARD_STATUS}, {},
         {{"P09_RES_CARD_STATUS: %s", P09_RES_CARD_STATUS}}},
        {M10_HARD_RESET, ResultSlot::HardReset, Decoder::Plain, {P10_REQ_CLEAR_LINE_DISPLAY, P10_RES_DESTINATION},
         {"M10_HARD_RESET Callback"}},
        {M21_NUMERIC_INPUT, ResultSlot::NumericInput, Decoder::Plain, {P21_RES_EXIT_TYPE, P21_RES_INPUT_DATA},
         {"Numeric Input Request (21) Message Callback"}},
        {M23_CARD_READ, ResultSlot::CardRead, Decoder::Plain,
         {P23_RES_EXIT_TYPE, P23_RES_CARD_SOURCE, P23_RES_TRACK1, P23_RES_TRACK2, P23_RES_TRACK3},
         {"Card Read Request (23) Message Callback"},
         {{"Card Read Request (23) :: Exit Type = %s", P23_RES_EXIT_TYPE}}},
        {M24_FORM_ENTRY, ResultSlot::FormEntry, Decoder::Plain,
         {P24_RES_EXIT_TYPE, P24_RES_BUTTON_STATE, P24_RES_KEYID, P24_RES_BUTTONID},
         {"M24_FORM_ENTRY (24) Message Callback"}, {{"M24_FORM_ENTRY (24) :: Exit Type = %s", P24_RES_EXIT_TYPE}}},
        {M29_GET_VARIABLE, ResultSlot::FormEntry, Decoder::Plain},
        {M31_PIN_ENTRY, ResultSlot::PinEntry, Decoder::PinParts, {P31_RES_STATUS, P31_RES_PIN_DATA}},
        {M50_AUTHORIZATION, ResultSlot::Authorization, Decoder::Plain,
         {P50_REQ_ACC_DATA_SOURCE, P50_REQ_MAG_SWIPE_INFO, P50_REQ_PIN_ENCRYPTED_BLOCK, P50_REQ_PIN_KEY_SET_IDENTIFIER,
          P50_REQ_PIN_DEVICE_ID, P50_REQ_PIN_ENCRYPTION_COUNTER, P50_REQ_TRANSACTION_AMOUNT},
         {"M50_AUTHORIZATION Message Callback"}},
        {M87_E2EE_CARD_READ, ResultSlot::CardRead, Decoder::E2eeCardRead, {},
         {"Card Read Request (87) Message Callback"}},
        {M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE, ResultSlot::EmvPreparation, Decoder::Plain,
         {P33_02_RES_STATUS, P33_02_RES_EMVH_CURRENT_PACKET_NBR, P33_02_RES_EMVH_PACKET_TYPE}, {}, {}, true},
        {M33_03_EMV_AUTHORIZATION_REQUEST, ResultSlot::EmvAuthorizationRequest, Decoder::Plain,
         {P33_03_REQ_STATUS, P33_03_REQ_EMVH_CURRENT_PACKET_NBR, P33_03_REQ_EMVH_PACKET_TYPE}, {}, {}, true},
        {M33_05_EMV_AUTHORIZATION_CONFIRMATION, ResultSlot::EmvConfirmation, Decoder::Plain,
         {P33_05_RES_STATUS, P33_05_RES_EMVH_CURRENT_PACKET_NBR, P33_05_RES_EMVH_PACKET_TYPE}, {}, {}, true},
    };
    return rows;
}

const DecoderRow* decoderRow(int msgId) {
    for (const DecoderRow& row : decoderRows())
        if (row.msgId == msgId) return &row;
    return nullptr;
}

// text[offset, offset + count) when the text holds all of it, else the empty text.
std::string cut(const std::string& text, size_t offset, size_t count) {
    return text.size() < offset + count ? std::string() : text.substr(offset, count);
}

// The PIN block, key set id and key serial number cut from the PIN data, each when it holds them.
void addPinParts(TerminalAnswer& answer) {
    // A copy: adding values may move the answer's own.
    std::string pin = answer.value(P31_RES_PIN_DATA);
    answer.add(SlotElement::PinBlock, cut(pin, 0, 16));
    answer.add(SlotElement::PinKeySetId, cut(pin, 20, 6));
    answer.add(SlotElement::PinKeySerialNumber, cut(pin, 26, 10));
    wipe(pin);
}

void logValues(const DecoderRow& row, const TerminalAnswer& answer) {
    for (const ValueLog& line : row.valueLogs) {
        char text[160];
        const std::string value = firstCharacters(answer.value(line.param), 32);
        std::snprintf(text, sizeof text, line.format, value.c_str());
        engineLog(text);
    }
}

}  // namespace

TerminalAnswer TerminalSession::readAnswer(int msgId, const std::vector<PARAMETER_ID>& params) {
    TerminalAnswer answer(msgId);
    for (const PARAMETER_ID param : params) answer.add(param, getParamFromZEM(param));
    return answer;
}

TerminalAnswer TerminalSession::readE2eeCardRead() {
    TerminalAnswer answer(M87_E2EE_CARD_READ);
    answer.add(P23_RES_EXIT_TYPE, getParamFromZEM(P87_RES_EXIT_TYPE));
    answer.add(P23_RES_CARD_SOURCE, getParamFromZEM(P87_RES_CARD_SOURCE));
    std::string data = getParamFromZEM(P87_RES_CARD_DATA);
    // Track 2 with the middle digits and the discretionary data replaced by zeros.
    std::string masked;
    if (data.size() > 20)
        masked = data.substr(0, 6) + "000000" + data.substr(6, 4) + "=" + data.substr(13, 7) + "0000000000";
    answer.add(P23_RES_TRACK3, std::move(data));
    answer.add(P23_RES_TRACK2, std::move(masked));
    return answer;
}

std::string TerminalSession::readTagList(int msgId) {
    std::string list;
    Bytes data;
    for (int count = 0; count < kMaxTags && sdk_->GetTagParamLen(msgId) >= 0; ++count) {
        const int tagId = getTagParamFromZEM(msgId, data);
        if (tagId == RESULT_ERROR_PARAMETER || tagId == RESULT_ERROR_PARAMETER_LEN) break;
        // A tag without bytes adds no item; the loop still takes it so no later tag stays queued.
        std::string grown = AppendEMVTagWithTagID(static_cast<std::uint32_t>(tagId), data, list);
        wipe(list);
        list = std::move(grown);
        std::fill(data.begin(), data.end(), 0);
    }
    return list;
}

void TerminalSession::ProcessPinPadParameters(int msgId) {
    const DecoderRow* row = decoderRow(msgId);
    if (!row) {
        slots_.store(ResultSlot::Default, TerminalAnswer(msgId));
        return;
    }
    for (const char* line : row->logs) engineLog(line);
    TerminalAnswer answer =
        row->decoder == Decoder::E2eeCardRead ? readE2eeCardRead() : readAnswer(msgId, row->params);
    if (row->decoder == Decoder::PinParts) addPinParts(answer);
    if (row->tagList) answer.add(SlotElement::EmvTags, readTagList(msgId));
    logValues(*row, answer);
    slots_.store(row->slot, std::move(answer));
}
