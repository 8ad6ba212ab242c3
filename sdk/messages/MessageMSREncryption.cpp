/*
 * Builds and sends a request whose first field is a one-character function, then reads the answer
 * to it. Process writes that character and either appends the fields a table gives for it or, for
 * '8', hands over to the Diffie-Hellman steps. Step '0' sets up p, g and a key pair through the
 * PacketManager and sends the public part; Parse then takes the peer's key from the answer. Step
 * '1' starts encryption only in Parse, after status '0', while step '2' stops it before the
 * request goes out. m_g and m_p carry the parameters from the step '0' request to Parse, guarded
 * by m_mutex.
 */
#include "messages/MessageMSREncryption.h"

#include <cstring>

#include "store/DataManager.h"
#include "messages/FieldTables.h"
#include "messages/MessageLayout.h"
#include "packet/PacketManager.h"
#include "ZEM_SDK_Catalogue.h"

using namespace field_tables;

namespace {

constexpr const char* kName = "MSR Encryption Support";
constexpr Request kRequest{kName, "Send MSR Encryption Support message"};
// The request names no rows and the answer is null because Process and Parse do that work in code.
// The range is what ResetInputParameters clears, so an input whose id lies outside it survives a
// failed request.
constexpr Layout kLayout{&kRequest, nullptr, {P90_REQ_FUNCTION, P90_REQ_DH_FUNCTION}};

// The function and the key-exchange step: one character each, read with a limit of 2 bytes.
constexpr F::RequestField kFunction = F::Exact(P90_REQ_FUNCTION, 1, 2);
constexpr F::RequestField kDhFunction = F::Exact(P90_REQ_DH_FUNCTION, 1, 2);

// What each function appends after its character.
struct FunctionFields {
    // Every character of this string selects the row.
    const char* functions;
    const char* lead;
    // Written in this order with nothing between them; the first -1 ends the list.
    int params[3];
    // True: an absent parameter fails the request with -152. False: it is left out.
    bool mandatory;
};
// Function '5' gives "5", then "0000", then key name, file data and signature data; function '0'
// gives its own character alone. '8' has no row because Process branches off before the lookup.
constexpr FunctionFields kFunctionFields[] = {
    {"01", "", {-1, -1, -1}, false},
    {"23", "", {P90_REQ_KEY, -1, -1}, true},
    {"5", "0000", {P90_REQ_KEY_NAME, P90_REQ_KEY_FILE_DATA, P90_REQ_SIGNATURE_DATA}, true},
    {"67", "", {P90_REQ_KEY_NAME, -1, -1}, false},
    {"9ab", "", {P90_REQ_KEY_FILE_DATA, -1, -1}, true},
    {"c", "", {P90_REQ_KEY_NAME, P90_REQ_KEY_FILE_DATA, -1}, true},
};
// Taken by a character no row lists: '4', for example, sends P90_REQ_KEY when it is stored and
// nothing more when it is not.
constexpr FunctionFields kOtherFunction{"", "", {P90_REQ_KEY, -1, -1}, false};

// strchr also matches the terminating zero, so a zero character would select the first row.
// AddTaken refuses a zero byte before Process gets here.
const FunctionFields& FieldsOf(char function) {
    for (const FunctionFields& row : kFunctionFields)
        if (std::strchr(row.functions, function) != nullptr) return row;
    return kOtherFunction;
}

// The whole next value of a parameter (consumed); false when there is none or it is empty.
bool ReadWhole(DataManager* store, int id, WipedBuffer& value) {
    const int available = store->GetDataLength(id);
    // A negative length means no value and zero an empty one; in both cases nothing is read, so an
    // empty value stays in the store.
    if (available <= 0) return false;
    value = WipedBuffer(static_cast<std::size_t>(available) + 1);
    value.MarkUsed(value.size());
    int length = available;
    return store->GetData(id, value.data(), &length) == RESULT_SUCCESS;
}

}  // namespace

MessageMSREncryption::MessageMSREncryption(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kLayout) {}

int MessageMSREncryption::Process(MessageContext* manager) {
    // A step of its own that fails without clearing the inputs leaves them (Inputs::Kept).
    RequestWriter request(manager, *this, kName, RequestWriter::Family::Table);
    int result = request.Begin(RequestLead());
    WipedBuffer function;
    int length = 0;
    bool present = false;
    // Writes the character into the request and also keeps it in `function`, which the branch
    // below needs because the read consumed the stored value.
    if (result == RESULT_SUCCESS) result = request.AddTaken(kFunction, function, length, present);
    if (result != RESULT_SUCCESS) return request.Discard(result, RequestWriter::Inputs::Kept);

    if (function.data()[0] == '8') {
        result = DHFunctions(manager, request);
    } else {
        const FunctionFields& fields = FieldsOf(function.data()[0]);
        result = request.AddText(fields.lead);
        for (int id : fields.params) {
            if (id < 0 || result != RESULT_SUCCESS) break;
            // A mandatory row refuses only an absent value. An empty one passes and adds nothing,
            // since the row does not ask for NotEmpty.
            result = request.Step(fields.mandatory ? F::Whole(id) : F::Whole(id).SkipWhenAbsent());
            // An optional value the text cannot take (its ERROR line written, the inputs cleared)
            // is left out, and the request goes without it.
            if (!fields.mandatory && result == RESULT_ERROR_PARAMETER) result = RESULT_SUCCESS;
        }
    }
    if (result != RESULT_SUCCESS) return request.Discard(result, RequestWriter::Inputs::Kept);
    request.EndText();
    return SendRequest(manager, kRequest);
}

// Reads the step character, which lands right after the '8', and does the work that must precede
// sending. A failure code goes back to Process, which discards the partial text.
int MessageMSREncryption::DHFunctions(MessageContext* manager, RequestWriter& request) {
    WipedBuffer step;
    int length = 0;
    bool present = false;
    const int result = request.AddTaken(kDhFunction, step, length, present);
    if (result != RESULT_SUCCESS) return result;
    switch (step.data()[0]) {
        case '0':
            return DHKeyExchange(manager, request);
        case '1':
            // Nothing is switched on yet: Parse starts encryption once the answer reports status
            // '0'.
            return RESULT_SUCCESS;
        case '2':
            // Off before the request is built into a frame: the stop goes out in the clear.
            manager->GetPacketManager()->DH_StopEncryption();
            return RESULT_SUCCESS;
        default:
            return RESULT_ERROR_NOT_AVAILABLE;
    }
}

// Returns 1 when no g is stored, so that the caller generates the parameters, 0 when the stored
// pair was accepted, and a negative code on failure. The caller tells these apart by sign, so a
// new failure code must be negative.
int MessageMSREncryption::SetCustomPGvalues(MessageContext* manager) {
    DataManager* const store = manager->GetDataManager();
    if (store->GetDataLength(P90_REQ_DH_G) <= 0) return 1;
    if (store->GetDataLength(P90_REQ_DH_P) <= 0) {
        // Cleared ahead of the ERROR line, the order the table family's rows keep.
        ResetInputParameters(manager);
        field_error::LogMandatory(manager->GetLog(), kName, P90_REQ_DH_P);
        return RESULT_ERROR_PARAMETER;
    }
    WipedBuffer g;
    WipedBuffer p;
    if (!ReadWhole(store, P90_REQ_DH_G, g) || !ReadWhole(store, P90_REQ_DH_P, p) ||
        manager->GetPacketManager()->DH_SetPG(p.data(), g.data()) != RESULT_SUCCESS) {
        manager->GetLog().Error("Diffie-Hellman p and g parameters convertion error");
        return RESULT_ERROR_PARAMETER;
    }
    return RESULT_SUCCESS;
}

// The order is fixed: initialise, settle p and g (stored or generated), generate the key, and only
// then read all three back for the request text.
int MessageMSREncryption::DHKeyExchange(MessageContext* manager, RequestWriter& request) {
    PacketManager* const packets = manager->GetPacketManager();
    CLogTrace& log = manager->GetLog();
    if (packets == nullptr || packets->DH_Initialize() != RESULT_SUCCESS) {
        log.Error("Diffie-Hellman keys didn't initialized properly");
        return RESULT_ERROR_NOT_INITIALIZED;
    }
    const int custom = SetCustomPGvalues(manager);
    if (custom < 0) return custom;
    if (custom == 1) {
        log.Debug("Generating the Diffie-Hellman parameters ...");
        if (packets->DH_GenerateParameters() != RESULT_SUCCESS) {
            log.Error("Diffie-Hellman parameters were not generated");
            return RESULT_ERROR_PARAMETER;
        }
    }
    log.Debug("Generating the Diffie-Hellman key ...");
    const int generated = packets->DH_GenerateKey();
    if (generated == RESULT_ERROR_PARAMETER) {
        log.Error("Problems have been found with the Diffie-Hellman G&P parameters");
        return generated;
    }
    if (generated != RESULT_SUCCESS) {
        log.Error("Generation of the key for Diffie-Hellman key exchange finished with error");
        return RESULT_ERROR;
    }

    const std::string g = packets->DH_GetG();
    const std::string p = packets->DH_GetP();
    const std::string publicKey = packets->DH_GetPublicKey();
    const std::string fs(1, FS);
    // FS separates the parts and none follows the last. With g "5", p "23" and key "8", the text
    // after "80" is g=5, FS, p=23, FS, public=8.
    for (const std::string& part : {"g=" + g + fs, "p=" + p + fs, "public=" + publicKey}) {
        const int result = request.AddText(part);
        if (result != RESULT_SUCCESS) return result;
    }
    {
        // Reached only when all parts fitted, so a request that failed earlier leaves the previous
        // pair in place for Parse.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_g = g;
        m_p = p;
    }
    // ReadWhole consumed a stored pair and a generated one was never stored, so both are written
    // here. If they are still stored at the next exchange, SetCustomPGvalues takes them as given
    // values instead of generating new ones.
    SetValue(manager, P90_REQ_DH_G, g);
    SetValue(manager, P90_REQ_DH_P, p);

    // A scripted expectation of the mock link that ends before the key gets the key appended; the
    // values scripted after it stay as they were.
    DataManager* const store = manager->GetDataManager();
    if (store->GetDataLength(MOCK_EXPECTED_REQUEST) > 0) {
        std::vector<WipedBuffer> script;
        std::vector<int> lengths;
        // Reading consumes, so the whole queue is drained before the first value can be changed
        // and all are added again in order. The test is n >= 0 so that an empty value in the queue
        // does not end the loop.
        for (int n = store->GetDataLength(MOCK_EXPECTED_REQUEST); n >= 0; n = store->GetDataLength(MOCK_EXPECTED_REQUEST)) {
            WipedBuffer value(static_cast<std::size_t>(n) + 1);
            int length = n;
            if (store->GetData(MOCK_EXPECTED_REQUEST, value.data(), &length) != RESULT_SUCCESS) break;
            value.MarkUsed(static_cast<std::size_t>(length));
            script.push_back(std::move(value));
            lengths.push_back(length);
        }
        for (std::size_t i = 0; i < script.size(); ++i) {
            std::string value(script[i].data(), static_cast<std::size_t>(lengths[i]));
            if (i == 0) value += publicKey;
            store->AddData(MOCK_EXPECTED_REQUEST, value.data(), static_cast<int>(value.size()));
        }
    }
    return RESULT_SUCCESS;
}

// The function is at index 3. For '8' the step is at 4, the status at 5 and the remaining text
// from 6; for other functions the status is at 4 and the rest from 5.
int MessageMSREncryption::Parse(MessageContext* manager, char* text, int length) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    const AnswerReader answer(text, length);
    const char function = answer.At(3);
    const bool keyExchange = function == '8';
    const int statusAt = keyExchange ? 5 : 4;
    // No read goes past the text: an answer that ends before its status is no answer of 90.
    if (!answer.Has(statusAt)) return RESULT_ERROR_INVALID_RESPONSE;

    int result = SetValue(manager, P90_RES_FUNCTION, answer.Span(3, 1));
    const char step = keyExchange ? answer.At(4) : '\0';
    if (keyExchange) {
        std::string g;
        std::string p;
        {
            // Copied out so that the lock is not held during the SetValue calls. Steps '1' and '2'
            // report the same pair, that of the last step '0' request built.
            std::lock_guard<std::mutex> lock(m_mutex);
            g = m_g;
            p = m_p;
        }
        if (result == RESULT_SUCCESS) result = SetValue(manager, P90_RES_DH_FUNCTION, answer.Span(4, 1));
        if (result == RESULT_SUCCESS) result = SetValue(manager, P90_RES_DH_G, g);
        if (result == RESULT_SUCCESS) result = SetValue(manager, P90_RES_DH_P, p);
    }
    const char status = answer.At(statusAt);
    if (result == RESULT_SUCCESS) result = SetValue(manager, P90_RES_STATUS, answer.Span(statusAt, 1));
    // Cleared before any of the returns below, so an answer without trailing text does not leave
    // the value of an earlier one.
    ResetParametersInRange(manager, P90_RES_ETB, P90_RES_ETB);
    if (result != RESULT_SUCCESS) return result;

    PacketManager* const packets = manager->GetPacketManager();
    // A missing packet manager counts as a failed start here, whereas the stop below just passes
    // it over.
    if (keyExchange && step == '1' && status == '0' &&
        (packets == nullptr || packets->DH_StartEncryption() != RESULT_SUCCESS))
        return RESULT_ERROR_ENCRYPTION_FAILED;
    if (keyExchange && step == '2' && status == '0' && packets != nullptr) packets->DH_StopEncryption();

    const std::string_view rest = answer.From(statusAt + 1);
    if (rest.empty()) return RESULT_SUCCESS;
    // The result is held back until the end: a failed store does not keep the peer key from being
    // set, and a key error takes precedence over it.
    const int stored = SetValue(manager, P90_RES_ETB, rest);
    if (keyExchange && step == '0') {
        // The terminal's public key, whatever the status. A zero byte would end the text early and
        // hide what follows it: such a key is refused like any other trailing character.
        const std::string key(rest);
        const int set = packets == nullptr                      ? RESULT_ERROR_NOT_INITIALIZED
                        : key.find('\0') != std::string::npos ? RESULT_ERROR_PARAMETER
                                                                : packets->DH_SetPeerPublicKey(key.c_str());
        if (set != RESULT_SUCCESS) {
            manager->GetLog().Error("Diffie-Hellman: wrong received public key");
            return set;
        }
    }
    return stored;
}
