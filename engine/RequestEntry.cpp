// The engine's request entry (ProcessOnDemand, one request at a time) and the bench entries.
#include <memory>
#include <string>

#include "engine/EngineFailure.h"
#include "engine/EngineLog.h"
#include "engine/QX_ZEM.h"
#include "engine/RequestTags.h"
#include "engine/SdkInstances.h"
#include "engine/StringQX.h"
#include "engine/TagText.h"
#include "engine/VarnelData.h"

namespace {

// Goes out as an error reply from ProcessOnDemand and as the record's result text from
// ProcessTransaction.
constexpr const char* kBusy = "TERMINAL BUSY";

}  // namespace

std::string QX_ZEM::ProcessOnDemand(const std::string& payload) {
    // Nobody stops it.
    RequestStop never;
    return ProcessOnDemand(payload, never);
}

std::string QX_ZEM::ProcessOnDemand(const std::string& payload, RequestStop& stop) {
    try {
        const SdkInstances::Hold instance(SdkInstances::kEngineInstance);
        // A refused call returns before the clearing below, which on a shared engine would empty
        // the slots the running request is waiting on.
        if (!instance.held()) {
            engineLogError("Request refused: another request is running");
            return ErrorReply(kBusy);
        }
        std::string reply = flow_.run(payload, stop);
        // Done while the hold is still in scope, so the slots are empty before another request can
        // take the instance.
        terminal_.clearResultSlots();
        return reply;
    } catch (...) {
        // Only memory exhaustion gets here: the record could not even be made.
        terminal_.clearResultSlots();
        return ErrorReply("UNEXPECTED FAILURE");
    }
}

// ---- Bench entries ---------------------------------------------------------------------------------

std::unique_ptr<VarnelData> QX_ZEM::ProcessTransaction(const std::string& mode) {
    auto record = std::make_unique<VarnelData>();
    record->ConnectTo = "BLUETOOTH";
    // In cents, so 12.33.
    record->Amount = 1233;
    // Every outcome comes back as a record, never as null, so callers have to read the code and
    // text set here to see a failure.
    const auto fail = [&](const std::string& text) {
        record->QXZEM_ERROR_CODE = 300;
        record->QXZEM_RESULT_TEXT = text;
    };
    if (record->ConnectTo.empty()) {
        fail("No Connection String");
        return record;
    }
    if (record->Amount.value_or(0) == 0) {
        fail("Amount is 0");
        return record;
    }
    {
        // The enclosing block ends this hold before the "ondemand" branch calls ProcessOnDemand,
        // which takes its own hold on the same instance. Widening the block would make the two
        // overlap.
        const SdkInstances::Hold instance(SdkInstances::kEngineInstance);
        if (!instance.held()) {
            fail(kBusy);
            return record;
        }
        terminal_.Delterix_Init();
        std::string status = terminal_.Delterix_Connect(record->ConnectTo);
        // The parameters are written only over a working connection. status then holds the answer
        // of whichever step ran last, and that text becomes the failure text.
        if (isSuccess(status)) status = terminal_.Delterix_SetParameter();
        if (!isSuccess(status)) {
            fail(status);
            return record;
        }
    }
    record->Unit_SN = "81075207";
    record->EMV_Kernel = "0467";
    // Lowers ASCII letters only, so "OnLine" and "ONLINE" choose the same mode whatever the
    // locale.
    const std::string lowered = [&] {
        std::string text = mode;
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }();
    if (lowered == "online") return record;
    if (lowered == "ondemand") {
        fail("On-Demand Mode Unavailable");
        // The sample sale of the staging gateway; its credentials come from the configuration.
        std::string sample;
        const std::pair<const char*, std::string> tags[] = {
            {"TRANSTYPE", "SALE"},
            {"CONNECTTO", "BLUETOOTH"},
            {"VNCLIENTID", config_->stagingVNCLIENTID},
            {"VNKEY", config_->stagingVNKEY},
            {"VNUSER", config_->stagingVNUSER},
            {"VNPASS", config_->stagingVNPASS},
            {"AMOUNT", "10.24"},
            {"URL", config_->stagingURL},
            {"POSTTIMEOUT", "120"},
            {"ENTRYTIMEOUT", "60"},
        };
        for (const auto& [name, value] : tags) appendXMLTag(sample, name, value);
        ProcessOnDemand(sample);
        return record;
    }
    // The mode is first looked at after the terminal work, so an unknown one is reported only once
    // the terminal has been connected and its parameters written.
    fail("Undefined Working Mode");
    return record;
}

// Builds the request text and runs it like any other request, so the arguments meet the same
// checks: an amount of "10.24" is read as 1024 cents, while "-1" is refused by parseAmount. Takes
// no hold of its own, since ProcessOnDemand does.
std::string QX_ZEM::ProcessTransWithTransType(const std::string& transactionType, const std::string& amount,
                                              const std::string& uid, const std::string& param) {
    std::string payload = "<VNTYPE>XML</VNTYPE>";
    const std::pair<const char*, std::string> tags[] = {
        {"TRANSTYPE", transactionType},
        {"CONNECTTO", "BLUETOOTH"},
        {"VNCLIENTID", config_->stagingVNCLIENTID},
        {"VNKEY", config_->stagingVNKEY},
        {"VNUSER", config_->stagingVNUSER},
        {"VNPASS", config_->stagingVNPASS},
        {"AMOUNT", amount},
        {"URL", config_->stagingURL},
        {"POSTTIMEOUT", "120"},
        {"ENTRYTIMEOUT", "60"},
        {"ALLOWDEBIT", "0"},
        {"ALLOWZIP", "0"},
        {"UID", uid},
    };
    for (const auto& [name, value] : tags) appendXMLTag(payload, name, value);
    // param is joined on as it stands, so it must already be written as tags. It should not repeat
    // a tag from the table above: a second AMOUNT, for example, counts as misplaced and
    // readRequestTags refuses it instead of letting the later value win.
    return ProcessOnDemand(payload + param);
}
