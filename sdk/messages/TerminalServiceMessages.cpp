/*
 * Builds the discovery broadcast and the answer to a terminal's challenge, and reads the texts the
 * terminals send for both. Field values pass through the manager's data store: the parsers put
 * received parts there, and the Process methods take their inputs from it. Each request grows step
 * by step in a RequestWriter, and a failing step discards it, so nothing half built is sent. The
 * challenge answer also needs the constant from TerminalAuthConstant, which is joined with the
 * challenge in one buffer and hashed.
 */
#include "messages/TerminalServiceMessages.h"

#include <string.h>  // explicit_bzero

#include <cstring>
#include <string>

#include "store/DataManager.h"
#include "messages/FieldTables.h"
#include "messages/MessageLayout.h"
#include "base/SHA1.h"
#include "messages/TerminalAuthConstant.h"
#include "ZEM_SDK_Catalogue.h"

using namespace field_tables;

namespace {

// ---- 58 ----
constexpr const char* kDiscoverName = "Discover Devices";
constexpr Request kDiscoverReq{kDiscoverName, "Send Broadcast Discover Devices Message"};
// There is no answer table because Parse reads the answer itself.
constexpr Layout kDiscover{&kDiscoverReq, nullptr, {P58_REQ_ACTION, P58_REQ_ACTION}};
// The action: one character, read with a limit of 313 bytes.
constexpr F::RequestField kAction = F::Exact(P58_REQ_ACTION, 1, 313);

// ---- 93 ----
constexpr const char* kChallengeName = "Chalenge Replay";
constexpr Request kChallengeReq{kChallengeName, "Send Chalenge Replay message"};
constexpr Layout kChallenge{&kChallengeReq, nullptr, {P93_RES_OPTIONS, P93_RES_DATA}};
// The reply's lead after the catalogue's "93.", and its options: up to 4 characters.
constexpr F::RequestField kReplyLead = F::Text("R");
constexpr F::RequestField kOptions = F::Range(P93_RES_OPTIONS, 0, 4, 4);
// Together with the 30 bytes of the constant this sizes the hash input in Process, 130 bytes, so
// the length check there and the buffer must keep using the same limit.
constexpr int kMaxChallenge = 100;

}  // namespace

// ---- 58 Discover Devices -----------------------------------------------------------------------

MessageDiscoverDevice::MessageDiscoverDevice(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kDiscover) {}

int MessageDiscoverDevice::Process(MessageContext* manager) {
    RequestWriter request(manager, *this, kDiscoverName, RequestWriter::Family::Table);
    int result = request.Begin(RequestLead());
    // The action is checked like a field of the request but not sent: it is read in behind the
    // text, which is then written anew without it.
    WipedBuffer action;
    int length = 0;
    bool present = false;
    if (result == RESULT_SUCCESS) result = request.AddTaken(kAction, action, length, present);
    if (result == RESULT_SUCCESS) result = request.Begin(RequestLead());
    if (result != RESULT_SUCCESS) return request.Discard(result, RequestWriter::Inputs::Kept);

    // The first byte can be read without a further check because kAction demands exactly one
    // character. Stopping the listener is a complete success without a broadcast, so the text
    // built so far is dropped.
    if (action.data()[0] == '2') {
        manager->StopUDP_Service();
        return request.Discard(RESULT_SUCCESS, RequestWriter::Inputs::ClearedAgain);
    }
    // The listener is started before the broadcast goes out, so that early answers find it
    // running.
    if (action.data()[0] == '0') manager->StartUDP_Service();
    ResetInputParameters(manager);
    manager->GetLog().Trace("%s", kDiscoverReq.traceText);
    return manager->SendBroadcastToPort();
}

int MessageDiscoverDevice::Parse(MessageContext* manager, char* text, int length) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    const AnswerReader answer(text, length);
    // The serial number and the MAC address, each ended by FS, then the IP address in the rest.
    int position = 3;
    for (const int id : {P58_RES_SERIAL_NUMBER, P58_RES_MAC_ADDRESS}) {
        const std::optional<std::string_view> field = answer.NextField(position, FS);
        const int result = field ? AddValue(manager, id, *field) : RESULT_ERROR_PARAMETER;
        // A field without its FS and a value refused with RESULT_ERROR_PARAMETER are both reported
        // as an invalid response; other errors go back unchanged.
        if (result == RESULT_ERROR_PARAMETER) {
            manager->GetLog().Error("58.X Discover Device - Missing data for parameter %d", id);
            return RESULT_ERROR_INVALID_RESPONSE;
        }
        if (result != RESULT_SUCCESS) return result;
    }
    return AddValue(manager, P58_RES_IP_ADDRESS, answer.From(position));
}

// ---- 93 Chalenge Replay ------------------------------------------------------------------------

MessageChalenge::MessageChalenge(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kChallenge) {}

int MessageChalenge::Parse(MessageContext* manager, char* text, int length) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    const AnswerReader challenge(text, length);
    // Seven is the id text (3), the type (1) and the options (3). "93.1000" therefore passes with
    // empty data, and "93.1000XYZ" gives type "1", options "000" and data "XYZ".
    if (challenge.Length() < 7) {
        manager->GetLog().Error("93.X Chalenge Request Message: No DATA received.");
        return RESULT_ERROR_INVALID_RESPONSE;
    }
    int result = SetValue(manager, P93_REQ_TYPE, challenge.Span(3, 1));
    if (result == RESULT_SUCCESS) result = SetValue(manager, P93_REQ_OPTIONS, challenge.Span(4, 3));
    if (result == RESULT_SUCCESS) result = SetValue(manager, P93_REQ_DATA, challenge.From(7));
    return result;
}

// Writes "93.R" and the options first and appends the digest last. P93_RES_DATA must be in the
// store beforehand: Parse fills P93_REQ_DATA, and nothing here copies one to the other.
int MessageChalenge::Process(MessageContext* manager) {
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    CLogTrace& log = manager->GetLog();
    RequestWriter request(manager, *this, kChallengeName, RequestWriter::Family::Table);
    int result = request.Begin(RequestLead());
    if (result == RESULT_SUCCESS) result = request.Step(kReplyLead);
    if (result == RESULT_SUCCESS) result = request.Step(kOptions);
    if (result != RESULT_SUCCESS) return request.Discard(result, RequestWriter::Inputs::Kept);

    // The challenge's length is checked before anything of it is copied.
    const int available = store->GetDataLength(P93_RES_DATA);
    // A negative length is reported as a missing mandatory field, whereas 0 or more than 100 is a
    // length error.
    if (available < 0) {
        request.ClearInputs();
        field_error::LogMandatory(log, kChallengeName, P93_RES_DATA);
        return request.Discard(RESULT_ERROR_PARAMETER);
    }
    if (available < 1 || available > kMaxChallenge) {
        request.ClearInputs();
        field_error::LogOutOfRange(log, kChallengeName, P93_RES_DATA, 1, kMaxChallenge);
        return request.Discard(RESULT_ERROR_PARAMETER_LEN);
    }

    // The hash input: the constant immediately followed by the challenge.
    WipedBuffer input(TerminalAuthConstant::kLength + kMaxChallenge);
    input.MarkUsed(input.size());
    WipedBuffer constant;
    std::string why;
    if (!TerminalAuthConstant::Load(constant, why)) {
        request.ClearInputs();
        log.Error("The terminal authentication constant is not configured: %s", why.c_str());
        return request.Discard(RESULT_ERROR_TERMINAL_LOCKED);
    }
    std::memcpy(input.data(), constant.data(), TerminalAuthConstant::kLength);
    // The hash input now holds the constant, so the separate copy is dropped before the remaining
    // steps.
    constant.Reset();
    // Goes in as the room left behind the constant and is then used as the challenge's length:
    // with 16 bytes of challenge, 46 bytes are hashed, not the whole buffer.
    int challengeLength = kMaxChallenge;
    result = store->GetData(P93_RES_DATA, input.data() + TerminalAuthConstant::kLength, &challengeLength);
    if (result != RESULT_SUCCESS) {
        return request.Discard(result, RequestWriter::Inputs::ClearedAgain);
    }

    SHA1 sha;
    HL_SHA1_CTX context;
    unsigned char digest[SHA1::HashSize];
    sha.SHA1Reset(&context);
    sha.SHA1Input(&context, reinterpret_cast<const unsigned char*>(input.data()),
                  static_cast<unsigned>(TerminalAuthConstant::kLength + challengeLength));
    sha.SHA1Result(&context, digest);
    // The context, digest and digits derive from the secret. explicit_bzero is used because a
    // compiler may drop a plain memset of memory that is not read again.
    explicit_bzero(&context, sizeof context);
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Two digits per byte and no terminating null, so the text is passed on with its size. The
    // high half comes first: 0x3F becomes "3F".
    char hex[2 * SHA1::HashSize];
    for (int i = 0; i < SHA1::HashSize; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    explicit_bzero(digest, sizeof digest);
    result = request.AddText(std::string_view(hex, sizeof hex));
    explicit_bzero(hex, sizeof hex);
    if (result != RESULT_SUCCESS) return request.Discard(result, RequestWriter::Inputs::Kept);
    request.EndText();
    return SendRequest(manager, kChallengeReq);
}
