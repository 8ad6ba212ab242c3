#include "messages/VariableMessages.h"

#include <string.h>  // explicit_bzero

#include <cstring>
#include <new>
#include <string>

#include "store/DataManager.h"
#include "messages/FieldTables.h"
#include "messages/MessageLayout.h"
#include "base/WipedBuffer.h"
#include "base/WireProtocol.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

using namespace field_tables;

// clang-format off

// ---- 28 Set Variable: position 4 is not read ----
constexpr F::AnswerField kSetVariableAnswer[] = {
    F::Reset(P28_RES_VARIABLE_ID, P28_RES_VARIABLE_ID),
    F::Fixed(3, 1, P28_RES_STATUS),
    F::Rest(P28_RES_VARIABLE_ID, 5),
};
constexpr Request kSetVariableReq{"Set Variable", "Send Set Variable"};
constexpr Answer kSetVariableAns{kSetVariableAnswer};
constexpr Layout kSetVariable{&kSetVariableReq, &kSetVariableAns, {P28_REQ_RESPONSE_TYPE, P28_REQ_VARIABLE_DATA}};
constexpr F::RequestField kResponseType = F::Exact(P28_REQ_RESPONSE_TYPE, 1, 101);

// ---- 29 Get Variable ----
constexpr Request kGetVariableReq{"Get Variable", "Send Get Variable"};
constexpr Layout kGetVariable{&kGetVariableReq, nullptr, {P29_REQ_VARIABLE_ID, P29_REQ_VARIABLE_ID}};

// ---- 60 Configuration Write ----
constexpr F::AnswerField kConfigurationWriteAnswer[] = {
    F::Fixed(3, 1, P60_RES_STATUS),
};
constexpr Request kConfigurationWriteReq{"Configuration Write", "Send Configuration Write"};
constexpr Answer kConfigurationWriteAns{kConfigurationWriteAnswer};
constexpr Layout kConfigurationWrite{&kConfigurationWriteReq, &kConfigurationWriteAns,
                                     {P60_REQ_GROUP_NUM, P60_REQ_DATA_CONFIG_PARAM}};

// ---- 61 Configuration Read: the staged name is cleared with group and index ----
constexpr Request kConfigurationReadReq{"Configuration Read", "Send Configuration Read Message"};
constexpr Layout kConfigurationRead{&kConfigurationReadReq, nullptr, {P61_REQ_GROUP_NUM, P61_REQ_CONFIG_NAME}};

// clang-format on

// A value read from the store for a request, wiped when it goes.
struct Value {
    WipedBuffer bytes;
    int length = 0;
    std::string_view view() const { return {bytes.data(), static_cast<std::size_t>(length)}; }
};

// Reads the next value of `id` whole. Absent: -152 (nothing logged); no memory: -200.
int ReadWhole(DataManager* store, int id, Value& value) {
    const int available = store->GetDataLength(id);
    if (available < 0) return RESULT_ERROR_PARAMETER;
    try {
        value.bytes = WipedBuffer(static_cast<std::size_t>(available) + 1);
    } catch (const std::bad_alloc&) {
        return RESULT_ERROR_MEMORY;
    }
    value.length = available;
    const int read = store->GetData(id, value.bytes.data(), &value.length);
    value.bytes.MarkUsed(static_cast<std::size_t>(available));
    return read;
}

bool AllDigits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// ---- 28 and 29: the variable id ----

// Reads the variable id of 28 or 29 into `wire` as it goes on the wire: a named id unchanged, a
// numeric one (only digits, the empty id included) of 1 to 6 digits padded on the left with "0" to
// six. `capacity`: the read limit (-1: none, and an empty id counts as missing). Failures reset the
// message's parameters and log their line.
int ReadVariableId(CMessage& message, MessageContext* manager, const char* name, int id, int capacity, Value& wire,
                   bool& named) {
    DataManager* const store = manager->GetDataManager();
    CLogTrace& log = manager->GetLog();
    const int available = store->GetDataLength(id);
    if (available < 0 || (capacity < 0 && available == 0)) {
        message.ResetInputParameters(manager);
        field_error::LogMandatory(log, name, id);
        return RESULT_ERROR_PARAMETER;
    }
    if (capacity >= 0 && available > capacity) {
        message.ResetInputParameters(manager);
        field_error::LogOverReadLimit(log, name, id, capacity);
        return RESULT_ERROR_PARAMETER_LEN;
    }
    Value read;
    const int result = ReadWhole(store, id, read);
    if (result != RESULT_SUCCESS) {
        message.ResetInputParameters(manager);
        return result;
    }
    named = !AllDigits(read.view());
    if (named) {
        wire = std::move(read);
        return RESULT_SUCCESS;
    }
    if (read.length < 1 || read.length > 6) {
        message.ResetInputParameters(manager);
        field_error::LogOutOfRange(log, name, id, 1, 6);
        return RESULT_ERROR_PARAMETER_LEN;
    }
    wire.bytes = WipedBuffer(7);
    wire.length = 6;
    std::memset(wire.bytes.data(), '0', 6);
    std::memcpy(wire.bytes.data() + 6 - read.length, read.bytes.data(),
                static_cast<std::size_t>(read.length));
    wire.bytes.MarkUsed(6);
    return RESULT_SUCCESS;
}

// ---- 60 and 61: configuration records ----

// The next record's key of 60 or 61: a name while name values remain, else a group and an index.
class RecordKeys {
  public:
    RecordKeys(CMessage& message, MessageContext* manager, const char* name, int groupId, int indexId, int nameId)
        : m_message(message),
          m_manager(manager),
          m_name(name),
          m_groupId(groupId),
          m_indexId(indexId),
          m_nameId(nameId) {}

    // 1: a record key was read; 0: the records are finished (only after the first record); a
    // negative code after ResetInputParameters and the ERROR line.
    int Next(bool first) {
        DataManager* const store = m_manager->GetDataManager();
        m_nameForm = false;
        const int nameLength = store->GetDataLength(m_nameId);
        if (nameLength == 0) {
            // An empty name ends the records; as the first one it is a refused request.
            if (!first) return 0;
            return Mandatory(m_nameId);
        }
        if (nameLength > 0) {
            const int read = ReadWhole(store, m_nameId, m_first);
            if (read != RESULT_SUCCESS) return Fail(read);
            m_nameForm = true;
            return 1;
        }
        const int groupLength = store->GetDataLength(m_groupId);
        if (groupLength < 0 && !first) return 0;
        int read = ReadNumber(m_groupId, m_first);
        if (read != RESULT_SUCCESS) return read;
        read = ReadNumber(m_indexId, m_second);
        if (read != RESULT_SUCCESS) return read;
        return 1;
    }

    bool NameForm() const { return m_nameForm; }
    // The name (name form) or the group (number form), and the index (number form).
    std::string_view First() const { return m_first.view(); }
    std::string_view Index() const { return m_second.view(); }

  private:
    static constexpr int kCapacity = 501;

    // Each failure resets the message's parameters first.
    int Fail(int result) {
        m_message.ResetInputParameters(m_manager);
        return result;
    }
    int Mandatory(int id) {
        Fail(RESULT_ERROR_PARAMETER);
        field_error::LogMandatory(m_manager->GetLog(), m_name, id);
        return RESULT_ERROR_PARAMETER;
    }

    // A group or an index: up to 501 characters; 1 to 4 when it begins with a digit.
    int ReadNumber(int id, Value& value) {
        DataManager* const store = m_manager->GetDataManager();
        CLogTrace& log = m_manager->GetLog();
        const int length = store->GetDataLength(id);
        if (length < 0) return Mandatory(id);
        if (length > kCapacity) {
            Fail(RESULT_ERROR_PARAMETER_LEN);
            field_error::LogOverReadLimit(log, m_name, id, kCapacity);
            return RESULT_ERROR_PARAMETER_LEN;
        }
        const int read = ReadWhole(store, id, value);
        if (read != RESULT_SUCCESS) return Fail(read);
        const std::string_view text = value.view();
        if (!text.empty() && text[0] >= '0' && text[0] <= '9' && text.size() > 4) {
            Fail(RESULT_ERROR_PARAMETER_LEN);
            field_error::LogOutOfRange(log, m_name, id, 1, 4);
            return RESULT_ERROR_PARAMETER_LEN;
        }
        return RESULT_SUCCESS;
    }

    CMessage& m_message;
    MessageContext* const m_manager;
    const char* const m_name;
    const int m_groupId;
    const int m_indexId;
    const int m_nameId;
    bool m_nameForm = false;
    Value m_first;
    Value m_second;
};

// The configuration read the message layer runs for itself on this thread, if any: Process of 61
// then builds its text from it and takes its reading. Kept per thread, so a request of the
// application on another thread never sees it.
struct InternalRead {
    const MessageConfigurationRead* reader = nullptr;
    std::string_view group;
    std::string_view index;
    MessageConfigurationRead::InternalReading* reading = nullptr;
    const Value* raw = nullptr;  // RAW_PINPAD_RESPONSE_DATA before the read; null: it had none
};
thread_local InternalRead t_internalRead;

// Reads the records of a 61 answer from position 4 and hands each field to `add` (parameter id,
// value) in the order the answer parameters take them. A part without GS (no record at all, or a
// trailing one) is an error only for status "2"; the first failure of `add` ends the reading.
template <class Reader, class Add>
int ReadConfigurationRecords(const Reader& answer, Add&& add) {
    const int withoutRecord = answer.At(3) == '2' ? RESULT_ERROR_PARAMETER : RESULT_SUCCESS;
    int start = 4;
    if (!answer.Has(start)) return withoutRecord;
    for (;;) {
        const int fs = answer.Find(Wire::FS, start);
        const int end = fs >= 0 ? fs : answer.Length();
        const int gs = answer.Find(Wire::GS, start);
        if (gs < 0 || gs >= end) return withoutRecord;
        const int second = answer.Find(Wire::GS, gs + 1);
        int dataFrom;
        int result;
        if (second >= 0 && second < end) {
            result = add(P61_RES_GROUP_NUM, answer.Between(start, gs));
            if (result == RESULT_SUCCESS) result = add(P61_RES_INDEX_NUM, answer.Between(gs + 1, second));
            dataFrom = second + 1;
        } else {
            result = add(P61_RES_CONFIG_NAME, answer.Between(start, gs));
            dataFrom = gs + 1;
        }
        if (result == RESULT_SUCCESS)
            result = add(P61_RES_DATA_CONFIG_PARAMETER, answer.Between(dataFrom, end));
        if (result != RESULT_SUCCESS) return result;
        if (fs < 0) return RESULT_SUCCESS;
        start = fs + 1;
        if (!answer.Has(start)) return RESULT_SUCCESS;
    }
}

// The data of a configuration record: up to 4000 bytes. A failure clears the message's inputs
// (and logs the range text for a value absent or too long).
int ReadRecordData(CMessage& message, MessageContext* manager, const char* name, Value& data) {
    DataManager* const store = manager->GetDataManager();
    const int dataLength = store->GetDataLength(P60_REQ_DATA_CONFIG_PARAM);
    if (dataLength < 0 || dataLength > 4000) {
        message.ResetInputParameters(manager);
        field_error::LogOutOfRange(manager->GetLog(), name, P60_REQ_DATA_CONFIG_PARAM, 0, 4000);
        return RESULT_ERROR_PARAMETER_LEN;
    }
    const int result = ReadWhole(store, P60_REQ_DATA_CONFIG_PARAM, data);
    if (result != RESULT_SUCCESS) message.ResetInputParameters(manager);
    return result;
}

// The bytes a configuration record takes in the text: key GS [index GS] data FS.
int RecordLength(const RecordKeys& keys, const Value& data) {
    return static_cast<int>(keys.First().size()) + 1 +
           (keys.NameForm() ? 0 : static_cast<int>(keys.Index().size()) + 1) + data.length + 1;
}

}  // namespace

// ---- 28 Set Variable -----------------------------------------------------------------------------

MessageSetVariable::MessageSetVariable(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kSetVariable) {}

int MessageSetVariable::Process(MessageContext* manager) {
    const char* const name = kSetVariableReq.displayName;
    RequestWriter request(manager, *this, name, RequestWriter::Family::Table);
    int result = request.Begin(RequestLead());
    // The answer type: one character, read with a limit of 101 bytes (zero-terminated for its line).
    WipedBuffer type;
    int length = 0;
    bool present = false;
    if (result == RESULT_SUCCESS) result = request.AddTaken(kResponseType, type, length, present);
    if (result != RESULT_SUCCESS) return request.Discard(result, RequestWriter::Inputs::Kept);
    if (type.data()[0] != '1' && type.data()[0] != '9') {
        // The id and the data stay staged: they have not been read.
        manager->GetLog().Error(
            "%s:parameter P28_REQ_RESPONSE_TYPE has wrong value:%s. Expected \"1\" or \"9\"", name,
            type.data());
        return request.Discard(RESULT_ERROR_PARAMETER, RequestWriter::Inputs::Kept);
    }
    result = request.AddText("0");
    if (result != RESULT_SUCCESS) return request.Discard(result, RequestWriter::Inputs::Kept);

    Value id;
    bool named = false;
    result = ReadVariableId(*this, manager, name, P28_REQ_VARIABLE_ID, 101, id, named);
    if (result == RESULT_SUCCESS) result = request.AddValue(P28_REQ_VARIABLE_ID, id.view());
    if (result == RESULT_SUCCESS && named) result = request.AddText(kFs);
    if (result != RESULT_SUCCESS) return request.Discard(result, RequestWriter::Inputs::Kept);

    // The data, mandatory and of any length; a failure clears the inputs once more after its line.
    result = request.Step(F::Whole(P28_REQ_VARIABLE_DATA));
    if (result != RESULT_SUCCESS) {
        return request.Discard(result, RequestWriter::Inputs::ClearedAgain);
    }
    return SendRequest(manager, kSetVariableReq, type.data()[0] == '1');
}

// ---- 29 Get Variable -----------------------------------------------------------------------------

MessageGetVariable::MessageGetVariable(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kGetVariable) {}

int MessageGetVariable::Process(MessageContext* manager) {
    const char* const name = kGetVariableReq.displayName;
    RequestWriter request(manager, *this, name, RequestWriter::Family::Table);
    int result = request.Begin(RequestLead());
    Value id;
    bool named = false;
    if (result == RESULT_SUCCESS)
        result = ReadVariableId(*this, manager, name, P29_REQ_VARIABLE_ID, -1, id, named);
    if (result == RESULT_SUCCESS) result = request.AddValue(P29_REQ_VARIABLE_ID, id.view());
    if (result != RESULT_SUCCESS) return request.Discard(result, RequestWriter::Inputs::Kept);
    return SendRequest(manager, kGetVariableReq);
}

int MessageGetVariable::Parse(MessageContext* manager, char* text, int length) {
    const AnswerReader answer(text, length);
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    store->ResetData(P29_RES_VARIABLE_DATA);
    int result = RESULT_SUCCESS;
    if (answer.Has(3)) result = SetValue(manager, P29_RES_STATUS, answer.Span(3, 1));
    if (result != RESULT_SUCCESS) return result;
    const bool withData = answer.At(3) == '2';
    const int fs = answer.Find(Wire::FS, 5);
    if (fs >= 0) {
        result = SetValue(manager, P29_RES_VARIABLE_ID, answer.Between(5, fs));
        if (result == RESULT_SUCCESS && withData && answer.Has(fs + 1))
            result = SetValue(manager, P29_RES_VARIABLE_DATA, answer.From(fs + 1));
        return result;
    }
    if (answer.Has(5)) result = SetValue(manager, P29_RES_VARIABLE_ID, answer.Span(5, 6));
    if (result == RESULT_SUCCESS && withData && answer.Length() > 11)
        result = SetValue(manager, P29_RES_VARIABLE_DATA, answer.From(11));
    return result;
}

// ---- 60 Configuration Write ----------------------------------------------------------------------

MessageConfigurationWrite::MessageConfigurationWrite(MessageRegistry* owner,
                                                                     const MessageCatalogueRow& row)
    : CMessage(owner, row, &kConfigurationWrite) {}

int MessageConfigurationWrite::Process(MessageContext* manager) {
    const char* const name = kConfigurationWriteReq.displayName;
    const int leadLength = static_cast<int>(std::strlen(RequestLead()));
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;

    // The failures below have already reset the parameters and logged their line.
    RequestWriter request(manager, *this, name, RequestWriter::Family::Table);
    const auto fail = [&](int result) { return request.Discard(result, RequestWriter::Inputs::Kept); };

    int result = request.Begin(RequestLead());
    if (result != RESULT_SUCCESS) return fail(result);
    RecordKeys keys(*this, manager, name, P60_REQ_GROUP_NUM, P60_REQ_INDEX_NUM, P60_REQ_CONFIG_NAME);
    int inText = 0;  // records in the text being built
    for (bool first = true;; first = false) {
        // The record's key, then its data.
        result = keys.Next(first);
        if (result < 0) return fail(result);
        if (result == 0) break;
        Value data;
        result = ReadRecordData(*this, manager, name, data);
        if (result != RESULT_SUCCESS) return fail(result);

        // The record and its FS must keep the text below the request buffer's size, in a text of
        // their own at least.
        const int recordLength = RecordLength(keys, data);
        result = request.CheckRoomAt(leadLength, recordLength);
        if (result != RESULT_SUCCESS) return fail(result);
        if (!request.Fits(recordLength)) {
            // The text is full: it goes now, and this record opens the next one.
            result = SendRecords(manager, request);
            if (result != RESULT_SUCCESS) {
                ResetInputParameters(manager);
                return result;
            }
            result = request.Begin(RequestLead());
            if (result != RESULT_SUCCESS) return fail(result);
            inText = 0;
        }
        result = AddRecord(request, keys.NameForm() ? P60_REQ_CONFIG_NAME : P60_REQ_GROUP_NUM, keys.First(),
                           keys.NameForm() ? std::string_view() : keys.Index(), keys.NameForm(), data.view());
        if (result != RESULT_SUCCESS) return fail(result);
        ++inText;
    }
    result = inText > 0 ? SendRecords(manager, request) : RESULT_SUCCESS;
    ResetInputParameters(manager);
    return result > 0 ? RESULT_SUCCESS : result;
}

int MessageConfigurationWrite::AddRecord(RequestWriter& request, int keyId, std::string_view key,
                                         std::string_view index, bool nameForm, std::string_view data) {
    int result = request.AddValue(keyId, key);
    if (result == RESULT_SUCCESS) result = request.AddText(kGs);
    if (result == RESULT_SUCCESS && !nameForm) {
        result = request.AddValue(P60_REQ_INDEX_NUM, index);
        if (result == RESULT_SUCCESS) result = request.AddText(kGs);
    }
    if (result == RESULT_SUCCESS) result = request.AddValue(P60_REQ_DATA_CONFIG_PARAM, data);
    if (result == RESULT_SUCCESS) result = request.AddText(kFs);
    return result;
}

int MessageConfigurationWrite::SendRecords(MessageContext* manager, RequestWriter& request) {
    // The text goes without its last FS.
    request.Unwrite(1);
    request.EndText();
    manager->GetLog().Trace("%s", kConfigurationWriteReq.traceText);
    return manager->ExecuteSendSession(ExpectedMsgId(manager));
}

// ---- 61 Configuration Read -----------------------------------------------------------------------

MessageConfigurationRead::MessageConfigurationRead(MessageRegistry* owner,
                                                                   const MessageCatalogueRow& row)
    : CMessage(owner, row, &kConfigurationRead) {}

int MessageConfigurationRead::Process(MessageContext* manager) {
    const Request& request = kConfigurationReadReq;
    const char* const name = request.displayName;
    RequestWriter text(manager, *this, name, RequestWriter::Family::Table);
    int result = text.Begin(RequestLead());
    if (result != RESULT_SUCCESS) return text.Discard(result, RequestWriter::Inputs::Kept);

    if (t_internalRead.reader == this) {
        // The message layer's own read: the staged parameters stay, and the answer is awaited.
        for (const std::string_view part :
             {t_internalRead.group, std::string_view(kGs), t_internalRead.index, std::string_view(kFs)})
            if (result == RESULT_SUCCESS) result = text.AddText(part);
        if (result != RESULT_SUCCESS) return text.Discard(result, RequestWriter::Inputs::Kept);
        manager->GetLog().Trace("%s", request.traceText);
        // The answer is read into the reading (Parse), so what the application's own reads left in
        // the answer parameters stays.
        result = manager->ExecuteSendSession(M61_CONFIGURATION_READ);
        if (result != RESULT_SUCCESS) *t_internalRead.reading = {};
        DataManager* const store = manager->GetDataManager();
        if (t_internalRead.raw != nullptr)
            store->SetData(RAW_PINPAD_RESPONSE_DATA, t_internalRead.raw->bytes.data(),
                           t_internalRead.raw->length);
        return result;
    }

    RecordKeys keys(*this, manager, name, P61_REQ_GROUP_NUM, P61_REQ_INDEX_NUM, P61_REQ_CONFIG_NAME);
    for (bool first = true;; first = false) {
        result = keys.Next(first);
        if (result < 0) return text.Discard(result, RequestWriter::Inputs::Kept);
        if (result == 0) break;
        if (keys.NameForm()) {
            result = text.AddValue(P61_REQ_CONFIG_NAME, keys.First());
        } else {
            result = text.AddValue(P61_REQ_GROUP_NUM, keys.First());
            if (result == RESULT_SUCCESS) result = text.AddText(kGs);
            if (result == RESULT_SUCCESS) result = text.AddValue(P61_REQ_INDEX_NUM, keys.Index());
        }
        if (result == RESULT_SUCCESS) result = text.AddText(kFs);
        if (result != RESULT_SUCCESS) return text.Discard(result, RequestWriter::Inputs::Kept);
    }
    return SendRequest(manager, request);
}

MessageConfigurationRead::InternalReading
MessageConfigurationRead::ReadForMessageLayer(MessageContext* manager, std::string_view group,
                                                              std::string_view index) {
    InternalReading reading;
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr) return reading;
    // The exchange stores its own texts as the raw answer: the one there now goes back afterwards.
    Value raw;
    const bool rawKept = ReadWhole(store, RAW_PINPAD_RESPONSE_DATA, raw) == RESULT_SUCCESS;
    if (rawKept) store->SetData(RAW_PINPAD_RESPONSE_DATA, raw.bytes.data(), raw.length);
    t_internalRead = {this, group, index, &reading, rawKept ? &raw : nullptr};
    // However the request ends, a throw included, the next 61 on this thread is the application's.
    struct EndInternalRead {
        ~EndInternalRead() { t_internalRead = {}; }
    } endInternalRead;
    reading.result = manager->ProcessPOSRequestTakingLock(M61_CONFIGURATION_READ);
    return reading;
}

int MessageConfigurationRead::Parse(MessageContext* manager, char* text, int length) {
    const AnswerReader answer(text, length);
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;

    if (t_internalRead.reader == this && t_internalRead.reading != nullptr) {
        // The answer of the message layer's own read: its status and first data value, kept apart
        // from the answer parameters.
        InternalReading& reading = *t_internalRead.reading;
        reading = {};
        reading.status = std::string(answer.Span(3, 1));
        bool first = true;
        return ReadConfigurationRecords(answer, [&](int paramId, std::string_view value) {
            if (paramId == P61_RES_DATA_CONFIG_PARAMETER && first) {
                first = false;
                reading.dataBegins = value.empty() ? '\0' : value[0];
            }
            return static_cast<int>(RESULT_SUCCESS);
        });
    }

    int result = RESULT_SUCCESS;
    if (answer.Has(3)) result = SetValue(manager, P61_RES_STATUS, answer.Span(3, 1));
    if (result != RESULT_SUCCESS) return result;
    ResetParametersInRange(manager, P61_RES_GROUP_NUM, P61_RES_DATA_CONFIG_PARAMETER);
    return ReadConfigurationRecords(
        answer, [&](int paramId, std::string_view value) { return AddValue(manager, paramId, value); });
}
