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

#include <memory>
#include <span>
#include <string_view>

#include "CLogTrace.h"
#include "MessageContext.h"
#include "WireProtocol.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

class CMessage;

// ---- The catalogue row of a message object (its registration data) ----------------------------

// The class a message class derives from.
enum class MessageBase {
    CMessage,
    MessageAsyncStatus,
    MessageEMV,
    MessageAuthorization,
    MessageFileWrite,
    MessageFilePrint,
};

// How Process chooses what its send session waits for.
enum class AwaitRule {
    NoRequest,    // the message only arrives from the terminal
    No,           // the acknowledgement only; any answer comes through the callback
    UnlessAsync,  // its own answer, or the acknowledgement only in asynchronous mode
    Always,       // its own answer, also in asynchronous mode
    PerRequest,   // decided by each request (see CMessage::ExpectedMsgId)
    Broadcast,    // sent as a UDP broadcast, without a send session
};

// Whether an answer recognised by the row's key is parsed.
enum class ParseRule {
    NotRecognised,  // the row has no answer key
    Base,           // the base Parse: the callback receives the raw response (141)
    Own,            // the class parses it into parameters
};

struct MessageCatalogueRow {
    int id;                     // MESSAGE_ID
    const char* className;      // e.g. "MessageUnitData"
    const char* answerKey;      // id text an answer is recognised by; null: never recognised
    const char* requestBegins;  // text the request starts with; null: no request
    bool inProcessArray;        // reached by ZEM_SDK_ProcessMessage
    MessageBase base;
    AwaitRule awaits;
    ParseRule parse;
    // For a PerRequest rule that an attribute decides (13: ATTR_AMOUNT_HAS_RESPONSE, 70:
    // ATTR_UPDATE_FORM_ELEMENT_HAS_RESPONSE); -1 when the request itself decides.
    int answerAttribute;
    // Builds the row's object for its registry.
    std::unique_ptr<CMessage> (*make)(MessageRegistry* owner, const MessageCatalogueRow& row);
    // The message's texts carry card or key data (card numbers, tracks, PIN blocks, keys, key serial
    // numbers, CVVs, MACs, cryptograms): none of their text may reach a log line, and the copy of
    // the last request that the store keeps is masked.
    bool carriesCardData;
};


class CMessage {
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
        Any,       // a mandatory value of any length; an empty one adds nothing
    };
    enum class Presence {
        Mandatory,
        Default,  // absent: `text` is sent in its place
        Skip,     // absent or empty: nothing is added
        Absent,   // absent: nothing is added (an empty value is checked like any other)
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

        // -- Widths, positions and conditions of the transaction, card-input, configuration and
        //    security messages (see the modifiers below) --
        int minWidth = -1;                     // Exact: minWidth to width characters (-1: exactly width)
        bool widthEnds = false;                // ...and only minWidth or width of them
        bool rangeAsWrongSize = false;         // a value longer than width (over the read limit or not)
                                               // gets the wrong-size text naming width
        bool slot = false;                     // positional optional field
        const char* before = nullptr;          // written before the value whenever the value is written
        int whenLength = -1;                   // with whenParamId: the value read for it has this length
        bool whenNot = false;                  // the condition inverted
        const char* allowed = nullptr;         // a one-character value must be one of these, else...
        const char* notAllowedText = nullptr;  // ...this ERROR line (display name, the character), -152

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
        constexpr RequestField SkipWhenAbsent() const {
            RequestField f = *this;
            f.presence = Presence::Absent;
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

        // The field is part of the request only when a value of `paramId` was read (Exact fields)
        // earlier in the same request; WhenNotRead: only when none was.
        constexpr RequestField WhenRead(int paramId) const { return When(paramId, nullptr); }
        constexpr RequestField WhenNotRead(int paramId) const {
            RequestField f = WhenRead(paramId);
            f.whenNot = true;
            return f;
        }
        // ...only when the value read for `paramId` has `length` characters.
        constexpr RequestField WhenLength(int paramId, int length) const {
            RequestField f = WhenRead(paramId);
            f.whenLength = length;
            return f;
        }
        // A positional optional field (after a message's mandatory head): a stored value, empty or
        // not, is written as FS and the value, preceded by one more FS for every absent positional
        // field since the last one written; absent fields at the end write nothing.
        constexpr RequestField Slot() const {
            RequestField f = *this;
            f.slot = true;
            return f;
        }
        constexpr RequestField Before(const char* literal) const {
            RequestField f = *this;
            f.before = literal;
            return f;
        }
        // A range of two lengths only (keys of 16 or 32 characters); other lengths get the range text.
        constexpr RequestField WidthEnds() const {
            RequestField f = *this;
            f.widthEnds = true;
            return f;
        }
        constexpr RequestField RangeAsWrongSize() const {
            RequestField f = *this;
            f.rangeAsWrongSize = true;
            return f;
        }
        // The value must be one character of `chars`; otherwise ResetInputParameters, the ERROR line
        // `text` (display name, the character) and -152.
        constexpr RequestField OneOf(const char* chars, const char* text) const {
            RequestField f = *this;
            f.allowed = chars;
            f.notAllowedText = text;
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
    // A value of minWidth to maxWidth characters, read with a read limit of `capacity`.
    static constexpr RequestField Range(int paramId, int minWidth, int maxWidth, int capacity,
                                        int sizeTextNumber = -1) {
        RequestField f = Exact(paramId, maxWidth, capacity, sizeTextNumber);
        f.minWidth = minWidth;
        return f;
    }
    static constexpr RequestField Any(int paramId) {
        RequestField f;
        f.op = RequestOp::Any;
        f.paramId = paramId;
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
        Fail,       // ends the parse with failResult, logging failText (ERROR)
        Warn,       // logs failText (WARNING) and goes on
        Stop,       // ends the parse with 0 when the cursor has reached the end of the text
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
        const char* failText = nullptr;  // ERROR line of a MinLength, Rest, Field or Fail failure;
                                         // WARNING line of Warn
        // The field applies only when the text at `whenOffset` begins with `whenText` (with
        // whenAnyOf: its character there is one of `whenText`); whenNot inverts. -1: always.
        int whenOffset = -1;
        const char* whenText = nullptr;
        bool whenAnyOf = false;
        bool whenNot = false;
        // Field, Rest: a value longer than maxWidth ends the parse with tooLongResult (-1: no limit).
        int maxWidth = -1;
        int tooLongResult = RESULT_ERROR_PARAMETER_LEN;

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
        // ...applies when the character at `offset` is none of `chars` (or the text ends before it).
        constexpr AnswerField WhenNoneOf(int offset, const char* chars) const {
            AnswerField f = WhenOneOf(offset, chars);
            f.whenNot = true;
            return f;
        }
        constexpr AnswerField AtMost(int width, int result = RESULT_ERROR_PARAMETER_LEN) const {
            AnswerField f = *this;
            f.maxWidth = width;
            f.tooLongResult = result;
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
    static constexpr AnswerField Fail(int result, const char* text = nullptr) {
        AnswerField f;
        f.op = AnswerOp::Fail;
        f.failResult = result;
        f.failText = text;
        return f;
    }
    static constexpr AnswerField Warn(const char* text) {
        AnswerField f;
        f.op = AnswerOp::Warn;
        f.failText = text;
        return f;
    }
    static constexpr AnswerField Stop() {
        AnswerField f;
        f.op = AnswerOp::Stop;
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
    CMessage(MessageRegistry* owner, int msgId, const char* idText, bool inProcessArray);
    // Registers the object under its catalogue row's id, answer key and process-array flag, with
    // the layout its Process, Parse and ResetInputParameters follow (null: the base ones).
    CMessage(MessageRegistry* owner, const MessageCatalogueRow& row, const MessageLayout* layout = nullptr);
    virtual ~CMessage() = default;
    CMessage(const CMessage&) = delete;
    CMessage& operator=(const CMessage&) = delete;

    // Builds the request text of the layout in the manager's request buffer and sends it.
    // Without a request layout: -3 (RESULT_ERROR_UNSUPPORTED), nothing sent.
    virtual int Process(MessageContext* manager);
    // Copies the fields of an answer into parameters. `text` is the whole answer from its id text
    // on, already cut at the first ETB byte and zero-terminated; `length` is its length up to
    // there. Without an answer layout: -3, which is reported to the application as the raw answer
    // (141).
    virtual int Parse(MessageContext* manager, char* text, int length);
    // Clears the parameters the request is built from (the layout's input range).
    virtual void ResetInputParameters(MessageContext* manager);

    int GetMsgId() const { return msgId; }
    const MessageCatalogueRow* GetCatalogueRow() const { return m_row; }

    // expectedMsgId for ExecuteSendSession of a request of this object, by its row's rule:
    //   No, NoRequest, Broadcast: EXPECT_ACK_ONLY;
    //   UnlessAsync: the row's id, or EXPECT_ACK_ONLY in asynchronous mode;
    //   Always: the row's id;
    //   PerRequest: the row's id when not in asynchronous mode and the request asks for its answer
    //   (`requestAsksForAnswer`, and, when the row names an answer attribute, that attribute is on).
    // EXPECT_ACK_ONLY for an object without a row.
    int ExpectedMsgId(MessageContext* manager, bool requestAsksForAnswer = true) const;
    // True when the attribute holds at most 2 characters and the first is 'Y', 'y' or '1'.
    static bool AttributeAsksForAnswer(MessageContext* manager, int attributeId);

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
    int CheckAndAddParameterToMessageBuffer(MessageContext* manager, const char* displayName, int id,
                                            int width, char* buffer, int* length, int* position,
                                            SizeText size = kCapacitySizeText);
    // Range form: minWidth <= length <= maxWidth.
    int CheckAndAddParameterToMessageBuffer(MessageContext* manager, const char* displayName, int id,
                                            int minWidth, int maxWidth, char* buffer, int* length,
                                            int* position, SizeText size = kCapacitySizeText);
    // Whole-value form: one mandatory value of any length, not empty; -152 without a position.
    int CheckAndAddParameterToMessageBuffer(MessageContext* manager, const char* displayName, int id,
                                            int* position);
    // One value of any length, consumed and appended at `position`: the new position, or a
    // negative code. Absent: -152, the request untouched (with `mandatory` also the reset and the
    // ERROR line). An empty value adds nothing.
    int AddParameterToMessageBuffer(MessageContext* manager, const char* displayName, int id, int position,
                                    bool mandatory);
    // Appends literal text at *position: -154 (reset, oversize line) when it would not fit.
    int AddTextToMessageBuffer(MessageContext* manager, const char* displayName, std::string_view text,
                               int* position);

    // Answer field operations: the bytes of `text` from *position up to the first `separator`
    // before `length` become the parameter's value (SetData: replacing it; AddData: one more
    // value), and *position moves past the separator. No separator: -152, *position unchanged;
    // a failed store gives its code.
    int SetDataFromBuffer(MessageContext* manager, int id, char separator, const char* text, int length,
                          int* position);
    int AddDataFromBuffer(MessageContext* manager, int id, char separator, const char* text, int length,
                          int* position);
    // Clears every parameter from first to last inclusive (none when first > last). Always 0.
    int ResetParametersInRange(MessageContext* manager, int first, int last);

    // Builds and sends the request of `request` (what Process does with the object's layout).
    int ProcessRequest(MessageContext* manager, const RequestLayout& request);
    // Reads `text` by `answer` (what Parse does with the object's layout).
    int ParseAnswer(MessageContext* manager, const AnswerLayout& answer, const char* text, int length);
    // Called once an Exact field's value has been read and checked, with that value.
    virtual void OnRequestValue(MessageContext* manager, int paramId, std::string_view value) {}

    const int msgId;

    // ---- For a Process or a Parse of its own --------------------------------------------------
    // Messages whose rules the field tables cannot say build and read their texts with these, the
    // same bounded operations the tables use.

    // Clears the request buffer and writes the layout's lead text; *position follows it.
    int BeginRequest(MessageContext* manager, const RequestLayout& request, int* position);
    // Finishes a built request: ResetInputParameters, the layout's response range, its TRACE line
    // and the send session, waiting as the catalogue says (`asks`: the request asks for its answer).
    int SendRequest(MessageContext* manager, const RequestLayout& request, bool asks = true);
    // Ends a request that failed while being built: its partial text is wiped; returns `result`.
    int AbandonRequest(MessageContext* manager, int result);
    // Appends every value of `id`, oldest first, each followed by FS. A value longer than `limit`
    // (-1: no limit) is refused with the "more then %d bytes" text, one that would not fit with
    // the oversize text: ResetInputParameters and -154.
    int AddEveryValueWithFs(MessageContext* manager, const char* displayName, int id, int limit,
                            int* position);
    // Appends a value read from parameter `id` at *position: refused (ResetInputParameters, the
    // ERROR line, the code) when it holds a byte that would end or split the text, or when it would
    // make the text reach the request buffer's size.
    int AddRequestValue(MessageContext* manager, const char* displayName, int id, const char* value,
                        int length, int* position);

    // The message's texts carry card or key data (its catalogue row says so): none of their
    // characters may reach a log line.
    bool CarriesCardData() const;
    // A character of the message's text as its own log lines may show it: '*' when the message
    // carries card data.
    char Shown(char c) const { return CarriesCardData() ? '*' : c; }

    // Bounded reading of an answer: nothing is ever read at or past `length`, whether or not the
    // text is zero-terminated.
    class AnswerReader {
      public:
        AnswerReader(const char* text, int length)
            : m_text(text), m_length(text != nullptr && length > 0 ? length : 0) {}

        int Length() const { return m_length; }
        bool Has(int offset) const { return offset >= 0 && offset < m_length; }
        // The character at `offset`; '\0' past the end.
        char At(int offset) const { return Has(offset) ? m_text[offset] : '\0'; }
        // Up to `width` characters from `offset`, fewer where the text ends.
        std::string_view Span(int offset, int width) const;
        // From `offset` to the end; empty at or past the end.
        std::string_view From(int offset) const { return Span(offset, m_length); }
        // From `from` up to `to` (not included), clamped to the text.
        std::string_view Between(int from, int to) const { return Span(from, to - from); }
        // Index of the first `c` at or after `from`; -1 when there is none.
        int Find(char c, int from) const;

      private:
        const char* m_text;
        int m_length;
    };
    // Store `value` as the parameter's value (SetValue, replacing it) or as one more of its values
    // (AddValue): the store's result.
    static int SetValue(MessageContext* manager, int id, std::string_view value);
    static int AddValue(MessageContext* manager, int id, std::string_view value);

  private:
    class RequestValues;

    // Builds the text in the request buffer, ending it with a zero byte.
    int BuildRequest(MessageContext* manager, const RequestLayout& request, RequestValues& values);
    int AddExactField(MessageContext* manager, const RequestLayout& request, const RequestField& field,
                      int* position, RequestValues& values);

    const MessageCatalogueRow* const m_row = nullptr;
    const MessageLayout* const m_layout = nullptr;
};
