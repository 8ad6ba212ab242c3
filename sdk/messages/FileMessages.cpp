/*
 * Handles the terminal's file messages: find, delete, retrieve, copy, external download, and
 * writing a file in blocks. Plain messages are just a table given to CMessage; the others build
 * their request or parse their answer in code. The upload loads a host file, escapes it piece by
 * piece, stages each piece in the 62 parameters and has message 62 send it. These parameters are
 * shared by the caller, the upload and message 62, so the upload must read the caller's settings
 * before it stages the first block.
 */
#include "messages/FileMessages.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/CLogTrace.h"
#include "store/DataManager.h"
#include "messages/FieldTables.h"
#include "messages/HostFile.h"
#include "messages/MessageLayout.h"
#include "messages/RequestBuilder.h"
#include "base/ResultText.h"
#include "messages/StoreUserLock.h"
#include "base/WipedBuffer.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

using namespace field_tables;

// clang-format off

// ---- 62 Write File: the fields are built by the class ----
constexpr const char* kWriteFileName = "Write File";
// The 62 request is kept as single steps and not as one table, because the record type decides
// which of the later fields are sent.
constexpr RequestStep kRecordType = F::Exact(P62_REQ_RECORD_TYPE, 1, 11);
constexpr RequestStep kEncoding = F::Exact(P62_REQ_ENCODING_FORMAT, 1, 11);
constexpr RequestStep kSegment = F::Exact(P62_REQ_SEGMENT_NBR, 2, 11);
constexpr RequestStep kUnpack = F::Exact(P62_REQ_UNPACK_FLAG, 1, 11);
constexpr RequestStep kFast = F::Exact(P62_REQ_FAST_DOWNLOAD, 1, 11);
// The file name may be empty but not longer than 95 characters; the read limit is one more than
// that.
constexpr RequestStep kFileName = F::Range(P62_REQ_FILE_NAME, 0, 95, 96);
constexpr RequestStep kRkiVersion = F::Range(P62_REQ_RKI_VERSION, 1, 4, 11);
// The limit applies to the escaped data, as this field gets the output of encodeFileData during an
// upload.
constexpr RequestStep kFileData = F::Range(P62_REQ_FILE_DATA, 0, 8080, 8081);
constexpr F::AnswerField kWriteFileAnswer[] = {
    F::Fixed(3, 1, P62_RES_STATUS),
    F::Rest(P62_RES_FILE_LENGTH, 4).SkipEmpty(),  // the length the terminal has written
};
constexpr Answer kWriteFileAns{kWriteFileAnswer};
// No request table is given since Process builds the text. The pair of ids bounds the input
// parameters of this message.
constexpr Layout kWriteFile{nullptr, &kWriteFileAns, {P62_REQ_RECORD_TYPE, P62_REQ_RKI_VERSION}};

// ---- 137 the upload driver ----
constexpr const char* kUploadName = "File Write by file name";
constexpr int kDefaultLastMessageTimeoutSec = 180;
// Two or three characters are accepted, so five seconds must be given as "05".
constexpr RequestStep kLastMessageTimeout = F::Range(P62_REQ_LAST_MESSAGE_TIMEOUT_SEC, 2, 3, 4).OverLimitAsMismatch();
constexpr RequestStep kUploadEncoding = F::Exact(P62_REQ_ENCODING_FORMAT, 1, 96);
// The read limits of these flags are far above their width of 1. TakeFlag compares the caller's
// length with this limit to choose the error code.
constexpr RequestStep kUploadUnpack = F::Exact(P62_REQ_UNPACK_FLAG, 1, 334);
constexpr RequestStep kUploadFast = F::Exact(P62_REQ_FAST_DOWNLOAD, 1, 96);
constexpr RequestStep kUploadRki = F::Range(P62_REQ_RKI_VERSION, 1, 4, 5).OverLimitAsMismatch();
// No width is set here; TakeBlockSize brings the number into range.
constexpr RequestStep kBlockSize = F::Whole(P62_REQ_SET_FILE_DATA_MAX_SIZE);

// ---- 63 Find File: the CRC flag is written by the class ----
constexpr const char* kFindFileName = "Find File";
constexpr RequestStep kFindFileRequest = F::Range(P63_REQ_FILE_NAME, 1, 95, 96);
// This step is only taken when the caller has set the flag, so leaving it out is not an error.
constexpr RequestStep kRequestCrc = F::Exact(P63_REQ_REQUEST_CRC, 1, 2).OverLimitAsMismatch();
// A text under 5 characters stops after the result and still counts as success. Otherwise the
// length starts at offset 4: "1234", FS, "ABCD" gives length "1234" and CRC "ABCD". Without an FS
// the length runs to the end. The CRC is reset first so that an old one is not taken for part of
// this answer.
constexpr F::AnswerField kFindFileAnswer[] = {
    F::Fixed(3, 1, P63_RES_RESULT),
    F::MinLength(5, RESULT_SUCCESS, "ProcessFindFile: No size received!"),
    F::Reset(P63_RES_CRC, P63_RES_CRC),
    F::Seek(4),
    F::Field(P63_RES_FILE_LENGTH).OrEnd(),
    F::Rest(P63_RES_CRC),
};
constexpr Answer kFindFileAns{kFindFileAnswer};
constexpr Layout kFindFile{nullptr, &kFindFileAns, {P63_REQ_FILE_NAME, P63_REQ_REQUEST_CRC}};

// ---- 64 Delete File ----
constexpr F::RequestField kDeleteFileRequest[] = {
    F::Range(P64_REQ_FILE_NAME, 1, 95, 96),
};
constexpr F::AnswerField kDeleteFileAnswer[] = {
    F::Fixed(3, 1, P64_RES_RESULT),
};
constexpr Request kDeleteFileReq{"Delete File", "Send Delete File", kDeleteFileRequest};
constexpr Answer kDeleteFileAns{kDeleteFileAnswer};
constexpr Layout kDeleteFile{&kDeleteFileReq, &kDeleteFileAns, {P64_REQ_FILE_NAME, P64_REQ_FILE_NAME}};

// ---- 65 Retrive File: with result "0", four FS fields and the data ----
constexpr F::RequestField kRetriveFileRequest[] = {
    F::Exact(P65_REQ_RECORD_TYPE, 1, 2),
    F::Exact(P65_REQ_DATA_TYPE, 1, 2),
    F::Range(P65_REQ_FILE_NAME, 1, 95, 96),
};
// Each item after the result carries its own condition on offset 3. An item added without it would
// be read from failed answers too, which hold only the result for this table.
constexpr F::AnswerField kRetriveFileAnswer[] = {
    F::Fixed(3, 1, P65_RES_RESULT),
    F::Seek(4).When(3, "0"),
    F::Field(P65_RES_TOTAL_NUMBER_OF_BLOCKS).When(3, "0"),
    F::Field(P65_RES_BLOCK_NUMBER).When(3, "0"),
    F::Field(P65_RES_CRC).When(3, "0"),
    F::Field(P65_RES_DATA_TYPE).When(3, "0"),
    F::Rest(P65_RES_DATA).When(3, "0"),
};
constexpr Request kRetriveFileReq{"Retrive File", "Send Retrive File", kRetriveFileRequest};
constexpr Answer kRetriveFileAns{kRetriveFileAnswer};
constexpr Layout kRetriveFile{&kRetriveFileReq, &kRetriveFileAns, {P65_REQ_RECORD_TYPE, P65_REQ_FILE_NAME}};

// ---- 66 Copy File ----
constexpr F::RequestField kCopyFileRequest[] = {
    F::Whole(P66_REQ_SOURCE).NotEmpty(), F::Text(kFs),
    F::Whole(P66_REQ_DESTINATION).NotEmpty(), F::Text(kFs),
    F::Exact(P66_REQ_OWERWRITE, 1, 2),
};
constexpr F::AnswerField kCopyFileAnswer[] = {
    F::Fixed(3, 1, P66_RES_RESULT),
};
constexpr Request kCopyFileReq{"Copy File", "Send Copy File", kCopyFileRequest};
constexpr Answer kCopyFileAns{kCopyFileAnswer};
// The FS separators are steps of the request table; the ids here bound the inputs from the source
// to the overwrite flag.
constexpr Layout kCopyFile{&kCopyFileReq, &kCopyFileAns, {P66_REQ_SOURCE, P66_REQ_OWERWRITE}};

// ---- 67 External Download File: the data, when given, after an FS; a value that cannot be sent is
//      refused, not left out ----
constexpr RequestStep kExternalDownloadRequest[] = {
    F::Whole(P67_REQ_DWNLD_MECHANISM).NotEmpty(), F::Text(kFs),
    F::Whole(P67_REQ_SUB_COMMAND).NotEmpty(),
    F::Whole(P67_REQ_DATA).SkipWhenAbsent().Before(kFs),
};
constexpr Request kExternalDownloadReq = F::StepsRequest("External Download File", kExternalDownloadRequest);
// There is no answer table because MessageExternalDownloadFile::Parse reads the answer.
constexpr Layout kExternalDownload{&kExternalDownloadReq, nullptr, {P67_REQ_DWNLD_MECHANISM, P67_REQ_DATA}};

// clang-format on

std::string_view View(const WipedBuffer& value, int length) {
    // The view does not copy, so the buffer must outlive it. The length must not be negative, as
    // the cast would turn it into a huge size.
    return {value.data(), static_cast<std::size_t>(length)};
}

// The decimal number a text begins with (an optional "-" and digits); 0 when it begins with none.
long long LeadingNumber(std::string_view text) {
    // Reading stops at the first character that is no digit: "120abc" gives 120, "abc" and "+5"
    // give 0.
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for the type becomes -1 or 2 to the power 62, depending on its sign. Both
    // fall outside the range TakeBlockSize accepts, so it then uses the largest block.
    if (error == std::errc::result_out_of_range) return text.size() > 0 && text[0] == '-' ? -1 : 1LL << 62;
    return end == text.data() ? 0 : value;
}

bool AllDigits(std::string_view text) {
    // An empty text counts as all digits. The caller's step has already required two or three
    // characters.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

MessageDeleteFile::MessageDeleteFile(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kDeleteFile) {}

MessageRetriveFile::MessageRetriveFile(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kRetriveFile) {}

MessageCopyFile::MessageCopyFile(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kCopyFile) {}

MessageFindFile::MessageFindFile(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kFindFile) {}

MessageExternalDownloadFile::MessageExternalDownloadFile(MessageRegistry* owner,
                                                         const MessageCatalogueRow& row)
    : CMessage(owner, row, &kExternalDownload) {}

MessageFileWrite::MessageFileWrite(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kWriteFile) {}

// Shares the 62 layout through its base class, so resetting the input parameters clears the same
// range as for a single block. Only the way of processing differs.
FileWrite::FileWrite(MessageRegistry* owner, const MessageCatalogueRow& row)
    : MessageFileWrite(owner, row) {}

// ---- 63 Find File --------------------------------------------------------------------------------

int MessageFindFile::Process(MessageContext* manager) {
    RequestBuilder request(manager, *this, kFindFileName);
    int result = request.Begin();
    if (result != RESULT_SUCCESS) return result;
    result = request.Step(kFindFileRequest);
    // A negative length means the flag was not set, and the request then ends with the file name.
    if (result == RESULT_SUCCESS && request.Store()->GetDataLength(P63_REQ_REQUEST_CRC) >= 0) {
        WipedBuffer crc;
        int length = 0;
        bool present = false;
        result = request.Take(kRequestCrc, crc, length, present);
        // "1" appends FS and "1"; a value that is itself FS appends just the FS. Any other single
        // character is accepted and adds nothing to the request.
        if (result == RESULT_SUCCESS && crc.data()[0] == '1') result = request.AddText(std::string(kFs) + "1");
        if (result == RESULT_SUCCESS && crc.data()[0] == kFs[0]) result = request.AddText(kFs);
    }
    // Errors from the name step and the flag part meet here, so a half-built request is dropped in
    // one place.
    if (result != RESULT_SUCCESS) return request.Discard(result);
    return request.Send();
}

// ---- 67 External Download File -------------------------------------------------------------------

int MessageExternalDownloadFile::Parse(MessageContext* manager, char* text, int length) {
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    const AnswerReader answer(text, length);
    // All values of one answer are added under this lock, so a reader that holds it does not see
    // some of them without the rest.
    StoreUserLock lock(store);
    // The mechanism and the sub-command, each ended by FS (else -152), then the status and the data.
    int at = 3;
    int result = RESULT_SUCCESS;
    // `at` moves past each FS as the fields are taken. For "1", FS, "2", FS, "0", FS, "abc" from
    // offset 3, the mechanism is at 3, the sub-command at 5, and the loop leaves `at` at 7, where
    // the status begins.
    for (const int id : {P67_RES_DWNLD_MECHANISM, P67_RES_SUB_COMMAND}) {
        const std::optional<std::string_view> field = answer.NextField(at, FS);
        result = field ? AddValue(manager, id, *field) : RESULT_ERROR_PARAMETER;
        if (result != RESULT_SUCCESS) return result;
    }
    const int statusEnd = answer.Find(FS, at);
    if (statusEnd < 0) {
        // The status runs to the end; the data is empty.
        result = AddValue(manager, P67_RES_STATUS, answer.From(at));
        // An empty value is added on purpose: every complete answer then adds one value to each of
        // the four parameters, and queued answers stay in step.
        return result == RESULT_SUCCESS ? AddValue(manager, P67_RES_DATA, {}) : result;
    }
    result = AddValue(manager, P67_RES_STATUS, answer.Between(at, statusEnd));
    if (result != RESULT_SUCCESS) return result;
    const int dataEnd = answer.Find(FS, statusEnd + 1);
    // The data ends at the next FS, or at the end of the text when there is none. Text behind that
    // FS is not stored.
    return AddValue(manager, P67_RES_DATA, answer.Between(statusEnd + 1, dataEnd >= 0 ? dataEnd : answer.Length()));
}

// ---- 62 Write File -------------------------------------------------------------------------------

int MessageFileWrite::Process(MessageContext* manager) {
    // Sends one block built from the 62 parameters. The fields are written in wire order as they
    // are taken, so moving a step changes the message. The upload reaches this code once per block
    // through SendBlock.
    CLogTrace& log = manager->GetLog();
    log.Debug("--> ProcessWriteFile");
    RequestBuilder request(manager, *this, kWriteFileName);
    int result = request.Begin();
    if (result != RESULT_SUCCESS) return result;

    // Takes one fixed field and writes it; `first` receives its first character.
    const auto field = [&](const RequestStep& step, char* first) {
        WipedBuffer value;
        int length = 0;
        bool present = false;
        int taken = request.Take(step, value, length, present);
        // Reading the first character needs a value of at least one character, which the Exact
        // steps used with `first` guarantee on success.
        if (taken == RESULT_SUCCESS && first != nullptr) *first = value.data()[0];
        if (taken == RESULT_SUCCESS) taken = request.AddValue(step.paramId, View(value, length));
        return taken;
    };
    char recordChar = '\0', encoding = '\0', fastChar = '\0';
    result = field(kRecordType, &recordChar);
    if (result == RESULT_SUCCESS) result = field(kEncoding, &encoding);
    if (result != RESULT_SUCCESS) return request.Discard(result);
    // "B" is accepted for a single block, but the upload refuses it in TakeFlags because
    // encodeFileData has rules for "7" and "8" only.
    if (encoding != '7' && encoding != '8' && encoding != 'B') {
        log.Error("%s: wrong parameter %d", kWriteFileName, static_cast<int>(P62_REQ_ENCODING_FORMAT));
        // Unlike Discard, this takes back just the written text. SendBlock clears the inputs
        // itself when a block is refused.
        request.Unwrite(request.Position());  // nothing is sent; the inputs stay
        return RESULT_ERROR_PARAMETER;
    }
    result = field(kSegment, nullptr);
    if (result == RESULT_SUCCESS) result = request.AddText("0000");
    if (result == RESULT_SUCCESS) result = field(kUnpack, nullptr);
    if (result == RESULT_SUCCESS) result = field(kFast, &fastChar);

    // The record type and the fast download flag are read as decimal digits; a non-digit is 0.
    const int recordType = recordChar >= '0' && recordChar <= '9' ? recordChar - '0' : 0;
    const bool fast = fastChar >= '1' && fastChar <= '9';
    // Types 0 and 1 send file name, FS and data; type 5 sends the name and FS without data. Type 4
    // sends the RKI version alone, type 9 neither name nor data, and the remaining types only
    // data.
    if (result == RESULT_SUCCESS && (recordType == 0 || recordType == 1 || recordType == 5)) {
        result = request.Step(kFileName);
        if (result == RESULT_SUCCESS) result = request.AddText(kFs);
    }
    if (result == RESULT_SUCCESS && recordType == 4) result = request.Step(kRkiVersion);
    if (result == RESULT_SUCCESS && recordType != 4 && recordType != 5 && recordType != 9)
        result = request.Step(kFileData);
    if (result != RESULT_SUCCESS) return request.Discard(result);

    // In fast mode types 1, 2 and 4 go out without waiting for an answer, while 0 and 3, which end
    // an upload, still ask for one. SendFurtherBlocks relies on the same split when it decides
    // whose status to check.
    const bool asks = !fast || recordType == 0 || recordType == 3 || recordType == 5 || recordType == 9;
    // The block's log lines are kept short while it is sent; the inputs go after the send.
    CLogTrace::ReduceTraceBuffer(true);
    log.Trace("Send %s", kWriteFileName);
    // There must be no return between the two ReduceTraceBuffer calls, or the shortened logging
    // would stay on.
    result = manager->ExecuteSendSession(ExpectedMsgId(manager, asks));
    CLogTrace::ReduceTraceBuffer(false);
    ResetInputParameters(manager);
    log.Debug("<-- ProcessWriteFile: ret=(%s)", ResultText(result));
    // A result of zero or above from the session counts as success; callers see RESULT_SUCCESS or
    // a negative code.
    return result >= 0 ? RESULT_SUCCESS : result;
}

// ---- 137 the upload ------------------------------------------------------------------------------

int FileWrite::encodeFileData(const char* data, int* position, int size, char* block,
                                              int capacity, bool eightBit) {
    // The room is at least 2 so that one escaped byte fits even when the capacity is 1. Every call
    // then moves the file position forward, and the upload cannot stall. The caller's buffer must
    // have that room.
    const int room = std::max(capacity, 2);
    int written = 0;
    while (*position < size) {
        const auto b = static_cast<unsigned char>(data[*position]);
        unsigned char pair[2] = {b, 0};
        int n = 1;
        if (eightBit) {
            // In 8-bit mode the mark is FF. Byte 0A becomes FF 2A and FF becomes FF FF. The second
            // byte of an escaped control character lies between 20 and 3F, so the two cases cannot
            // be confused.
            if (b < 0x20) {
                pair[0] = 0xFF;
                pair[1] = static_cast<unsigned char>(b + 0x20);
                n = 2;
            } else if (b == 0xFF) {
                pair[1] = 0xFF;
                n = 2;
            }
        } else if (b < 0x20) {
            // In 7-bit mode every output byte lies between 20 and 7F. Control characters take the
            // mark 7D, so an FS (1C) in the file becomes 7D 3C and cannot be read as a separator.
            pair[0] = 0x7D;
            pair[1] = static_cast<unsigned char>(b + 0x20);
            n = 2;
        } else if (b >= 0x7D && b <= 0x9F) {
            // The range starts at 7D so that the three marks 7D, 7E and 7F are escaped themselves:
            // 7D becomes 7E 5D, and 9F becomes 7E 7F.
            pair[0] = 0x7E;
            pair[1] = static_cast<unsigned char>(b - 0x20);
            n = 2;
        } else if (b >= 0xA0) {
            // The upper range is moved down by 80: A0 becomes 7F 20 and FF becomes 7F 7F.
            pair[0] = 0x7F;
            pair[1] = static_cast<unsigned char>(b - 0x80);
            n = 2;
        }
        if (written + n > room) break;  // never reached by the rule below; the block's room holds
        std::memcpy(block + written, pair, static_cast<std::size_t>(n));
        written += n;
        // The position moves only after the whole pair is stored, so an escaped byte is not split
        // between two blocks.
        ++*position;
        // Stops once fewer than two places are left, as the next byte may need a pair. With a
        // capacity of 512, a block that does not end the file has 511 or 512 characters.
        if (written >= capacity - 1) break;
    }
    return written;
}

namespace {

// A one-character value read by `step`: its character in *value. A wrong width gives `wrongWidth`.
int TakeFlag(RequestBuilder& fields, const RequestStep& step, char* value, int wrongWidth) {
    const int available = fields.Store()->GetDataLength(step.paramId);
    WipedBuffer taken;
    int length = 0;
    bool present = false;
    const int result = fields.Take(step, taken, length, present);
    // Separates a wrong width from a value over the read limit. A fast flag of "12" gives the
    // caller's `wrongWidth`, RESULT_ERROR_PARAMETER, while one of 100 characters keeps
    // RESULT_ERROR_PARAMETER_LEN. For the encoding and unpack flags both codes are the same.
    if (result == RESULT_ERROR_PARAMETER_LEN && available >= 0 && available <= step.capacity) return wrongWidth;
    if (result == RESULT_SUCCESS) *value = taken.data()[0];
    return result;
}

}  // namespace

// One upload: the caller's settings, read before the first block, and how far the file has gone.
struct FileWrite::Upload {
    Upload(MessageContext* context, RequestBuilder& builder)
        : manager(context), store(context->GetDataManager()), log(context->GetLog()), fields(builder) {}

    MessageContext* const manager;
    DataManager* const store;
    CLogTrace& log;
    RequestBuilder& fields;  // reads the inputs; Fail clears the 62 range
    const char* const name = kUploadName;

    // The caller's settings.
    int lastMessageTimeoutSec = kDefaultLastMessageTimeoutSec;
    bool eightBit = false;
    char encoding = '7';
    char unpack = '0';
    char fast = '0';
    // Derived from `fast`: true for "1" to "9". The character itself is kept as well, because file
    // blocks send it unchanged.
    bool fastOn = false;
    WipedBuffer rkiVersion;  // empty: none
    int rkiLength = 0;
    int blockSize = FileWrite::kDefaultBlockSize;

    // The file and its progress.
    HostFile file;
    // Not owned. Process sets it before the first block, and the block methods use it without a
    // null check.
    DriverSessionSettings* session = nullptr;  // puts the caller's mode and time-outs back
    WipedBuffer block;
    int size = 0;
    // Counts bytes of the file before escaping, so it can be compared with `size`; it is not the
    // number of characters sent.
    int consumed = 0;
    int counter = 0;  // blocks of file data sent
    // Counts the RKI block too, unlike `counter`, and starts again at 1 after 99.
    int segment = 0;  // the last segment number staged

    // The product is formed in 64 bits because 100 times the size of a file above about 21 MB
    // would overflow an int. The result is rounded down: 999 of 1000 bytes give 99.
    int Percent() const { return static_cast<int>(static_cast<long long>(consumed) * 100 / size); }
    // Escapes the next block of the file into `block`: its length.
    int EncodeNextBlock() {
        // encodeFileData moves `consumed` forward, so each call goes on where the last one
        // stopped, and calling it twice for one block would skip file data.
        const int written = encodeFileData(file.Data(), &consumed, size, block.data(), blockSize, eightBit);
        block.MarkUsed(static_cast<std::size_t>(written));
        return written;
    }
    // The last block waits for its answer as long as the caller's last-message time-out says.
    void UseLastMessageTimeout(bool firstBlock) {
        if (firstBlock)
            log.Trace("%s: Use %d sec timeout for first and last message.", name, lastMessageTimeoutSec);
        else
            log.Trace("%s: Use %d sec timeout for last message.", name, lastMessageTimeoutSec);
        // Seconds become milliseconds, 180 giving 180000. The value stays in force until
        // RestoreTimeOuts or the end of the session object.
        session->SetReceiveTimeout(static_cast<unsigned>(lastMessageTimeoutSec) * 1000u);
    }
    // Logs the terminal's status and turns it into one fixed error. The code stays readable for
    // the caller, since AnsweredStatus puts it back in the store.
    int Refused(const std::string& code) {
        log.Error("%s: ZEM returns status code: %s", name, code.c_str());
        return RESULT_ERROR_INVALID_RESPONSE;
    }
};

int FileWrite::TakeLastMessageTimeout(Upload& upload) {
    DataManager* const store = upload.store;
    // When the caller gives no time-out, the default of 180 seconds stays.
    if (store->GetDataLength(P62_REQ_LAST_MESSAGE_TIMEOUT_SEC) < 0) return RESULT_SUCCESS;
    const int available = store->GetDataLength(P62_REQ_LAST_MESSAGE_TIMEOUT_SEC);
    WipedBuffer seconds;
    int length = 0;
    bool present = false;
    int result = upload.fields.Take(kLastMessageTimeout, seconds, length, present);
    // The width was checked by the step, but "1a" would pass it, and LeadingNumber would read it
    // as 1.
    if (result == RESULT_SUCCESS && !AllDigits(View(seconds, length))) {
        field_error::LogOutOfRange(upload.log, upload.name,
                                   static_cast<int>(P62_REQ_LAST_MESSAGE_TIMEOUT_SEC), 2, 3);
        result = RESULT_ERROR_PARAMETER;
    }
    // A value of up to 4 characters with a wrong width is reported as a wrong parameter; a longer
    // one keeps the length error.
    if (result == RESULT_ERROR_PARAMETER_LEN && available <= 4) result = RESULT_ERROR_PARAMETER;
    if (result != RESULT_SUCCESS) return upload.fields.Discard(result);
    upload.lastMessageTimeoutSec = static_cast<int>(LeadingNumber(View(seconds, length)));
    return RESULT_SUCCESS;
}

// Copies the flags out of the store before any block is sent. Message 62 clears its inputs after
// each send, so StageBlock has to write them again from these copies for every block.
int FileWrite::TakeFlags(Upload& upload) {
    RequestBuilder& fields = upload.fields;
    int result = TakeFlag(fields, kUploadEncoding, &upload.encoding, RESULT_ERROR_PARAMETER_LEN);
    if (result != RESULT_SUCCESS) return fields.Discard(result);
    // This exit does not go through Discard, so the caller's remaining 62 inputs stay in the
    // store, as they do for a wrong encoding in a single block.
    if (upload.encoding != '7' && upload.encoding != '8') {
        upload.log.Error("%s: wrong parameter %d", upload.name, static_cast<int>(P62_REQ_ENCODING_FORMAT));
        return RESULT_ERROR_PARAMETER;
    }
    upload.eightBit = upload.encoding == '8';
    result = TakeFlag(fields, kUploadUnpack, &upload.unpack, RESULT_ERROR_PARAMETER_LEN);
    if (result == RESULT_SUCCESS) result = TakeFlag(fields, kUploadFast, &upload.fast, RESULT_ERROR_PARAMETER);
    if (result != RESULT_SUCCESS) return fields.Discard(result);
    upload.fastOn = upload.fast >= '1' && upload.fast <= '9';
    upload.log.Info("%s: file name '%s'.", upload.name, upload.file.Path());
    if (upload.store->GetDataLength(P62_REQ_RKI_VERSION) >= 0) {
        bool present = false;
        result = fields.Take(kUploadRki, upload.rkiVersion, upload.rkiLength, present);
        // Whatever goes wrong with the RKI version, the caller gets RESULT_ERROR_PARAMETER and not
        // the code of the step.
        if (result != RESULT_SUCCESS) return fields.Discard(RESULT_ERROR_PARAMETER);
    }
    return RESULT_SUCCESS;
}

int FileWrite::TakeBlockSize(Upload& upload) {
    DataManager* const store = upload.store;
    if (store->GetDataLength(P62_REQ_SET_FILE_DATA_MAX_SIZE) >= 0) {
        WipedBuffer size;
        int length = 0;
        bool present = false;
        const int result = upload.fields.Take(kBlockSize, size, length, present);
        if (result != RESULT_SUCCESS) return upload.fields.Discard(result);
        const long long asked = LeadingNumber(View(size, length));
        // Zero, a negative number, text without a leading number and a number over the limit all
        // select the largest block. Without the parameter the default size stays.
        upload.blockSize = asked <= 0 || asked > kLargestBlockSize ? kLargestBlockSize : static_cast<int>(asked);
    }
    // The first block's text carries the terminal's file name too.
    const int nameLength = std::max(store->GetDataLength(P62_REQ_FILE_NAME), 0);
    // The size is fixed once for the whole upload, so a long file name also makes the later blocks
    // smaller. A name of 20 characters leaves at most kMaxSendPayload - 34 for the data, and the
    // size does not drop below 1.
    if (nameLength + upload.blockSize + 14 > Wire::kMaxSendPayload)
        upload.blockSize = std::max(Wire::kMaxSendPayload - 14 - nameLength, 1);
    return RESULT_SUCCESS;
}

// Fills the 62 parameters for one block. The file name is not among them: the first block uses the
// one the caller set, which is cleared with the other inputs after the send, and record types 2, 3
// and 4 do not take it.
int FileWrite::StageBlock(Upload& upload, char recordType, char fastValue, std::string_view data, bool rki) {
    MessageContext* const manager = upload.manager;
    // The number runs from 1 to 99 and then starts at 1 again, so it fits two digits; block 100
    // carries "01". Zero is not used.
    upload.segment = upload.segment == 99 ? 1 : upload.segment + 1;
    const char number[2] = {static_cast<char>('0' + upload.segment / 10),
                            static_cast<char>('0' + upload.segment % 10)};
    // Clears the previous answer first, so that a status or length read after this block cannot
    // come from an earlier one.
    ResetParametersInRange(manager, P62_RES_STATUS, P62_RES_FILE_LENGTH);
    int staged = SetValue(manager, P62_REQ_RECORD_TYPE, std::string_view(&recordType, 1));
    if (staged == RESULT_SUCCESS)
        staged = SetValue(manager, P62_REQ_ENCODING_FORMAT, std::string_view(&upload.encoding, 1));
    if (staged == RESULT_SUCCESS) staged = SetValue(manager, P62_REQ_SEGMENT_NBR, std::string_view(number, 2));
    if (staged == RESULT_SUCCESS)
        staged = SetValue(manager, P62_REQ_UNPACK_FLAG, std::string_view(&upload.unpack, 1));
    if (staged == RESULT_SUCCESS) staged = SetValue(manager, P62_REQ_FAST_DOWNLOAD, std::string_view(&fastValue, 1));
    // Only one of the two parameters is filled, matching record type 4 or a file block. The type
    // passed in and `rki` must agree.
    if (staged == RESULT_SUCCESS) staged = SetValue(manager, rki ? P62_REQ_RKI_VERSION : P62_REQ_FILE_DATA, data);
    return staged;
}

int FileWrite::SendBlock(Upload& upload) {
    // Runs message 62 through the manager, so a block of the upload takes the same path as one
    // sent by the caller.
    const int sent = upload.manager->ProcessPOSRequestUnderLock(M62_FILE_WRITE);
    if (sent != RESULT_SUCCESS) ResetInputParameters(upload.manager);  // what a refused block left
    return sent;
}

std::string FileWrite::AnsweredStatus(Upload& upload, bool& answered) {
    DataManager* const store = upload.store;
    WipedBuffer value;
    int length = 0;
    answered = false;
    // A negative length means no status is stored. That is reported through `answered`, so callers
    // can tell it from an empty status.
    const int available = store->GetDataLength(P62_RES_STATUS);
    if (available >= 0 && value.Assign("", 0, static_cast<std::size_t>(available) + 1)) {
        length = available;
        answered = store->GetData(P62_RES_STATUS, value.data(), &length) == RESULT_SUCCESS;
        // Reading takes the value out of the store, so it is put back for the caller to read after
        // the upload.
        if (answered) SetValue(upload.manager, P62_RES_STATUS, View(value, length));
    }
    return answered ? std::string(value.data(), static_cast<std::size_t>(length)) : std::string();
}

int FileWrite::SendFirstBlock(Upload& upload) {
    const int written = upload.EncodeNextBlock();
    // Encoding has already moved `consumed`, so this tells whether the first block holds the whole
    // file. It then goes out as record type 0 and waits with the last-message time-out.
    const bool last = upload.consumed >= upload.size;
    int result = StageBlock(upload, last ? '0' : '1', upload.fast, View(upload.block, written), false);
    if (result != RESULT_SUCCESS) return upload.fields.Discard(result);
    if (last) upload.UseLastMessageTimeout(true);
    result = SendBlock(upload);
    if (result != RESULT_SUCCESS) {
        upload.log.Error("%s:error:%s", upload.name, ResultText(result));
        return result;
    }
    // Ends the long time-out when it was set for this block; the blocks that follow use the
    // caller's value.
    upload.session->RestoreTimeOuts();
    upload.log.Info("%s: #%d bytes:%d/%d %d%% - OK.", upload.name, ++upload.counter, upload.consumed, upload.size,
                    upload.Percent());
    bool answered = false;
    const std::string code = AnsweredStatus(upload, answered);
    // A missing status is accepted here, since a first block of type 1 in fast mode asks for no
    // answer. Any status other than "0" ends the upload.
    if (answered && code != "0") return upload.Refused(code);
    return RESULT_SUCCESS;
}

int FileWrite::SendFurtherBlocks(Upload& upload) {
    // The RKI version goes out once, as the first block of this loop, and takes no bytes of the
    // file.
    bool rkiPending = upload.rkiLength > 0;
    while (upload.consumed < upload.size) {
        const bool rki = rkiPending;
        rkiPending = false;
        bool last = false;
        int result;
        if (rki) {
            // The RKI block sends the fast flag as "1" or "0", whereas file blocks send the
            // caller's own character.
            result = StageBlock(upload, '4', upload.fastOn ? '1' : '0', View(upload.rkiVersion, upload.rkiLength),
                                true);
        } else {
            const int written = upload.EncodeNextBlock();
            last = upload.consumed >= upload.size;
            result = StageBlock(upload, last ? '3' : '2', upload.fast, View(upload.block, written), false);
            // The time-out is raised after staging has worked and before the send that needs it.
            if (result == RESULT_SUCCESS && last)
                upload.UseLastMessageTimeout(false);
        }
        if (result == RESULT_SUCCESS) result = SendBlock(upload);
        if (result != RESULT_SUCCESS) {
            upload.log.Error("%s:%d", upload.name, result);
            return result;
        }
        // The pause follows each block sent here, also those whose answer is not awaited.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseAfterBlockMs));
        if (rki) {
            upload.log.Info("%s: Set RKI version: \"%.*s\" - OK.", upload.name, upload.rkiLength,
                            upload.rkiVersion.data());
        } else {
            upload.log.Info("%s: #%d bytes:%d/%d %d%% - OK.", upload.name, ++upload.counter, upload.consumed,
                            upload.size, upload.Percent());
        }
        // With fast download only the last block's answer is awaited.
        if (upload.fastOn && !last) continue;
        bool answered = false;
        const std::string code = AnsweredStatus(upload, answered);
        // At this point an answer is due, so a missing status is a failure, unlike after the first
        // block.
        if (!answered || code != "0") return upload.Refused(code);
        // The last block also reports how much was written, and that check gives the result of the
        // whole upload.
        if (last) return CheckWrittenLength(upload);
    }
    return RESULT_SUCCESS;
}

int FileWrite::CheckWrittenLength(Upload& upload) {
    DataManager* const store = upload.store;
    upload.session->RestoreTimeOuts();
    WipedBuffer length;
    // Without a stored length the size is 0 and the count below stays 0, which does not match a
    // file that has content.
    int lengthSize = std::max(store->GetDataLength(P62_RES_FILE_LENGTH), 0);
    long long writtenBytes = 0;
    if (length.Assign("", 0, static_cast<std::size_t>(lengthSize) + 1) &&
        store->GetData(P62_RES_FILE_LENGTH, length.data(), &lengthSize) == RESULT_SUCCESS) {
        SetValue(upload.manager, P62_RES_FILE_LENGTH, View(length, lengthSize));
        writtenBytes = LeadingNumber(View(length, lengthSize));
    }
    // The comparison is with the file's own size, not the escaped count. A file of 1000 bytes with
    // 50 of them escaped was sent as 1050 characters, but the terminal must report 1000.
    if (writtenBytes != upload.size) {
        upload.log.Error("%s: Actual file lenght:%d, ZEM writes %lld", upload.name, upload.size, writtenBytes);
        return RESULT_ERROR_INVALID_RESPONSE;
    }
    return RESULT_SUCCESS;
}

// Runs the upload in a fixed order: time-out, session settings, file, flags, block size, then the
// blocks. All settings are taken before the first send, because staging and sending overwrite and
// clear the shared parameters.
int FileWrite::Process(MessageContext* manager) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    // The driver's own inputs never outlive it, whatever its outcome.
    struct ClearOwnInputs {
        MessageContext* manager;
        ~ClearOwnInputs() {
            // Runs on every return below. The object is declared before the others, so it is
            // destroyed after them and these inputs stay readable until the upload has ended.
            for (const int id : {P62_REQ_OS_FILE_NAME, P62_REQ_LAST_MESSAGE_TIMEOUT_SEC, P62_REQ_SET_FILE_DATA_MAX_SIZE})
                manager->GetDataManager()->ResetData(id);
        }
    } clearOwnInputs{manager};
    RequestBuilder fields(manager, *this, kUploadName);
    Upload upload(manager, fields);

    int result = TakeLastMessageTimeout(upload);
    if (result != RESULT_SUCCESS) return result;

    // From here on every exit puts the caller's mode and time-outs back.
    DriverSessionSettings session(manager);
    // From here the block methods can change time-outs. The session is declared after `upload`, so
    // it is destroyed first and puts the settings back while the upload still exists.
    upload.session = &session;

    // The file of this host, read whole.
    result = upload.file.TakePath(fields, P62_REQ_OS_FILE_NAME, upload.name);
    if (result != RESULT_SUCCESS) return fields.Discard(result);
    // A file that cannot be loaded ends the upload before anything has been sent.
    result = upload.file.LoadPath(upload.log, {upload.name, "Cannot open file '%s'.", RESULT_ERROR_FILE_OPERATION});
    if (result != RESULT_SUCCESS) return result;

    result = TakeFlags(upload);
    if (result == RESULT_SUCCESS) result = TakeBlockSize(upload);
    if (result != RESULT_SUCCESS) return result;

    // Allocated after TakeBlockSize because the size may have been cut there. The minimum of 2
    // matches the room encodeFileData assumes for an escaped pair.
    upload.block = WipedBuffer(static_cast<std::size_t>(std::max(upload.blockSize, 2)) + 1);
    upload.size = upload.file.Size();
    // The first block (record type "0" when it holds the whole file, else "1"), then the RKI
    // version when one is given, and the further blocks "2" ... and "3".
    result = SendFirstBlock(upload);
    // When the first block took the whole file, the loop in this call is not entered and it
    // returns success.
    if (result == RESULT_SUCCESS) result = SendFurtherBlocks(upload);
    if (result != RESULT_SUCCESS) return result;
    upload.log.Info("%s: Successfully.", upload.name);
    return RESULT_SUCCESS;
}
