// The chip flows: the full EMV exchange (33.02 to 33.05 with the online authorisation between) and
// the quick-chip flow (the terminal's 33.05 carries everything), with their reversals.
#include "engine/EmvTags.h"
#include "engine/EngineFailure.h"
#include "engine/EngineLog.h"
#include "engine/Money.h"
#include "engine/ResultSlots.h"
#include "engine/StringQX.h"
#include "engine/TagText.h"
#include "engine/TransactionFlow.h"
#include "engine/VarnelData.h"

namespace {

// The failure text of the terminal's completion status (tag 1010 of 33.05).
std::string completionFailure(const std::string& status) {
    if (status == "CAN") return "User cancelled";
    if (status == "CRPRE") return "Card removed prematurely";
    if (status == "CDIV" || status == "CNSUP") return "Chip Error";
    if (status == "CABLK") return "Card Blocked";
    if (status.empty()) return "ERROR 3305_1";
    return status;
}

// The completion status of a 33.05's tags, decoded to characters.
std::string completionStatus(const std::string& tags) {
    return stringFromHexString(GetEMVTagValuePair(tags, emv::kCompletionStatus.key()));
}

// The authorisation response code of the gateway's EMVRES: two characters ("00", "05", "Z3"), or
// the same as four hex digits, the form of every other value of a tag list.
std::string responseCodeOf(const std::string& emvResult) {
    const std::string code = GetEMVTagValuePair(emvResult, emv::kAuthorisationResponseCode.key());
    if (code.size() == 4 && code.find_first_not_of("0123456789ABCDEF") == std::string::npos)
        return stringFromHexString(code);
    return code;
}

// The reader's EMV kernel type and serial number appended to the transaction's tags (an empty value
// adds nothing).
void addReaderTags(VarnelData& record) {
    record.EMVTag = AddValuePair(emv::kKernelType.key(), record.EMV_Kernel, record.EMVTag);
    record.EMVTag = AddValuePair(emv::kDeviceSerialNumber.key(), record.Unit_SN, record.EMVTag);
}

bool isTestCard(const VarnelData& record, const EngineConfig& config) {
    if (config.testCardNumbers.empty() || config.testCardAmount.empty() || record.CardNumber.empty()) return false;
    const std::optional<Cents> testAmount = parseAmount(config.testCardAmount);
    if (!testAmount || record.Amount != testAmount) return false;
    for (const std::string& number : config.testCardNumbers)
        if (number == record.CardNumber) return true;
    return false;
}

}  // namespace

// ---- Card data from the chip's tags ------------------------------------------------------------------

void TransactionFlow::takeEmvCardData(VarnelData& record) {
    // Track 2 equivalent: "D" separates the fields, "F" pads.
    const std::string track2 = GetEMVTagValuePair(record.EMVTag, emv::kTrack2EquivalentData.key());
    if (track2.empty()) throw EngineFailure("ERROR EMV TRACK");
    record.Track2 = removeCharacters(replaceAll(track2, "D", "="), "F");
    const EmvTag& track3 = record.TavrixEnabled ? emv::kTavrixTrack3Data : emv::kTrack3Data;
    record.Track3 = GetAsciiCharFromEMVTag(record.EMVTag, track3.key());
    ValidateCard(record);
}

void TransactionFlow::takeEmvPinData(VarnelData& record) {
    record.PinData = GetAsciiCharFromEMVTag(record.EMVTag, emv::kTransactionPinData.key());
    if (record.PinData.empty()) return;
    // The PIN block is its first 16 characters and the key serial number characters 20 to 35.
    if (record.PinData.size() < 36) throw DataFormatFailure();
    record.PinBlock = record.PinData.substr(0, 16);
    record.KSN = record.PinData.substr(20, 16);
}

// ---- Full EMV exchange -------------------------------------------------------------------------------

VarnelData& TransactionFlow::EMVProcess(VarnelData& record) {
    receiveEmvCardData(record);
    resendPaymentTypeAndAmount(record);
    receiveAuthorisationRequest(record);
    OnlineAuthorisation online = authoriseOnline(record);
    answerChip(record, online);
    awaitChipDecision(record, online);
    reverseChipDecline(record, online);
    return record;
}

void TransactionFlow::receiveEmvCardData(VarnelData& record) {
    std::optional<TerminalAnswer> preparation, confirmation;
    terminal_.waitPasses(record.entryTimeout, [&] {
        terminal_.GetDelterixProperty(ResultSlot::CardStatus);
        confirmation = terminal_.GetDelterixProperty(ResultSlot::EmvConfirmation);
        if (confirmation) return true;
        preparation = terminal_.GetDelterixProperty(ResultSlot::EmvPreparation);
        return preparation.has_value();
    });
    if (confirmation) {
        record.EMVTag3305 = slotValue(confirmation, SlotElement::EmvTags);
        throw EngineFailure(completionFailure(completionStatus(record.EMVTag3305)));
    }
    if (!preparation) throw EngineFailure("EMV3302 TIMEOUT");
    record.EMVTag = slotValue(preparation, SlotElement::EmvTags);
    preparation.reset();
    takeEmvCardData(record);
}

void TransactionFlow::resendPaymentTypeAndAmount(VarnelData& record) {
    const Cents cents = record.CCAmount.value_or(0);
    const std::string typed = terminal_.Delterix_SetPaymentType("0", "B", centsDigits(cents, 9));
    engineLog(typed);
    if (!isSuccess(typed)) throw EngineFailure("SET PAYMENTTYPE ERROR");
    const std::string amount = terminal_.Delterix_SetAmount(cents);
    engineLog(amount);
    if (!isSuccess(amount)) throw EngineFailure("SET TOTAL ERROR");
}

void TransactionFlow::receiveAuthorisationRequest(VarnelData& record) {
    std::optional<TerminalAnswer> request, confirmation;
    terminal_.waitPasses(record.entryTimeout, [&] {
        if (terminal_.GetDelterixProperty(ResultSlot::HardReset)) throw EngineFailure("USER CANCELLED E");
        CheckCardRemove(record, false, {});
        confirmation = terminal_.GetDelterixProperty(ResultSlot::EmvConfirmation);
        if (confirmation) return true;
        request = terminal_.GetDelterixProperty(ResultSlot::EmvAuthorizationRequest);
        return request.has_value();
    });
    if (confirmation) {
        record.EMVTag3305 = asciiUpper(slotValue(confirmation, SlotElement::EmvTags));
        const std::string decision =
            stringFromHexString(GetEMVTagValuePair(record.EMVTag3305, emv::kAuthorisationResponseCode.key()));
        if (decision == "Y1" || decision == "Y3") throw EngineFailure("LOWER THAN ONLINE AMT");
        if (decision == "Z1" || decision == "Z3") throw EngineFailure("OFFLINE DECLINED");
        throw EngineFailure("USER CANCELLED E1");
    }
    if (!request) throw EngineFailure("EMV3303 TIMEOUT");
    record.EMVTag = asciiUpper(slotValue(request, SlotElement::EmvTags));
    request.reset();
    addReaderTags(record);
    engineLog(EMVTagKeys(record.EMVTag));
    takeEmvPinData(record);
    CheckCardRemove(record, false, {});
}

TransactionFlow::OnlineAuthorisation TransactionFlow::authoriseOnline(VarnelData& record) {
    OnlineAuthorisation online;
    online.testCard = isTestCard(record, *config_);
    if (!online.testCard) {
        const GatewayReply reply = gateway_.SendTransaction(record, ReplyUse::ChipAnswer);
        record.FinalStrResult = reply.body();
        online.saleStands = hasValue(record.FinalStrResult);
        // The sale's unique id names it in its EMV update and every reversal from here on; a reply
        // without one leaves none, so a reversal names the sale by its card data, never the
        // transaction the request's UID names (the sale a credit refunds).
        online.sale = reply.saleId();
        online.result = reply.result();
        online.emvResult = reply.emvResult();
    }
    engineLog("RSULT: " + online.result);
    CheckCardRemove(record, online.saleStands, online.sale);
    return online;
}

void TransactionFlow::answerChip(VarnelData& record, OnlineAuthorisation& online) {
    const std::string hostCode = online.testCard ? "0" : "1";
    const std::string& result = online.result;
    const std::string& emvResult = online.emvResult;
    std::string code = responseCodeOf(emvResult);
    if (code.empty()) code = result == "APPROVAL" ? "00" : "05";
    std::string issuerData = GetEMVTagValuePair(emvResult, emv::kIssuerAuthenticationData.key());
    std::string script1 = GetEMVTagValuePair(emvResult, emv::kIssuerScriptTemplate1.key());
    std::string script2 = GetEMVTagValuePair(emvResult, emv::kIssuerScriptTemplate2.key());
    if (online.testCard) {
        code = "Z3";
        issuerData.clear();
        script1.clear();
        script2.clear();
    }
    online.hostApproved = !online.testCard && (code == "00" || result == "APPROVAL");
    const std::string answered = terminal_.Delterix_SETEMV3304(code, hostCode, issuerData, script1, script2);
    engineLog(answered);
    if (!isSuccess(answered)) {
        if (online.saleStands) gateway_.reverseSale(record, ReversalReason::ChipStepFailed, online.sale);
        throw EngineFailure("EMV3304 ERROR");
    }
}

void TransactionFlow::awaitChipDecision(VarnelData& record, const OnlineAuthorisation& online) {
    std::optional<TerminalAnswer> confirmation;
    terminal_.waitPasses(record.entryTimeout, [&] {
        CheckCardRemove(record, online.saleStands, online.sale);
        confirmation = terminal_.GetDelterixProperty(ResultSlot::EmvConfirmation);
        return confirmation.has_value();
    });
    if (!confirmation) {
        if (online.hostApproved) gateway_.reverseSale(record, ReversalReason::ChipStepFailed, online.sale);
        throw EngineFailure("EMV3305 TIMEOUT");
    }
    record.EMVTag3305 = slotValue(confirmation, SlotElement::EmvTags);
    // A sale the gateway did not answer was reversed when it was sent: there is no sale to update.
    if (online.testCard || online.saleStands) gateway_.Update3305Tags(record, online.sale);
}

void TransactionFlow::reverseChipDecline(VarnelData& record, const OnlineAuthorisation& online) {
    // An approval with a response code other than "00" is an approval too.
    if (online.hostApproved &&
        GetEMVTagValuePair(record.EMVTag3305, emv::kCryptogramInformationData.key()) == "00") {
        gateway_.reverseSale(record, ReversalReason::ChipDeclined, online.sale);
        throw EngineFailure("ERROR CARDRESPONSE");
    }
}

// ---- Quick chip ---------------------------------------------------------------------------------------

VarnelData& TransactionFlow::QuickChipProcess(VarnelData& record) {
    if (record.EMVTag3305.empty()) {
        const std::optional<TerminalAnswer> confirmation =
            terminal_.waitForSlot(ResultSlot::EmvConfirmation, record.entryTimeout);
        if (!confirmation) throw EngineFailure("EMV3302 TIMEOUT");
        record.EMVTag3305 = asciiUpper(slotValue(confirmation, SlotElement::EmvTags));
    }
    record.EMVTag = record.EMVTag3305;
    const std::string status = completionStatus(record.EMVTag);
    engineLog("EMV3305: " + EMVTagKeys(record.EMVTag));
    if (!status.empty()) throw EngineFailure(completionFailure(status));

    takeEmvCardData(record);
    addReaderTags(record);
    engineLog("EMV Tag: " + EMVTagKeys(record.EMVTag));
    takeEmvPinData(record);

    // A contact card: the terminal reports the card's status (taken out) before it is authorised.
    if (!record.VN_isContactless) terminal_.waitForSlot(ResultSlot::CardStatus, 5);

    terminal_.Delterix_DISPMSG("Processing...", 0);
    const GatewayReply reply = gateway_.SendTransaction(record, ReplyUse::Result);
    record.FinalStrResult = reply.body();
    engineLog("Varnel API Response: " + record.FinalStrResult);
    const std::string result = reply.result();
    terminal_.Delterix_DISPMSG(result.empty() ? "ERROR" : result, 3.0f);
    return record;
}
