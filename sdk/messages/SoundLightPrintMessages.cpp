/*
 * Makes the terminal beep, play audio, switch lights, print and dump its screen. Beep, print and
 * screen dump requests come from tables, while the audio and light requests are built here with a
 * RequestBuilder because they take as many values as the store holds: Begin comes first, then the
 * steps and texts, and at the end Send or Discard. The file print driver cuts a host file into
 * chunks and runs message 91 for each, passing type, data and result through the DataManager's
 * parameters. The light control and screen dump answers are read here by position, the other
 * answers by tables.
 */
#include "messages/SoundLightPrintMessages.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "store/DataManager.h"
#include "messages/FieldTables.h"
#include "messages/HostFile.h"
#include "messages/MessageLayout.h"
#include "messages/RequestBuilder.h"
#include "base/ResultText.h"
#include "base/WipedBuffer.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

using namespace field_tables;

// clang-format off

// ---- 51 Beep ----
constexpr F::RequestField kBeepRequest[] = {
    F::Exact(P51_REQ_TONE, 1, 2),
    F::Exact(P51_REQ_TIME, 1, 2),
};
constexpr F::AnswerField kBeepAnswer[] = {
    F::Fixed(3, 1, P51_RES_STATUS),
};
constexpr Request kBeepReq{"Beep", "Send Beep", kBeepRequest};
constexpr Answer kBeepAns{kBeepAnswer};
constexpr Layout kBeep{&kBeepReq, &kBeepAns, {P51_REQ_TONE, P51_REQ_TIME}};

// ---- 72 Audio Play: the file list is built by the class ----
constexpr const char* kAudioPlayName = "Audio play request";
// Single steps instead of a table, because MessageAudioPlay::Process applies them itself: the
// command once, the file step once for each stored file.
constexpr RequestStep kAudioCommand = F::Exact(P72_REQ_COMMAND, 1, 372);
constexpr RequestStep kAudioFile = F::Whole(P72_REQ_AUDIO_FILE);
constexpr F::AnswerField kAudioPlayAnswer[] = {
    F::Fixed(3, 1, P72_RES_STATUS),
};
constexpr Answer kAudioPlayAns{kAudioPlayAnswer};
constexpr Layout kAudioPlay{nullptr, &kAudioPlayAns, {P72_REQ_COMMAND, P72_REQ_AUDIO_FILE}};

// ---- 92 Light Control: the entries are built and the answer read by the class ----
constexpr const char* kLightControlName = "Light Control";
constexpr RequestStep kDevice = F::Whole(P92_REQ_DEVICE);
constexpr RequestStep kColor = F::Whole(P92_REQ_COLOR);
constexpr RequestStep kAttribute = F::Whole(P92_REQ_ATTRIBUTE);
constexpr Layout kLightControl{nullptr, nullptr, {P92_REQ_DEVICE, P92_REQ_ATTRIBUTE}};

// ---- 91 File Print ----
constexpr F::RequestField kFilePrintRequest[] = {
    F::Exact(P91_REQ_MSG_TYPE, 1, 4001),
    F::Range(P91_REQ_DATA, 0, 4000, 4001),
};
constexpr F::AnswerField kFilePrintAnswer[] = {
    F::Fixed(3, 1, P91_RES_RESULT),
};
// FilePrint::Process uses this display name too when it checks a file, so its log lines name the
// same message as those of 91.
constexpr Request kFilePrintReq{"Print Message", "Send Print Message", kFilePrintRequest};
constexpr Answer kFilePrintAns{kFilePrintAnswer};
// The data field takes at most 4000 characters, so the kChunkSize by which FilePrint::Process cuts
// its files must not exceed that.
constexpr Layout kFilePrint{&kFilePrintReq, &kFilePrintAns, {P91_REQ_MSG_TYPE, P91_REQ_DATA}};

// ---- 138 File Print driver ----
constexpr const char* kPrintDriverName = "File Print by file name";
constexpr unsigned kPrintReceiveTimeoutMs = 10000;  // at least, while the driver runs

// ---- 139 Screen Dump: the answer is read by the class ----
constexpr F::RequestField kScreenDumpRequest[] = {
    F::Exact(PSC_REQ_VARIANT, 1, 20),
    F::Exact(PSC_REQ_COMMAND, 1, 20),
    F::Exact(PSC_REQ_OUT_FORMAT, 1, 20),
};
constexpr Request kScreenDumpReq{"Screen Dump message", "Send Screen Dump message", kScreenDumpRequest};
// No answer table: which fields follow depends on the status character, and
// MessageScreenDump::Parse branches on it.
constexpr Layout kScreenDump{&kScreenDumpReq, nullptr, {PSC_REQ_VARIANT, PSC_REQ_OUT_FORMAT}};

// clang-format on

std::string_view View(const WipedBuffer& value, int length) {
    // Points into the buffer without copying, so the view must be used while the buffer lives. The
    // length must not be negative, as the cast would turn it into a huge size; callers start it at
    // 0 and let Take set it.
    return {value.data(), static_cast<std::size_t>(length)};
}

// A character for a log line: itself when printable, else '?'.
char Printable(char c) {
    // Bytes from 0x80 up give '?' whether char is signed or not: as negative values they fail the
    // first test, as positive ones the second.
    return c >= 0x20 && c < 0x7F ? c : '?';
}

}  // namespace

MessageBeep::MessageBeep(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kBeep) {}

MessageAudioPlay::MessageAudioPlay(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kAudioPlay) {}

MessageLightControl::MessageLightControl(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kLightControl) {}

MessageFilePrint::MessageFilePrint(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kFilePrint) {}

MessageScreenDump::MessageScreenDump(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kScreenDump) {}

// Takes the layout of message 91 from its base class, which is why resetting the input parameters
// in Process clears the print type and data.
FilePrint::FilePrint(MessageRegistry* owner, const MessageCatalogueRow& row)
    : MessageFilePrint(owner, row) {}

// ---- 72 Audio Play -------------------------------------------------------------------------------

int MessageAudioPlay::Process(MessageContext* manager) {
    // Puts the files directly after the command with FS between them: files "a" and "b" give the
    // command, then "a<FS>b". Without a file the command goes alone.
    RequestBuilder request(manager, *this, kAudioPlayName);
    int result = request.Begin();
    if (result != RESULT_SUCCESS) return result;
    result = request.Step(kAudioCommand);
    // Fetched after Begin has succeeded; the loop below uses the pointer without a null test.
    DataManager* const store = request.Store();
    // GetDataLength looks at the next file and Take removes it, so the loop ends when the list is
    // used up. An empty value ends it too.
    for (bool first = true; result == RESULT_SUCCESS && store->GetDataLength(P72_REQ_AUDIO_FILE) > 0;
         first = false) {
        // The separator goes before each file except the first, so none is left at the end of the
        // text.
        if (!first) result = request.AddText(kFs);
        if (result != RESULT_SUCCESS) break;
        WipedBuffer file;
        int length = 0;
        bool present = false;
        result = request.Take(kAudioFile, file, length, present);
        if (result != RESULT_SUCCESS) {
            manager->GetLog().Error("fail to get parameter P72_REQ_AUDIO_FILE: error %s", ResultText(result));
            break;
        }
        result = request.AddValue(P72_REQ_AUDIO_FILE, View(file, length));
    }
    if (result != RESULT_SUCCESS) return request.Discard(result);
    return request.Send("Send Audio play request");
}

// ---- 92 Light Control ----------------------------------------------------------------------------

int MessageLightControl::Process(MessageContext* manager) {
    // Builds one entry per device, separated by FS. Device "1" with color "red" and attribute
    // "on", then device "2" with an empty color and attribute "off", give
    // "1:color=red,attribute=on<FS>2:attribute=off".
    RequestBuilder request(manager, *this, kLightControlName);
    int result = request.Begin();
    if (result != RESULT_SUCCESS) return result;
    DataManager* const store = request.Store();
    CLogTrace& log = manager->GetLog();

    // Checked before the loop, which would otherwise run zero times and let a request without
    // entries go out. A negative length means no device is stored, 0 an empty one; both are
    // refused, with different log lines.
    const int firstDevice = store->GetDataLength(P92_REQ_DEVICE);
    if (firstDevice <= 0) {
        if (firstDevice < 0)
            field_error::LogMandatory(log, kLightControlName, static_cast<int>(P92_REQ_DEVICE));
        else
            field_error::LogOverReadLimit(log, kLightControlName, static_cast<int>(P92_REQ_DEVICE), 0);
        return request.Discard(RESULT_ERROR_PARAMETER);
    }
    // Takes the next value of `step`'s parameter when it has one; `value` empty otherwise.
    const auto take = [&](const RequestStep& step, WipedBuffer& value, int& length) {
        // Set first, so that an absent value counts as success with length 0 and the caller adds
        // nothing for it.
        length = 0;
        // The cast makes this return an int like the one below; a lambda without a stated return
        // type needs both to agree.
        if (store->GetDataLength(step.paramId) < 0) return static_cast<int>(RESULT_SUCCESS);
        bool present = false;
        return request.Take(step, value, length, present);
    };
    for (bool first = true; result == RESULT_SUCCESS && store->GetDataLength(P92_REQ_DEVICE) > 0; first = false) {
        WipedBuffer device, color, attribute;
        int deviceLength = 0, colorLength = 0, attributeLength = 0;
        // The three lists are used up in step: the first color and attribute go to the first
        // device, and so on. With two devices and a single stored color, the first device gets it,
        // even if it was meant for the second.
        result = take(kDevice, device, deviceLength);
        if (result == RESULT_SUCCESS) result = take(kColor, color, colorLength);
        if (result == RESULT_SUCCESS) result = take(kAttribute, attribute, attributeLength);
        if (result == RESULT_SUCCESS && !first) result = request.AddText(kFs);
        if (result == RESULT_SUCCESS) result = request.AddValue(P92_REQ_DEVICE, View(device, deviceLength));
        if (result == RESULT_SUCCESS && colorLength > 0) {
            result = request.AddText(":color=");
            if (result == RESULT_SUCCESS) result = request.AddValue(P92_REQ_COLOR, View(color, colorLength));
        }
        if (result == RESULT_SUCCESS && attributeLength > 0) {
            // The first property of an entry opens with ':' and a second one with ',', so the
            // attribute's lead depends on whether a color was written.
            result = request.AddText(colorLength > 0 ? ",attribute=" : ":attribute=");
            if (result == RESULT_SUCCESS)
                result = request.AddValue(P92_REQ_ATTRIBUTE, View(attribute, attributeLength));
        }
    }
    if (result != RESULT_SUCCESS) return request.Discard(result);
    return request.Send("Send Light Control message");
}

int MessageLightControl::Parse(MessageContext* manager, char* text, int length) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    const AnswerReader answer(text, length);
    // AddValue appends, so without this reset the results would pile up behind those of an earlier
    // answer. It comes before the length check, so a text that is too short leaves no old results
    // either.
    ResetParametersInRange(manager, P92_RES_RESULT, P92_RES_RESULT);
    constexpr int kResultsAt = 3;
    // A text of exactly three characters passes: it stores no result and counts as success.
    if (answer.Length() < kResultsAt) return RESULT_ERROR_INVALID_RESPONSE;
    // One result per device: each character, a single FS after it skipped.
    for (int i = kResultsAt; i < answer.Length();) {
        // "92.0<FS>1" and "92.01" both store "0" and then "1". If storing fails, the results added
        // before stay in place.
        const int added = AddValue(manager, P92_RES_RESULT, answer.Span(i, 1));
        if (added != RESULT_SUCCESS) return added;
        ++i;
        if (answer.Has(i) && answer.At(i) == FS) ++i;
    }
    return RESULT_SUCCESS;
}

// ---- 138 File Print driver -----------------------------------------------------------------------

int FilePrint::Process(MessageContext* manager) {
    // Prints a host file as a series of message 91 exchanges: load, check all of it, then send
    // chunk by chunk, going on only while the terminal answers "0".
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    CLogTrace& log = manager->GetLog();
    const char* const name = kPrintDriverName;
    DriverSessionSettings settings(manager);
    // Only ever raises the timeout: a saved 5000 ms becomes 10000, a saved 30000 stays.
    if (settings.Saved().ReceiveTimeout < kPrintReceiveTimeoutMs) settings.SetReceiveTimeout(kPrintReceiveTimeoutMs);

    // The file of this host, read whole; its path (1 to 1024 characters) is not left behind.
    RequestBuilder fields(manager, *this, name);
    HostFile file;
    int result = file.TakePath(fields, P91_REQ_OS_FILE_NAME, name);
    // Stands before the test of the result, so the path is cleared when taking it failed as well.
    ResetParametersInRange(manager, P91_REQ_OS_FILE_NAME, P91_REQ_OS_FILE_NAME);
    if (result != RESULT_SUCCESS) return fields.Discard(result);  // clears the inputs of 91
    result = file.LoadPath(log, {name, "Connot open file '%s'.", RESULT_ERROR_PARAMETER});
    if (result != RESULT_SUCCESS) return result;
    log.Trace("Process %s: file name '%s'.", name, file.Path());
    // Every chunk goes as print data: a file with a byte that no chunk can carry is refused before
    // the first, so that nothing of it is half printed.
    result = RequestBuilder::CheckSendable(log, kFilePrintReq.displayName, P91_REQ_DATA,
                                           std::string_view(file.Data(), static_cast<std::size_t>(file.Size())));
    if (result != RESULT_SUCCESS) {
        ResetInputParameters(manager);
        return result;
    }

    // Types: "0" for a file of one chunk; "1", "2" ... "3" for a longer one.
    const int chunks = (file.Size() + kChunkSize - 1) / kChunkSize;
    // The count is rounded up. If kChunkSize is 4000, 9000 bytes give (9000 + 3999) / 4000 = 3
    // chunks of 4000, 4000 and 1000 bytes, and exactly 4000 bytes give one. A size of 0 gives no
    // chunk, and nothing is sent.
    for (int i = 0; i < chunks; ++i) {
        // The single chunk is tested first because it is both the first and the last. Two chunks
        // get "1" and "3", with no "2".
        const char type = chunks == 1 ? '0' : i == 0 ? '1' : i == chunks - 1 ? '3' : '2';
        const int offset = i * kChunkSize;
        const int size = std::min(kChunkSize, file.Size() - offset);
        result = SetValue(manager, P91_REQ_MSG_TYPE, std::string_view(&type, 1));
        if (result == RESULT_SUCCESS)
            result = SetValue(manager, P91_REQ_DATA,
                              std::string_view(file.Data() + offset, static_cast<std::size_t>(size)));
        // Clears the previous chunk's result before the exchange, so that a missing answer shows
        // as missing and is not taken for the old "0".
        ResetParametersInRange(manager, P91_RES_RESULT, P91_RES_RESULT);
        if (result == RESULT_SUCCESS) result = manager->ProcessPOSRequestUnderLock(M91_PRINTER);
        if (result != RESULT_SUCCESS) {
            ResetInputParameters(manager);
            log.Error(i == 0 ? "%s: %d" : "%s:%d", name, result);
            return result;
        }

        // The terminal's result: anything but "0" stops the file and stays readable. After the
        // first chunk a missing result counts as "0".
        char answer[2] = {};
        // Goes in as the size of the buffer and comes back as the length of the value, which the
        // view below uses.
        int answerLength = sizeof answer;
        const bool read = store->GetData(P91_RES_RESULT, answer, &answerLength) == RESULT_SUCCESS;
        const std::string_view code = read ? std::string_view(answer, static_cast<std::size_t>(answerLength))
                                           : (i == 0 ? std::string_view("0") : std::string_view());
        // From the second chunk on, a missing result is an empty code, which differs from "0" and
        // so stops the file here.
        if (code != "0") {
            SetValue(manager, P91_RES_RESULT, code);
            log.Error("%s: ZEM returns result code:%.*s", name, static_cast<int>(code.size()), code.data());
            return RESULT_ERROR;
        }
        // The code is "0" whenever this line is reached. A file of several chunks stores it once,
        // after the last.
        if (chunks > 1 && i == chunks - 1) SetValue(manager, P91_RES_RESULT, code);
    }
    log.Info("%s: Successfully.", name);
    return RESULT_SUCCESS;
}

// ---- 139 Screen Dump -----------------------------------------------------------------------------

int MessageScreenDump::Parse(MessageContext* manager, char* text, int length) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    CLogTrace& log = manager->GetLog();
    const AnswerReader answer(text, length);
    constexpr int kVariantAt = 3;
    constexpr int kStatusAt = 4;
    constexpr int kLayoutAt = 5;
    int result = RESULT_SUCCESS;
    // Variant and status are stored before the layout is looked at, so they can be read even when
    // the rest of the answer is refused.
    if (answer.Has(kVariantAt)) result = SetValue(manager, PSC_RES_VARIANT, answer.Span(kVariantAt, 1));
    if (result == RESULT_SUCCESS && answer.Has(kStatusAt))
        result = SetValue(manager, PSC_RES_STATUS, answer.Span(kStatusAt, 1));
    if (result != RESULT_SUCCESS) return result;
    // Clears the fields of every layout in this id range, not just those of the one received, so a
    // block answer does not leave the device fields of an earlier one.
    ResetParametersInRange(manager, PSC_RES_I_DEV_TYPE, PSC_RES_E_DATA);

    // The text ends before the layout's last field, `last`, which would begin at `at`.
    const auto noData = [&](int at, int last) {
        // An empty last field is allowed, an incomplete field before it is not. In "SC.XB0001" the
        // data would begin at 9, which equals the length, so it passes with empty data; one
        // character less is refused.
        if (at <= answer.Length()) return false;
        log.Error("SC.X Screen Dump: No Data received for field %d.", last);
        return true;
    };
    // Fields up to FS from *at; a missing FS gives -152 (with the <FC> line when asked).
    const auto fsFields = [&](int first, int last, int* at, bool logMissing) -> int {
        // Fills consecutive ids and leaves *at behind the last FS, where the caller goes on
        // reading. When an FS is missing, the fields already stored remain.
        for (int id = first; id <= last; ++id) {
            const int fs = answer.Find(FS, *at);
            if (fs < 0) {
                if (logMissing) log.Error("SC.X Screen Dump: No <FC> character detected for field %d.", id);
                return RESULT_ERROR_PARAMETER;
            }
            const int stored = SetValue(manager, id, answer.Between(*at, fs));
            if (stored != RESULT_SUCCESS) return stored;
            *at = fs + 1;
        }
        return RESULT_SUCCESS;
    };

    if (!answer.Has(kStatusAt)) {
        // Called for its log line alone: a position one past the length always counts as missing,
        // so the return value is not needed.
        noData(answer.Length() + 1, PSC_RES_STATUS);
        return RESULT_ERROR_INVALID_RESPONSE;
    }
    int at = kLayoutAt;
    switch (answer.At(kStatusAt)) {
        case 'I': {  // device type, model, serial and hardware serial to FS; KCV of 6; data
            constexpr int kKcvWidth = 6;
            result = fsFields(PSC_RES_I_DEV_TYPE, PSC_RES_I_HW_SERIAL_NBR, &at, false);
            if (result != RESULT_SUCCESS) return result;
            // Makes sure that all 6 characters of the KCV are there before Span takes them; data
            // after it may be empty.
            if (noData(at + kKcvWidth, PSC_RES_I_DATA)) return RESULT_ERROR_INVALID_RESPONSE;
            result = SetValue(manager, PSC_RES_I_KTK_KCV, answer.Span(at, kKcvWidth));
            if (result != RESULT_SUCCESS) return result;
            return SetValue(manager, PSC_RES_I_DATA, answer.From(at + kKcvWidth));
        }
        case 'C': {  // format of 1; version, total length and block count to FS; data
            // Requires the one-character format at position 5; the FS fields after it are checked
            // by fsFields, this time with a log line.
            if (noData(kLayoutAt + 1, PSC_RES_C_DATA)) return RESULT_ERROR_INVALID_RESPONSE;
            result = SetValue(manager, PSC_RES_C_FORMAT_OF_DATA, answer.Span(kLayoutAt, 1));
            at = kLayoutAt + 1;
            if (result == RESULT_SUCCESS)
                result = fsFields(PSC_RES_C_VERSION_OF_DATA, PSC_RES_C_TOTAL_NBR_OF_BLOCKS, &at, true);
            if (result != RESULT_SUCCESS) return result;
            return SetValue(manager, PSC_RES_C_DATA, answer.From(at));
        }
        case 'B': {  // block number of 4; data
            constexpr int kBlockWidth = 4;
            if (noData(kLayoutAt + kBlockWidth, PSC_RES_B_DATA)) return RESULT_ERROR_INVALID_RESPONSE;
            result = SetValue(manager, PSC_RES_B_BLOCK_NUMBER, answer.Span(kLayoutAt, kBlockWidth));
            if (result != RESULT_SUCCESS) return result;
            return SetValue(manager, PSC_RES_B_DATA, answer.From(kLayoutAt + kBlockWidth));
        }
        case 'X':
            // Takes everything behind the status as data, without a length check, so an answer
            // that ends at the status gives an empty value.
            return SetValue(manager, PSC_RES_X_DATA, answer.From(kLayoutAt));
        case 'E':
            return SetValue(manager, PSC_RES_E_DATA, answer.From(kLayoutAt));
        default:
            // The status comes from the received text, so a control character is replaced before
            // it reaches the log line.
            log.Error("SC.X Received Unknow status '%c'.", Printable(answer.At(kStatusAt)));
            return RESULT_ERROR_INVALID_RESPONSE;
    }
}
