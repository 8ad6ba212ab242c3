// The card checks: the card holder's name and the track to send, whether the chip card is still in
// the reader, and the service-code judgement of a swiped card.
#include "engine/EmvTags.h"
#include "engine/EngineFailure.h"
#include "engine/EngineLog.h"
#include "engine/ResultSlots.h"
#include "engine/StringQX.h"
#include "engine/TagText.h"
#include "engine/TrackData.h"
#include "engine/TransactionFlow.h"
#include "engine/VarnelData.h"

// Fills NAME, then Track, CardNumber and ExpDate; it returns true or throws, never false. A keyed
// record gets its name only. ValidateServiceCode reads the Track chosen here, so this must run
// first.
bool TransactionFlow::ValidateCard(VarnelData& record) {
    if (isNullOrEmpty(record.EMVTag)) {
        const size_t first = record.Track1.find('^');
        const size_t last = record.Track1.rfind('^');
        if (hasValue(record.Track1) && first != std::string::npos && last != first) {
            // The name lies between the outermost '^' marks: in "B1^DOE/JOHN^25" they are at 2 and
            // 11, so 8 characters are taken from 3. With one mark or none, NAME keeps its earlier
            // value.
            record.NAME = record.Track1.substr(first + 1, last - first - 1);
            if (record.NAME == " /") record.NAME.clear();
        }
    } else {
        record.NAME = GetAsciiCharFromEMVTag(record.EMVTag, emv::kCardholderName.key());
    }
    if (record.VN_isKeyed) return true;

    bool secondTrack = false;
    // Fallback forces track 2 even when it is empty, which then throws below; debit prefers track
    // 2 but falls back to track 1.
    if (record.VN_EMVFallback) {
        secondTrack = true;
        wipe(record.Track1);
    } else if (record.VN_isDebit && !record.Track2.empty()) {
        secondTrack = true;
    } else {
        secondTrack = record.Track1.empty();
    }
    record.Track = secondTrack ? record.Track2 : record.Track1;
    // The track's kind and length only: any part of it may be card data.
    engineLog("Track Used:[track " + std::string(secondTrack ? "2" : "1") + ", " + std::to_string(record.Track.size()) +
        " characters]");
    if (record.Track.empty()) throw EngineFailure("TRACK IS EMPTY");
    record.CardNumber = GetCardNumberFromTrackData(record.Track);
    record.ExpDate = GetExpFromTrackDataYYMM(record.Track);
    return true;
}

std::optional<TerminalAnswer> TransactionFlow::CheckCardRemove(VarnelData& record, bool doReversal,
                                                               const std::string& sale) {
    bool reversed = false;
    try {
        std::optional<TerminalAnswer> status = terminal_.GetDelterixProperty(ResultSlot::CardStatus);
        // Only a status that is present and not "I" counts as removed; an absent one is returned
        // to the caller as it is.
        if (status && slotValue(status, P09_RES_CARD_STATUS) != "I") {
            if (doReversal) {
                // Set before the call, so a reversal that throws is not run a second time by the
                // last handler.
                reversed = true;
                gateway_.reverseSale(record, ReversalReason::CardRemoved, sale);
            }
            throw EngineFailure("CARD REMOVED");
        }
        return status;
    } catch (const EngineFailure&) {
        throw;
    } catch (...) {
        // A check that cannot tell counts as a removed card (reversed unless that already ran).
        if (doReversal && !reversed) {
            // A failing reversal is swallowed here so that the caller still gets CARD REMOVED.
            try {
                gateway_.reverseSale(record, ReversalReason::CardRemoved, sale);
            } catch (...) {
            }
        }
        throw EngineFailure("CARD REMOVED");
    }
}

bool TransactionFlow::ValidateServiceCode(VarnelData& record) {
    if (record.VN_isKeyed) return true;
    record.ServiceCode = GetServiceCodeFromTrackData(record.Track);
    engineLog("Service Code: " + record.ServiceCode);
    // This check also keeps front() below from being called on an empty string.
    if (record.ServiceCode.size() < 3) {
        record.QXZEM_ERROR_CODE = 319;
        record.QXZEM_RESULT_TEXT = "Service Code Error";
        return false;
    }
    // A first digit of 2 or 6 marks a chip card: "201" is refused with 320 unless VN_EMVFallback
    // is set, while "101" passes. VN_isEMV stays set in both chip cases.
    if (record.ServiceCode.front() == '2' || record.ServiceCode.front() == '6') {
        record.VN_isEMV = true;
        if (record.VN_EMVFallback) return true;
        record.QXZEM_ERROR_CODE = 320;
        record.QXZEM_RESULT_TEXT = "Please Insert To EMV Slot";
        return false;
    }
    return true;
}
