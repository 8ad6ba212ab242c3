// The terminal session's SDK parameters, result slots, waits for the terminal's answers and the
// slot texts the message callback builds from them.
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
      registered_(std::move(registered)),
      stopWaker_(GatewayPostGate::instance().onStop([this] { slots_.wakeWaiters(); })) {}

void TerminalSession::LogTraceOut(std::string_view line) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    engineLog(text);
}

void TerminalSession::Delterix_Sleep(float seconds) {
    clock_->sleepFor(secondsDuration(seconds));
}

// ---- Result slots --------------------------------------------------------------------------------

void TerminalSession::SetDelterixProperty(ResultSlot slot, std::string text) {
    slots_.store(slot, std::move(text));
}

std::string TerminalSession::GetDelterixProperty(ResultSlot slot) {
    return slots_.take(slot);
}

void TerminalSession::clearResultSlots() {
    slots_.clear();
}

// ---- Waits for the terminal's answers ------------------------------------------------------------

bool TerminalSession::waitPasses(std::int64_t passes, const std::function<bool()>& attempt) {
    const GatewayPostGate& gate = GatewayPostGate::instance();
    for (std::int64_t pass = 0; pass < passes; ++pass) {
        const auto end = clock_->monotonicNow() + kPass;
        while (true) {
            const std::uint64_t seen = slots_.generation();
            // Read after `seen`: a stop that comes later wakes the wait below (stopWaker_).
            if (gate.stopped()) throw EngineFailure(GatewayPostGate::kStoppedText);
            if (gate.askedToEnd()) passes = std::min(passes, pass + kPassesOnceAskedToEnd);
            if (attempt()) return true;
            if (!slots_.waitForStore(seen, end, *clock_)) break;
        }
    }
    return false;
}

std::string TerminalSession::waitForSlot(ResultSlot slot, std::int64_t passes) {
    std::string text;
    waitPasses(passes, [&] {
        text = GetDelterixProperty(slot);
        return hasValue(text);
    });
    return hasValue(text) ? text : std::string();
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

// ---- Slot texts of the terminal's answers --------------------------------------------------------

namespace {

enum class Decoder {
    Plain,         // the listed parameters
    PinParts,      // 31: then the PIN block, key set id and key serial number cut from the PIN data
    E2eeCardRead,  // 87: written under the names of 23, with a masked track 2
};

struct ValueLog {
    const char* format;  // one "%s"
    int paramId;
};

struct DecoderRow {
    int msgId;
    ResultSlot slot;
    Decoder decoder;
    std::vector<int> params = {};
    std::vector<const char*> logs = {};    // logged when the answer arrives
    std::vector<ValueLog> valueLogs = {};  // logged with a (non-card) value of the answer
    std::optional<SlotElement> tagList = std::nullopt;  // the element of the message's EMV tag list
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
        {M87_E2EE_CARD_READ, ResultSlot::CardRead, Decoder::E2eeCardRead,
         {P87_RES_EXIT_TYPE, P87_RES_CARD_SOURCE, P87_RES_CARD_DATA},
         {"Card Read Request (87) Message Callback"}},
        {M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE, ResultSlot::EmvPreparation, Decoder::Plain,
         {P33_02_RES_STATUS, P33_02_RES_EMVH_CURRENT_PACKET_NBR, P33_02_RES_EMVH_PACKET_TYPE}, {}, {},
         SlotElement::EmvTags3302},
        {M33_03_EMV_AUTHORIZATION_REQUEST, ResultSlot::EmvAuthorizationRequest, Decoder::Plain,
         {P33_03_REQ_STATUS, P33_03_REQ_EMVH_CURRENT_PACKET_NBR, P33_03_REQ_EMVH_PACKET_TYPE}, {}, {},
         SlotElement::EmvTags3303},
        {M33_05_EMV_AUTHORIZATION_CONFIRMATION, ResultSlot::EmvConfirmation, Decoder::Plain,
         {P33_05_RES_STATUS, P33_05_RES_EMVH_CURRENT_PACKET_NBR, P33_05_RES_EMVH_PACKET_TYPE}, {}, {},
         SlotElement::EmvTags3305},
    };
    return rows;
}

const DecoderRow* decoderRow(int msgId) {
    for (const DecoderRow& row : decoderRows())
        if (row.msgId == msgId) return &row;
    return nullptr;
}

// Elements of one slot text in order, wiped when done.
class SlotElements {
  public:
    ~SlotElements() {
        for (auto& [name, value] : elements_) wipe(value);
    }
    void add(std::string_view name, std::string value) { elements_.emplace_back(std::string(name), std::move(value)); }
    const std::string& value(std::string_view name) const {
        static const std::string kNone;
        for (const auto& [elementName, value] : elements_)
            if (elementName == name) return value;
        return kNone;
    }
    std::string text(int msgId) const { return makeSlotText(msgId, elements_); }

  private:
    std::vector<std::pair<std::string, std::string>> elements_;
};

// text[offset, offset + count) when the text holds all of it, else nothing.
bool cut(const std::string& text, size_t offset, size_t count, std::string& out) {
    if (text.size() < offset + count) return false;
    out = text.substr(offset, count);
    return true;
}

}  // namespace

std::string TerminalSession::slotText(int msgId, const std::vector<int>& paramIds) {
    SlotElements elements;
    for (int paramId : paramIds) elements.add(PARAMETER_NAME[paramId], getParamFromZEM(paramId));
    return elements.text(msgId);
}

void TerminalSession::ProcessPinPadParameters(int msgId) {
    const DecoderRow* row = decoderRow(msgId);
    if (!row) {
        slots_.store(ResultSlot::Default, makeSlotText(msgId, {}));
        return;
    }
    for (const char* line : row->logs) engineLog(line);
    SlotElements elements;
    if (row->decoder == Decoder::E2eeCardRead) {
        elements.add(slotElementName(P23_RES_EXIT_TYPE), getParamFromZEM(P87_RES_EXIT_TYPE));
        elements.add(slotElementName(P23_RES_CARD_SOURCE), getParamFromZEM(P87_RES_CARD_SOURCE));
        elements.add(slotElementName(P23_RES_TRACK3), getParamFromZEM(P87_RES_CARD_DATA));
        const std::string& data = elements.value(slotElementName(P23_RES_TRACK3));
        if (data.size() > 20) {
            // Track 2 with the middle digits and the discretionary data replaced by zeros (built
            // before it is added: adding moves the stored values).
            std::string masked =
                data.substr(0, 6) + "000000" + data.substr(6, 4) + "=" + data.substr(13, 7) + "0000000000";
            elements.add(slotElementName(P23_RES_TRACK2), std::move(masked));
        }
    } else {
        for (int paramId : row->params) elements.add(PARAMETER_NAME[paramId], getParamFromZEM(paramId));
    }
    if (row->decoder == Decoder::PinParts) {
        // A copy: adding elements moves the stored values.
        std::string pin = elements.value(slotElementName(P31_RES_PIN_DATA));
        std::string part;
        if (cut(pin, 0, 16, part)) elements.add(slotElementName(SlotElement::PinBlock), std::move(part));
        if (cut(pin, 20, 6, part)) elements.add(slotElementName(SlotElement::PinKeySetId), std::move(part));
        if (cut(pin, 26, 10, part)) elements.add(slotElementName(SlotElement::PinKeySerialNumber), std::move(part));
        wipe(pin);
    }
    if (row->tagList) {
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
        elements.add(slotElementName(*row->tagList), std::move(list));
    }
    for (const ValueLog& line : row->valueLogs) {
        char text[160];
        const std::string value = firstCharacters(elements.value(PARAMETER_NAME[line.paramId]), 32);
        std::snprintf(text, sizeof text, line.format, value.c_str());
        engineLog(text);
    }
    std::string text = elements.text(msgId);
    slots_.store(row->slot, std::move(text));
}
