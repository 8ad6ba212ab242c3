// The card-present flow: the terminal brought up, the consumer fee, the payment type, the amount
// and the card read; a chip card goes to the EMV or quick-chip flow, a swiped, contactless or keyed
// card is completed here (PIN for debit, ZIP for a keyed card, authorisation, result display).
#include "common/Utf8Text.h"
#include "engine/EngineFailure.h"
#include "engine/EngineLog.h"
#include "engine/Money.h"
#include "engine/ResultSlots.h"
#include "engine/StringQX.h"
#include "engine/TrackData.h"
#include "engine/TransactionFlow.h"
#include "engine/VarnelData.h"

namespace {

// The failure text of an exit type or status: "0" passes (empty text), the listed codes and any
// other value fail with their texts.
struct ExitTexts {
    // Not read by requireZero: callers throw this text themselves when the wait ends without an
    // answer, since there is then no code to look up.
    const char* timeout;
    const char* first;  // code and text
    const char* firstText;
    const char* second;
    const char* secondText;
    const char* other;
};

// Checks an answer's exit type or status; fails with the table's text unless it is "0".
void requireZero(const std::string& code, const ExitTexts& texts) {
    // An empty code is not "0", so it fails too, with the general text. With the card read table,
    // "2" gives CARD READ CANCELLED, "9" gives CARD READ DECLINED and "5" gives CARD READ ERROR.
    if (code == "0") return;
    if (code == texts.first) throw EngineFailure(texts.firstText);
    if (code == texts.second) throw EngineFailure(texts.secondText);
    throw EngineFailure(texts.other);
}

// Cancelled is "2" here but "1" in the ZIP and PIN tables, so the tables cannot be swapped: a "1"
// from the card read ends as CARD READ ERROR.
const ExitTexts kCardRead = {"CARD READ TIMEOUT", "2", "CARD READ CANCELLED", "9", "CARD READ DECLINED",
                             "CARD READ ERROR"};
const ExitTexts kZipEntry = {"ZIP ENTRY TIMEOUT", "1", "ZIP ENTRY CANCELLED", "9", "ZIP ENTRY DECLINED",
                             "ZIP ENTRY ERROR"};
const ExitTexts kPinEntry = {"PIN ENTRY TIMEOUT", "1", "PINENTRY CANCELLED", "9", "PINENTRY DECLIEND",
                             "PINENTRY ERROR"};

// The 55-character configuration value a credit writes to group 0011, index 0002.
constexpr const char* kCreditConfiguration = "1 0 4  0   0     0 1 1 1 1      0 131 0 1 0 D 1 1 c8e 1";

// A chip card swiped where no fallback is allowed: shown, and the failure of a second such swipe.
constexpr const char* kInsertToChipSlot = "INSERT TO EMV SLOT";

}  // namespace

// ---- The flow ---------------------------------------------------------------------------------------

void TransactionFlow::CardPresentFlow(VarnelData& record) {
    // The order matters. This step sets CCAmount to the plain amount, which the fee step may then
    // replace, and the payment type must be settled before takeCard, because presentCard branches
    // on VN_isACH and completeCardSale on VN_isDebit. A step that fails throws, which skips all
    // later ones.
    bringUpTerminal(record);
    if (record.HASCONSUMERFEE) applyConsumerFee(record);
    selectPaymentType(record);
    const PresentedCard card = takeCard(record);
    // None matches neither test, so an ACH payment ends here without a sale being sent. SwipedChip
    // cannot arrive, because takeCard either retries it or throws.
    if (card == PresentedCard::Chip) handOffChipCard(record);
    if (card == PresentedCard::Tracks) completeCardSale(record);
}

// Gives a swiped chip card exactly one more try. The second pass goes through the whole of
// presentCard, so the amount, the credit settings and the card prompt are sent again after the
// reader's restart.
TransactionFlow::PresentedCard TransactionFlow::takeCard(VarnelData& record) {
    const PresentedCard card = presentCard(record);
    if (card != PresentedCard::SwipedChip) return card;
    askForChipSlot(record);
    const PresentedCard again = presentCard(record);
    if (again == PresentedCard::SwipedChip) throw EngineFailure(kInsertToChipSlot);
    return again;
}

TransactionFlow::PresentedCard TransactionFlow::presentCard(VarnelData& record) {
    setCardAmount(record);
    // ACH on the terminal takes no card: the amount is shown and the reply stays empty.
    if (record.VN_isACH) return PresentedCard::None;
    if (record.TransactionType == "CREDIT") applyCreditSettings();
    terminal_.Delterix_CardRead("Please swipe or insert card", record.TavrixEnabled);
    if (record.VNREADER == "QP770") showReaderTotal(record);
    readCard(record);
    // readCard has just set this flag for the sources S, Q and q. For H or an unlisted source it
    // still holds its earlier value.
    if (record.VN_isEMV) return PresentedCard::Chip;
    return takeTrackData(record);
}

void TransactionFlow::applyCreditSettings() {
    // One try covers both calls, so if the first throws, the configuration is not written either
    // and the card read still follows.
    try {
        terminal_.Delterix_SetTransType("03");
        terminal_.Delterix_ConfigurationWrite("0011", "0002", kCreditConfiguration);
    } catch (const std::exception&) {
        // The credit settings' outcome does not stop the sale.
    }
}

void TransactionFlow::showReaderTotal(VarnelData& record) {
    if (!record.CCAmount) throw EngineFailure("NO CC AMOUNT");
    terminal_.Delterix_SetVariable("000111", " ");
    terminal_.Delterix_SetVariable("000112", " ");
    terminal_.Delterix_SetVariable("000111", " ");
    terminal_.Delterix_SetVariable("000112", "Total:" + formatAmount(*record.CCAmount, 14, false));
    terminal_.Delterix_Sleep(0.2f);
}

TransactionFlow::PresentedCard TransactionFlow::takeTrackData(VarnelData& record) {
    record.Track1 = replaceAll(record.Track1, "%M", "B");
    // The characters ";" and "?" are the start and end sentinels of track 2 and no part of its
    // data.
    record.Track2 = removeCharacters(record.Track2, ";?");
    // Must come before ValidateCard, as it fills the card number and expiry date from track 2. It
    // also sets the service code to "000", which is why a keyed card returns before the service
    // code test below.
    if (record.VN_isKeyed) readKeyedCard(record);
    ValidateCard(record);
    if (record.VN_isKeyed) return PresentedCard::Tracks;

    record.ServiceCode = GetServiceCodeFromTrackData(record.Track);
    // Calling front() on an empty string is undefined, so a track without a service code has to
    // stop here.
    if (record.ServiceCode.empty()) throw DataFormatFailure();
    const char kind = record.ServiceCode.front();
    // A first digit of 2 or 6 marks a card that carries a chip: "201" goes on to the fallback
    // test, while "101" is sold on its tracks with the fallback flag cleared.
    if (kind != '2' && kind != '6') {
        record.VN_EMVFallback = false;
        return PresentedCard::Tracks;
    }
    // A chip card read without its chip: a fallback swipe when allowed, else once more to the slot.
    record.VN_isEMV = true;
    // readCard sets the fallback flag for the contactless sources C and E, so a "201" card read
    // that way is accepted here and not sent to the slot. VN_isEMV stays true for that sale.
    if (record.VN_EMVFallback) return PresentedCard::Tracks;
    record.ErrMsg = kInsertToChipSlot;
    return PresentedCard::SwipedChip;
}

void TransactionFlow::askForChipSlot(VarnelData& record) {
    // takeTrackData has set this flag to true. Left so, a second read from a source that readCard
    // does not list would skip storing its tracks and be returned as Chip.
    record.VN_isEMV = false;
    terminal_.Delterix_DISPMSG(kInsertToChipSlot, 3.0f);
    const std::string reset = terminal_.Delterix_RestartDevice();
    engineLog(reset);
    if (!isSuccess(reset)) throw EngineFailure("RESET READER ERR 1");
    // The card is read afresh: nothing of the refused swipe may go with the next read's sale
    // (a chip's sale would otherwise send the swiped track 1 in place of the chip's data).
    for (std::string* field : {&record.Track1, &record.Track2, &record.Track3, &record.Track, &record.CardNumber,
                               &record.ExpDate, &record.ServiceCode})
        wipe(*field);
}

void TransactionFlow::bringUpTerminal(VarnelData& record) {
    const std::string initialized = terminal_.Delterix_Init();
    engineLog(initialized);
    if (!isSuccess(initialized)) throw EngineFailure("INIT ERROR");
    terminal_.Delterix_Sleep(0.2f);

    const std::string connected = terminal_.Delterix_Connect(record.ConnectTo);
    engineLog(connected);
    // This failure carries the terminal's own answer as its text, unlike the fixed texts of the
    // other steps.
    if (!isSuccess(connected)) throw EngineFailure(connected);
    terminal_.Delterix_Sleep(0.35f);

    terminal_.Delterix_Offline();
    if (!isSuccess(terminal_.Delterix_GetUnitData())) throw EngineFailure("Get Unit Data Error");
    terminal_.Delterix_Sleep(0.1f);
    // The slot is read only after GetUnitData has succeeded. The serial number and kernel type go
    // into the chip tags later, and the device name decides whether presentCard shows the total.
    const std::optional<TerminalAnswer> unit = terminal_.GetDelterixProperty(ResultSlot::UnitData);
    record.Unit_SN = slotValue(unit, P07_RES_MANUFACTURING_SERIAL_NUMBER);
    record.EMV_Kernel = slotValue(unit, P07_RES_EMV_DC_KERNEL_TYPE);
    record.VNREADER = slotValue(unit, P07_RES_DEVICE);

    if (!isSuccess(terminal_.Delterix_ConfigurationRead("0091", "0001")))
        throw EngineFailure("Get Encryption Config Error");
    const std::optional<TerminalAnswer> configuration =
        terminal_.GetDelterixProperty(ResultSlot::ConfigurationRead);
    // Any value other than exactly "2", an empty one included, turns this off. The flag goes into
    // the card read command and later selects the tag from which a chip card's track 3 is taken.
    record.TavrixEnabled = slotValue(configuration, P61_RES_DATA_CONFIG_PARAMETER) == "2";

    // The card amount starts as the request's amount and stays so unless applyConsumerFee replaces
    // it.
    record.CCAmount = record.Amount;
}

void TransactionFlow::applyConsumerFee(VarnelData& record) {
    terminal_.Delterix_DISPMSG("Communicating with server...", 0);
    const GatewayReply reply = gateway_.GetConsumerFee(record);
    if (isNullOrEmpty(reply.body())) throw EngineFailure("SVR NO RESPONSE");
    if (reply.result() != "APPROVAL") throw EngineFailure(reply.text());
    // The gateway's card amount, read as strictly as the request's amounts: none when it is no
    // amount.
    record.CCAmount = parseAmount(reply.cardAmount());
}

// On entry VN_isDebit and VN_isACH say what may be offered; after the form they say what was
// chosen, with at most one true. Without the selector both keep the values they came with.
void TransactionFlow::selectPaymentType(VarnelData& record) {
    if (!record.VN_PaymentTypeSelector) return;
    const bool debit = record.VN_isDebit;
    // ACH is offered for SALE and PREAUTH only. A CREDIT with VN_isACH set and VN_isDebit clear
    // therefore shows no form and leaves with both flags false.
    const bool ach = record.VN_isACH && (record.TransactionType == "SALE" || record.TransactionType == "PREAUTH");
    if (!debit && !ach) {
        record.VN_isACH = false;
        record.VN_isDebit = false;
        return;
    }
    // Emptied before the form is shown, so the wait below cannot take an earlier form's answer for
    // this one.
    terminal_.SetDelterixProperty(ResultSlot::FormEntry, std::nullopt);
    const std::string shown = terminal_.Delterix_CustomSelector("Select Payment Type", debit, ach);
    engineLog(shown);
    if (!isSuccess(shown)) throw EngineFailure("PMT SELECT ERROR");
    const std::optional<TerminalAnswer> answer =
        terminal_.waitForSlot(ResultSlot::FormEntry, record.entryTimeout);
    if (!answer) throw EngineFailure("PMT SELECT TIMEOUT");
    const std::string exit = slotValue(answer, P24_RES_EXIT_TYPE);
    if (exit != "0") {
        engineLog("PMT SELECT ERROR: " + exit);
        throw EngineFailure("PMT SELECT ERROR");
    }
    engineLog("PMT SELECT SUCCESS: " + exit);
    const std::string key = slotValue(answer, P24_RES_KEYID);
    if (key == "A") {
        record.VN_isACH = true;
        record.VN_isDebit = false;
    } else if (key == "C") {
        record.VN_isACH = false;
        record.VN_isDebit = false;
    } else if (key == "D") {
        record.VN_isACH = false;
        record.VN_isDebit = true;
        terminal_.Delterix_ConfigurationWrite("0007", "0029", "0");
    } else {
        // Any key other than A, C or D, an empty one included, counts as a cancel; both flags are
        // cleared before the throw.
        record.VN_isACH = false;
        record.VN_isDebit = false;
        engineLog("TRANSACTION CANCELLED");
        throw EngineFailure("TRANSACTION CANCELLED");
    }
}

void TransactionFlow::setCardAmount(VarnelData& record) {
    if (!record.CCAmount) throw EngineFailure("NO CC AMOUNT");
    // Zero is a valid amount that is simply not sent to the terminal; only a missing amount fails.
    if (*record.CCAmount == 0) return;
    if (!isSuccess(terminal_.Delterix_SetAmount(*record.CCAmount))) throw EngineFailure("SET CC AMT ERROR");
    terminal_.Delterix_Sleep(0.2f);
}

void TransactionFlow::readCard(VarnelData& record) {
    const std::optional<TerminalAnswer> read =
        terminal_.waitForSlot(ResultSlot::CardRead, record.entryTimeout);
    if (!read) throw EngineFailure(kCardRead.timeout);
    requireZero(slotValue(read, P23_RES_EXIT_TYPE), kCardRead);
    engineLog("Card Read SUCCESS");
    const std::string source = slotValue(read, P23_RES_CARD_SOURCE);
    engineLog("CARD SOURCE: " + firstCharacters(source, 1));
    // The source decides the route: S starts the full chip exchange, Q and q the quick-chip one,
    // and C and E are sold on their tracks. An unlisted source changes no flag.
    if (source == "S") {
        record.VN_isEMV = true;
        record.VN_isContactless = false;
        record.VN_EMVFallback = false;
        record.VN_isQuickChip = false;
    } else if (source == "C" || source == "E") {
        record.VN_isEMV = false;
        record.VN_isContactless = true;
        record.VN_EMVFallback = true;
        record.VN_isQuickChip = false;
    } else if (source == "Q" || source == "q") {
        record.VN_isEMV = true;
        // A lower-case q is the contactless quick chip; QuickChipProcess then skips its wait for
        // the card status.
        record.VN_isContactless = source == "q";
        record.VN_EMVFallback = false;
        record.VN_isQuickChip = true;
    } else if (source == "H") {
        record.VN_isKeyed = true;
    }
    // A chip card's tracks are not taken from this answer: takeEmvCardData builds track 2 and
    // track 3 from the chip's tags.
    if (!record.VN_isEMV) {
        record.Track1 = slotValue(read, P23_RES_TRACK1);
        record.Track2 = slotValue(read, P23_RES_TRACK2);
        record.Track3 = slotValue(read, P23_RES_TRACK3);
    }
}

void TransactionFlow::readKeyedCard(VarnelData& record) {
    record.CardNumber = GetCardNumberFromTrackData(record.Track2);
    record.ExpDate = GetExpFromTrackDataYYMM(record.Track2);
    record.ServiceCode = "000";
    record.CVV2 = GetCVVFromKeyedTrack2(record.Track2);
    // Without allowZip the record's ZIP and zipKeyedOnTerminal stay as they were, and the card
    // data above is already complete.
    if (!record.allowZip) return;
    terminal_.Delterix_KEYINPUT("249", "", "0", "00", "09");
    const std::optional<TerminalAnswer> zip =
        terminal_.waitForSlot(ResultSlot::NumericInput, record.entryTimeout);
    if (!zip) throw EngineFailure(kZipEntry.timeout);
    requireZero(slotValue(zip, P21_RES_EXIT_TYPE), kZipEntry);
    engineLog("ZIP ENTRY SUCCESS");
    record.ZIP = slotValue(zip, P21_RES_INPUT_DATA);
    record.zipKeyedOnTerminal = true;
}

void TransactionFlow::handOffChipCard(VarnelData& record) {
    if (!record.VN_isQuickChip) {
        const std::string started = terminal_.Delterix_SETEMV3300("", "");
        engineLog(started);
        if (!isSuccess(started)) throw EngineFailure("SET EMV 3300 ERROR");
        terminal_.Delterix_Sleep(0.2f);
        EMVProcess(record);
        return;
    }
    // A quick-chip card: the terminal's 33.05 first keeps it quick chip; a 33.02 first makes it a
    // full chip exchange, which finds the 33.02 back in its slot.
    std::optional<TerminalAnswer> preparation, confirmation;
    terminal_.waitPasses(record.entryTimeout, [&] {
        preparation = terminal_.GetDelterixProperty(ResultSlot::EmvPreparation);
        // When both answers are waiting, the 33.02 wins, and the 33.05 is left unread in its slot.
        if (preparation) return true;
        confirmation = terminal_.GetDelterixProperty(ResultSlot::EmvConfirmation);
        return confirmation.has_value();
    });
    if (preparation) {
        record.VN_isQuickChip = false;
        // receiveEmvCardData waits on this same slot. Without the answer put back, it would find
        // no 33.02 and could end in EMV3302 TIMEOUT.
        terminal_.SetDelterixProperty(ResultSlot::EmvPreparation, std::move(preparation));
    } else if (confirmation) {
        // Filling EMVTag3305 is what tells QuickChipProcess that the 33.05 has arrived; if it is
        // empty, that method waits for another one.
        record.EMVTag3305 = asciiUpper(slotValue(confirmation, SlotElement::EmvTags));
        confirmation.reset();
    } else {
        throw EngineFailure("EMV3302 TIMEOUT");
    }
    if (record.VN_isQuickChip)
        QuickChipProcess(record);
    else
        EMVProcess(record);
    terminal_.Delterix_Offline();
}

void TransactionFlow::completeCardSale(VarnelData& record) {
    // The PIN comes before the sale because SendTransaction is given the record that these fields
    // are stored in. A failed entry throws, so nothing is sent.
    if (record.VN_isDebit) {
        const std::string asked = terminal_.Delterix_PinEntry(record.CardNumber);
        engineLog(asked);
        if (!isSuccess(asked)) throw EngineFailure("PIN ENTRY ERROR");
        std::optional<TerminalAnswer> pin = terminal_.waitForSlot(ResultSlot::PinEntry, record.entryTimeout);
        if (!pin) throw EngineFailure(kPinEntry.timeout);
        const std::string status = slotValue(pin, P31_RES_STATUS);
        // The status is already copied out, so the answer can be dropped before requireZero
        // throws.
        if (status != "0") pin.reset();
        requireZero(status, kPinEntry);
        engineLog("PIN ENTERED");
        record.PinBlock = slotValue(pin, SlotElement::PinBlock);
        // The key set id comes first and the serial number second; together they form the one KSN
        // value.
        record.KSN =
            slotValue(pin, SlotElement::PinKeySetId) + slotValue(pin, SlotElement::PinKeySerialNumber);
        record.PinData = slotValue(pin, P31_RES_PIN_DATA);
        pin.reset();
    }
    terminal_.Delterix_DISPMSG("Processing...", 0);
    const GatewayReply reply = gateway_.SendTransaction(record, ReplyUse::Result);
    record.FinalStrResult = reply.body();
    terminal_.Delterix_Offline();
    const std::string result = reply.result();
    engineLog("RESULT: " + result);
    // A decline is not thrown: whatever result the gateway gives is displayed, an empty one as
    // ERROR, and the method ends normally with the reply body in FinalStrResult.
    terminal_.Delterix_DISPMSG(result.empty() ? "ERROR" : result, 0);
    // The pause comes before the restart so that the result can be read on the display.
    terminal_.Delterix_Sleep(3.0f);
    terminal_.Delterix_RestartDevice();
}
