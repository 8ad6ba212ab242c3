// Base of every terminal message class. One object per class lives in each MessageManager; it
// registers itself with its manager while it is built.
//
// What differs between messages is data: a MessageLayout names the request's lead text and fields
// (width, read limit, presence, separators, conditions) and the answer's fields (offsets, widths,
// separators, what a missing separator gives). Building a request, reading an answer and the field
// errors happen here, once, for every message; a class only binds its catalogue row and layout.
//
// Request fields are read from the store with its consuming read, so a value read into a request is
// gone afterwards. On the first failing field nothing is sent: the message's input parameters are
// cleared (ResetInputParameters), one ERROR line names the field, and Process returns the code:
//   -152 "%s: parameter %d is mandatory"                              value absent (or empty)
//   -154 "%s: size of parameter %d more then %d bytes."                 value over the read limit
//   -154 "%s: wrong size for parameter %d. The size must be %d byte[s]" exact width not met
//   -154 "%s: size for parameter %d out of range: (%d:%d)"              width outside a range
//   -154 "%s: oversize message. Max size message is %d"                 the text would reach 8190
//   -152 "%s: parameter %d holds a zero byte"                           the text would end there
//   -152 "%s: parameter %d holds an ETX byte"                           the frame would end there
// ("%s" is the message's display name.) A value is never cut or dropped while Process goes on.
//
// Answer fields are read at offsets from the answer's first character and never past its length.
#pragma once

#include <span>
#include <string_view>

#include "MessageManager.h"
#include "WireProtocol.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

struct MessageCatalogueRow;

class MessageManager::CMessage {
  public:
    static constexpr char FS = Wire::FS;  // field separator of requests and answers

    // ---- Field tables -------------------------------------------------------------------------

    struct ParameterRange {
        int first = -1;  // -1: none
        int last = -1;
    };

    enum class RequestOp {
        Exact,     // a value of exactly `width` characters, read with a read limit of `capacity`
        Whole,     // a mandatory value of any length, not empty
        Optional,  // a value of any length; absent: nothing is added
        Repeated,  // every value of the parameter, oldest first, each preceded by `text`
        Text,      // the literal `text`
    };
    enum class Presence {
        Mandatory,
        Default,  // absent: `text` is sent in its place
        Skip,     // absent or empty: nothing is added
    };

    struct RequestField {
        RequestOp op = RequestOp::Text;
        int paramId = -1;
        int width = 0;
        int capacity = 0;
        int sizeTextNumber = -1;           // the number of the "more then %d bytes" text; -1: capacity
        bool oversizeIsWrongSize = false;  // a value over the read limit gets the wrong-size text
        Presence presence = Presence::Mandatory;
        const char* text = nullptr;
        // The field is part of the request only when the value read earlier in the same request
        // for `whenParamId` is one character of `whenOneOf` (-1: always).
        int whenParamId = -1;
        const char* whenOneOf = nullptr;

        constexpr RequestField Default(const char* value) const {
            RequestField f = *this;
            f.presence = Presence::Default;
            f.text = value;
            return f;
        }
        constexpr RequestField SkipWhenEmpty() const {
            RequestField f = *this;
            f.presence = Presence::Skip;
            return f;
        }
        constexpr RequestField OversizeAsWrongSize() const {
            RequestField f = *this;
            f.oversizeIsWrongSize = true;
            return f;
        }
        constexpr RequestField When(int paramId, const char* oneOf) const {
            RequestField f = *this;
            f.whenParamId = paramId;
            f.whenOneOf = oneOf;
            return f;
        }
    };

    static constexpr RequestField Exact(int paramId, int width, int capacity, int sizeTextNumber = -1) {
        RequestField f;
        f.op = RequestOp::Exact;
        f.paramId = paramId;
        f.width = width;
        f.capacity = capacity;
        f.sizeTextNumber = sizeTextNumber;
        return f;
    }
    static constexpr RequestField Whole(int paramId) {
        RequestField f;
        f.op = RequestOp::Whole;
        f.paramId = paramId;
        return f;
    }
    static constexpr RequestField Optional(int paramId) {
        RequestField f;
        f.op = RequestOp::Optional;
        f.paramId = paramId;
        return f;
    }
    static constexpr RequestField Repeated(int paramId, const char* separatorBefore) {
        RequestField f;
        f.op = RequestOp::Repeated;
        f.paramId = paramId;
        f.text = separatorBefore;
        return f;
    }
    static constexpr RequestField Text(const char* literal) {
        RequestField f;
        f.op = RequestOp::Text;
        f.text = literal;
        return f;
    }

    struct RequestLayout {
        const char* displayName = "";     // "%s" of the field errors
        const char* lead = "";            // the text the request starts with
        const char* traceText = nullptr;  // TRACE line written before the send
        std::span<const RequestField> fields{};
        ParameterRange clearBeforeSend{};  // response parameters cleared once the text is built
        // The request awaits no answer when every Exact value read equals this text.
        const char* noAnswerWhenAllAre = nullptr;
    };

    enum class AnswerOp {
        Reset,      // clear parameters paramId..lastParamId
        MinLength,  // a text shorter than `offset` ends the parse with failResult
        Fixed,      // `width` characters at `offset` (fewer when the text ends; none past it)
        Seek,       // move the cursor to `offset`
        Field,      // from the cursor up to `separator`, which is skipped
        Rest,       // from `offset` (-1: the cursor) to the end of the text
        Statistic,  // three FS fields composed as "TOTAL_NUM=..,TOTAL_SEC=..,AVRG_SEC=.."
    };
    enum class FieldEnd {
        Separator,       // a missing separator ends the parse with failResult
        SeparatorOrEnd,  // without a separator the field runs to the end and the parse ends there
    };

    struct AnswerField {
        AnswerOp op = AnswerOp::Seek;
        int paramId = -1;
        int lastParamId = -1;
        int offset = -1;
        int width = 0;
        char separator = FS;
        FieldEnd end = FieldEnd::Separator;
        // Field: a missing separator; Rest: a start past the end (0: the field is left out);
        // MinLength: a text too short.
        int failResult = RESULT_ERROR_PARAMETER;
        bool skipEmpty = false;          // an empty value is not stored
        int minLength = 0;               // Fixed: read only from a text of at least this length
        const char* failText = nullptr;  // ERROR line of a MinLength or Rest failure
        // The field applies only when the text at `whenOffset` begins with `whenText` (with
        // whenAnyOf: its character there is one of `whenText`); whenNot inverts. -1: always.
        int whenOffset = -1;
        const char* whenText = nullptr;
        bool whenAnyOf = false;
        bool whenNot = false;

        constexpr AnswerField From(int length) const {
            AnswerField f = *this;
            f.minLength = length;
            return f;
        }
        constexpr AnswerField OrEnd() const {
            AnswerField f = *this;
            f.end = FieldEnd::SeparatorOrEnd;
            return f;
        }
        constexpr AnswerField Until(char sep) const {
            AnswerField f = *this;
            f.separator = sep;
            return f;
        }
        constexpr AnswerField Fails(int result, const char* text = nullptr) const {
            AnswerField f = *this;
            f.failResult = result;
            f.failText = text;
            return f;
        }
        constexpr AnswerField SkipEmpty() const {
            AnswerField f = *this;
            f.skipEmpty = true;
            return f;
        }
        constexpr AnswerField When(int offset, const char* text) const {
            AnswerField f = *this;
            f.whenOffset = offset;
            f.whenText = text;
            return f;
        }
        constexpr AnswerField WhenNot(int offset, const char* text) const {
            AnswerField f = When(offset, text);
            f.whenNot = true;
            return f;
        }
        constexpr AnswerField WhenOneOf(int offset, const char* chars) const {
            AnswerField f = When(offset, chars);
            f.whenAnyOf = true;
            return f;
        }
    };

    static constexpr AnswerField Reset(int first, int last) {
        AnswerField f;
        f.op = AnswerOp::Reset;
        f.paramId = first;
        f.lastParamId = last;
        return f;
    }
    static constexpr AnswerField MinLength(int length, int result, const char* text = nullptr) {
        AnswerField f;
        f.op = AnswerOp::MinLength;
        f.offset = length;
        f.failResult = result;
        f.failText = text;
        return f;
    }
    static constexpr AnswerField Fixed(int offset, int width, int paramId) {
        AnswerField f;
        f.op = AnswerOp::Fixed;
        f.offset = offset;
        f.width = width;
        f.paramId = paramId;
        return f;
    }
    static constexpr AnswerField Seek(int offset) {
        AnswerField f;
        f.op = AnswerOp::Seek;
        f.offset = offset;
        return f;
    }
    static constexpr AnswerField Field(int paramId) {
        AnswerField f;
        f.op = AnswerOp::Field;
        f.paramId = paramId;
        return f;
    }
    static constexpr AnswerField Rest(int paramId, int offset = -1) {
        AnswerField f;
        f.op = AnswerOp::Rest;
        f.paramId = paramId;
        f.offset = offset;
        f.failResult = 0;
        return f;
    }
    static constexpr AnswerField Statistic(int paramId) {
        AnswerField f;
        f.op = AnswerOp::Statistic;
        f.paramId = paramId;
        return f;
    }

    struct AnswerLayout {
        std::span<const AnswerField> fields{};
        // ERROR line of a missing mandatory separator (none: nothing is logged). Its "%d" is the
        // parameter id; with separatorName set it takes that name first ("%s") and then the id.
        const char* missingSeparatorText = nullptr;
        const char* separatorName = nullptr;
    };

    struct MessageLayout {
        const RequestLayout* request = nullptr;  // null: the message is never sent (base Process)
        const AnswerLayout* answer = nullptr;    // null: the base Parse
        ParameterRange inputs{};                 // the parameters ResetInputParameters clears
    };

    // ---- The message object -------------------------------------------------------------------

    // Registers the object with `owner` (null: not registered): under idText (the answer key;
    // null: never recognised from a packet) and, with inProcessArray, under msgId for
    // ProcessPOSRequest. Such an object has no catalogue row and awaits no answer.
    CMessage(MessageManager* owner, int msgId, const char* idText, bool inProcessArray);
    // Registers the object under its catalogue row's id, answer key and process-array flag, with
    // the layout its Process, Parse and ResetInputParameters follow (null: the base ones). Without
    // `processable` the object is only recognised, never processed by id.
    CMessage(MessageManager* owner, const MessageCatalogueRow& row, const MessageLayout* layout = nullptr,
             bool processable = true);
    virtual ~CMessage() = default;
    CMessage(const CMessage&) = delete;
    CMessage& operator=(const CMessage&) = delete;

    // Builds the request text of the layout in the manager's request buffer and sends it.
    // Without a request layout: -3 (RESULT_ERROR_UNSUPPORTED), nothing sent.
    virtual int Process(MessageManager* manager);
    // Copies the fields of an answer into parameters. `text` is the whole answer from its id text
    // on, already cut at the first ETB byte and zero-terminated; `length` is its length up to
    // there. Without an answer layout: -3, which is reported to the application as the raw answer
    // (141).
    virtual int Parse(MessageManager* manager, char* text, int length);
    // Clears the parameters the request is built from (the layout's input range).
    virtual void ResetInputParameters(MessageManager* manager);

    int GetMsgId() const { return msgId; }
    const MessageCatalogueRow* GetCatalogueRow() const { return m_row; }

    // What the send session of a request waits for (MessageCatalogue::ExpectedMsgId for the
    // object's row; EXPECT_ACK_ONLY without a row).
    int ExpectedMsgId(MessageManager* manager, bool requestAsksForAnswer = true) const;

  protected:
    // How a value over the read limit is reported by the exact and range forms below.
    struct SizeText {
        int number;        // of "more then %d bytes"; -1: the buffer's capacity
        bool asWrongSize;  // report it with the wrong-size (or range) text instead
    };
    static constexpr SizeText kCapacitySizeText{-1, false};

    // Field operations of request building. Each clears the caller's buffer, reads the next value
    // of `id` into it (capacity in *length; the value's length on return) and appends it at
    // *position of the request buffer, advancing *position. On failure: ResetInputParameters, the
    // ERROR line and the code (see the top of this file); nothing is appended.
    // Exact form: the value must have `width` characters.
    int CheckAndAddParameterToMessageBuffer(MessageManager* manager, const char* displayName, int id,
                                            int width, char* buffer, int* length, int* position,
                                            SizeText size = kCapacitySizeText);
    // Range form: minWidth <= length <= maxWidth.
    int CheckAndAddParameterToMessageBuffer(MessageManager* manager, const char* displayName, int id,
                                            int minWidth, int maxWidth, char* buffer, int* length,
                                            int* position, SizeText size = kCapacitySizeText);
    // Whole-value form: one mandatory value of any length, not empty; -152 without a position.
    int CheckAndAddParameterToMessageBuffer(MessageManager* manager, const char* displayName, int id,
                                            int* position);
    // One value of any length, consumed and appended at `position`: the new position, or a
    // negative code. Absent: -152, the request untouched (with `mandatory` also the reset and the
    // ERROR line). An empty value adds nothing.
    int AddParameterToMessageBuffer(MessageManager* manager, const char* displayName, int id, int position,
                                    bool mandatory);
    // Appends literal text at *position: -154 (reset, oversize line) when it would not fit.
    int AddTextToMessageBuffer(MessageManager* manager, const char* displayName, std::string_view text,
                               int* position);

    // Answer field operations: the bytes of `text` from *position up to the first `separator`
    // before `length` become the parameter's value (SetData: replacing it; AddData: one more
    // value), and *position moves past the separator. No separator: -152, *position unchanged;
    // a failed store gives its code.
    int SetDataFromBuffer(MessageManager* manager, int id, char separator, const char* text, int length,
                          int* position);
    int AddDataFromBuffer(MessageManager* manager, int id, char separator, const char* text, int length,
                          int* position);
    // Clears every parameter from first to last inclusive (none when first > last). Always 0.
    int ResetParametersInRange(MessageManager* manager, int first, int last);

    // Builds and sends the request of `request` (what Process does with the object's layout).
    int ProcessRequest(MessageManager* manager, const RequestLayout& request);
    // Reads `text` by `answer` (what Parse does with the object's layout).
    int ParseAnswer(MessageManager* manager, const AnswerLayout& answer, const char* text, int length);
    // Called once an Exact field's value has been read and checked, with that value.
    virtual void OnRequestValue(MessageManager* manager, int paramId, std::string_view value) {}

    const int msgId;

  private:
    class RequestValues;

    // Builds the text in the request buffer; *textLength is how far it got, also on failure.
    int BuildRequest(MessageManager* manager, const RequestLayout& request, RequestValues& values,
                     int* textLength);
    int AddExactField(MessageManager* manager, const RequestLayout& request, const RequestField& field,
                      int* position, RequestValues& values);
    int AddRequestValue(MessageManager* manager, const char* displayName, int id, const char* value,
                        int length, int* position);

    const MessageCatalogueRow* const m_row = nullptr;
    const MessageLayout* const m_layout = nullptr;
};
