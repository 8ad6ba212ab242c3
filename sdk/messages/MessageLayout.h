// The table language of the message layer: the rows a message's request and answer are written
// in, the interpreter that writes a request from its rows, and the field errors of a request.
//
// A request is a lead text followed by rows (RequestStep): literal texts and fields read from the
// store, written with the vocabulary of message_layout::. A message's layout
// (message_layout::MessageLayout) holds its request rows and its answer's fields, and
// CMessage::Process sends any layout. A message whose request the rows cannot say writes it in a
// Process of its own. One interpreter, RequestWriter, runs every row.
//
// Each row follows the rules of one of two families (message_layout::Family): those of the table
// messages or those of the step-built families. A request layout names its family; a writer made
// in a message's own Process is given one.
//
// Every request, whether built from a table or by a message's own steps, reads its field values
// from the store with the store's consuming read; on the first failing field nothing is sent, the
// message's input parameters are cleared, one ERROR line names the field and the request ends with
// its code:
//   -152 "%s: parameter %d is mandatory"                              value absent (or empty)
//   -154 "%s: size of parameter %d more then %d bytes."                 value over the read limit
//   -154 "%s: wrong size for parameter %d. The size must be %d byte[s]" exact width not met
//   -154 "%s: size for parameter %d out of range: (%d:%d)"              width outside a range
//   -154 "%s: oversize message. Max size message is %d"                 the text would reach 8190
//   -152 "%s: parameter %d holds a zero byte"                           the text would end there
//   -152 "%s: parameter %d holds an ETX byte"                           the frame would end there
// ("%s" is the message's display name.) A value is never cut or dropped while the request goes on,
// and no value is ever written into a log line.
//
// The field_error functions write those lines; the caller returns the code (a few messages return
// a code of their own with the same line).
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "messages/MessageContext.h"
#include "base/WipedBuffer.h"
#include "base/WireProtocol.h"
#include "ZEM_SDK_Results.h"

class CLogTrace;

namespace field_error {

void LogMandatory(CLogTrace& log, const char* displayName, int paramId);
void LogOverReadLimit(CLogTrace& log, const char* displayName, int paramId, int bytes);
void LogWrongSize(CLogTrace& log, const char* displayName, int paramId, int width);
void LogOutOfRange(CLogTrace& log, const char* displayName, int paramId, int minWidth, int maxWidth);
void LogOversizeMessage(CLogTrace& log, const char* displayName, int bufferSize);
void LogZeroByte(CLogTrace& log, const char* displayName, int paramId);
void LogEtxByte(CLogTrace& log, const char* displayName, int paramId);

}  // namespace field_error

// ---- Request rows -------------------------------------------------------------------------------

// One row of a request: a literal text, or a field read from the store by the row's rules. A row
// is built by a constructor of message_layout:: and changed by the modifiers below, one modifier
// for each setting. RequestWriter runs the rows by the rules of its family (message_layout::Family).
struct RequestStep {
  private:
    // A copy with one member changed. Defined before the modifiers that use it: a member function
    // must be defined before a constant expression calls it.
    template <class T>
    constexpr RequestStep With(T RequestStep::*member, T value) const {
        RequestStep s = *this;
        s.*member = value;
        return s;
    }

  public:
    enum class Op {
        Text,     // the literal `text`
        Field,    // one value of `paramId`, read and checked as below
        Repeat,   // every further value of `paramId`, each between `before` and `after`
        Tags,     // the message's tag section (EMV messages; written by the caller's hook)
        Counted,  // a two-digit count of `paramId`, then that many values of `listParamId`
    };
    enum class Presence {
        Mandatory,   // absent: the mandatory text, -152
        Optional,    // absent: nothing is written, not even `before` and `after`
        IfReadable,  // absent, or over the read limit (the value stays): nothing is written
        Default,     // absent (or over the read limit, see overLimitStandsAside): `text` instead
        Skip,        // absent or empty (an empty value stays stored): nothing is written
    };
    enum class Mismatch {
        Width,      // exact width: the wrong-size text; a range: the range text
        WrongSize,  // the wrong-size text naming maxWidth, also for a range
    };

    Op op = Op::Text;
    int paramId = -1;
    int minWidth = 0;
    int maxWidth = -1;                 // -1: any length
    int capacity = 0;                  // read limit in bytes; 0: none (but see boundedRead)
    int sizeText = -1;                 // the number of "more then %d bytes"; -1: the read limit
    bool overLimitAsMismatch = false;  // over the read limit: the width text instead of the size text
    int shownMin = -1;                 // numbers the range text names; -1: minWidth and maxWidth
    int shownMax = -1;
    Mismatch mismatch = Mismatch::Width;
    bool emptyRefused = false;  // an empty value is refused like an absent one
    bool rawRead = false;       // read without the store's EMV pairing; an empty value is left stored
    Presence presence = Presence::Mandatory;
    const char* text = nullptr;    // Text: the literal; Default: what stands in for the value
    const char* before = nullptr;  // written before the value, only when a value is written
    const char* after = nullptr;   // written after the value, only when a value is written
    int beforeUnlessWritten = -1;  // `before` only when this parameter wrote nothing earlier
    bool endsRequest = false;      // once this value is written, the request text is complete
    int listParamId = -1;          // Counted: the parameter whose values the count counts...
    int listWidth = 0;             // ...each of exactly this width, with the count's read limit
    // A row of the table family with a width that is read as the other family reads: its length
    // asked first, so that every value over the read limit gets the size text, and not recorded.
    bool readByLength = false;

    // -- Widths, positions and conditions --
    bool widthEnds = false;           // only minWidth or maxWidth characters, else the range text
    bool tooLongAsWrongSize = false;  // a value longer than maxWidth (over the read limit or not)
                                      // gets the wrong-size text naming maxWidth, before it is read
    bool slot = false;                // positional optional field (see Slot)
    // The row is part of the request only when a value of `whenParamId` was recorded earlier in
    // the same request, is one character of `whenOneOf` (when given) and has `whenLength`
    // characters (when given); whenNot inverts. -1: always.
    int whenParamId = -1;
    const char* whenOneOf = nullptr;
    int whenLength = -1;
    bool whenNot = false;
    const char* allowed = nullptr;         // a one-character value must be one of these, else...
    const char* notAllowedText = nullptr;  // ...this ERROR line (display name, the character), -152

    // ---- Modifiers ----
    constexpr RequestStep SkipWhenAbsent() const { return With(&RequestStep::presence, Presence::Optional); }
    constexpr RequestStep SkipWhenEmpty() const { return With(&RequestStep::presence, Presence::Skip); }
    constexpr RequestStep IfReadable() const { return With(&RequestStep::presence, Presence::IfReadable); }
    constexpr RequestStep Default(const char* value) const {
        RequestStep s = With(&RequestStep::presence, Presence::Default);
        s.text = value;
        return s;
    }
    constexpr RequestStep SizeText(int number) const { return With(&RequestStep::sizeText, number); }
    constexpr RequestStep OverLimitAsMismatch() const {
        return With(&RequestStep::overLimitAsMismatch, true);
    }
    constexpr RequestStep Shown(int min, int max) const {
        RequestStep s = *this;
        s.shownMin = min;
        s.shownMax = max;
        return s;
    }
    constexpr RequestStep MismatchAsWrongSize() const { return With(&RequestStep::mismatch, Mismatch::WrongSize); }
    constexpr RequestStep NotEmpty() const { return With(&RequestStep::emptyRefused, true); }
    constexpr RequestStep Before(const char* literal) const { return With(&RequestStep::before, literal); }
    constexpr RequestStep After(const char* literal) const { return With(&RequestStep::after, literal); }
    constexpr RequestStep BeforeUnlessWritten(int paramId) const {
        return With(&RequestStep::beforeUnlessWritten, paramId);
    }
    constexpr RequestStep Ends() const { return With(&RequestStep::endsRequest, true); }
    // Every further value of the field's parameter, each read and checked by the row's rules.
    constexpr RequestStep EveryValue() const { return With(&RequestStep::op, Op::Repeat); }
    constexpr RequestStep ReadByLength() const { return With(&RequestStep::readByLength, true); }
    constexpr RequestStep When(int id, const char* oneOf) const {
        RequestStep s = *this;
        s.whenParamId = id;
        s.whenOneOf = oneOf;
        return s;
    }
    // ...only when a value of `id` was recorded earlier in the same request; WhenNotRead: only
    // when none was.
    constexpr RequestStep WhenRead(int id) const { return When(id, nullptr); }
    constexpr RequestStep WhenNotRead(int id) const { return WhenRead(id).With(&RequestStep::whenNot, true); }
    // ...only when the value recorded for `id` has `length` characters.
    constexpr RequestStep WhenLength(int id, int length) const {
        return WhenRead(id).With(&RequestStep::whenLength, length);
    }
    // A positional optional field (after a message's mandatory head): a stored value, empty or
    // not, is written as FS and the value, preceded by one more FS for every absent positional
    // field since the last one written; absent fields at the end write nothing.
    constexpr RequestStep Slot() const { return With(&RequestStep::slot, true); }
    // A range of two lengths only (keys of 16 or 32 characters); other lengths get the range text.
    constexpr RequestStep WidthEnds() const { return With(&RequestStep::widthEnds, true); }
    constexpr RequestStep TooLongAsWrongSize() const { return With(&RequestStep::tooLongAsWrongSize, true); }
    // The value must be one character of `chars`; otherwise the ERROR line `message` (display
    // name, the character) and -152.
    constexpr RequestStep OneOf(const char* chars, const char* message) const {
        RequestStep s = *this;
        s.allowed = chars;
        s.notAllowedText = message;
        return s;
    }
};

// ---- Layouts ------------------------------------------------------------------------------------

namespace message_layout {

struct ParameterRange {
    int first = -1;  // -1: none
    int last = -1;
};

// The rows of a request.
using RequestField = RequestStep;

constexpr RequestStep Text(const char* literal) {
    RequestStep s;
    s.op = RequestStep::Op::Text;
    s.text = literal;
    return s;
}
// A value of minWidth to maxWidth characters with a read limit of `capacity` bytes (0: the
// request layout's, see RequestLayout::readLimit).
constexpr RequestStep Range(int paramId, int minWidth, int maxWidth, int capacity = 0) {
    RequestStep s;
    s.op = RequestStep::Op::Field;
    s.paramId = paramId;
    s.minWidth = minWidth;
    s.maxWidth = maxWidth;
    s.capacity = capacity;
    return s;
}
constexpr RequestStep Exact(int paramId, int width, int capacity = 0) {
    return Range(paramId, width, width, capacity);
}
// A value of any length; empty adds nothing (with NotEmpty: refused).
constexpr RequestStep Whole(int paramId) {
    return Range(paramId, 0, -1, 0);
}
// An optional value of any length sent unchanged; an empty one is left in the store.
constexpr RequestStep Raw(int paramId) {
    RequestStep s = Whole(paramId).SkipWhenAbsent();
    s.rawRead = true;
    return s;
}
// A count of two characters (anything but two digits counts none), followed by that many values of
// listParamId, each of listWidth characters; all with a read limit of `capacity`. Fewer stored
// values than the count says fail like a missing field.
constexpr RequestStep Counted(int paramId, int listParamId, int listWidth, int capacity = 0) {
    RequestStep s = Range(paramId, 2, 2, capacity);
    s.op = RequestStep::Op::Counted;
    s.listParamId = listParamId;
    s.listWidth = listWidth;
    return s;
}
constexpr RequestStep Tags() {
    RequestStep s;
    s.op = RequestStep::Op::Tags;
    return s;
}

// The rules a request's rows follow: the step-built families' (Steps) or the table messages'
// (Table). They differ here:
// - A failed request's inputs: Steps clears them after the ERROR line, Table before it.
// - A Default or IfReadable value over the read limit: Steps leaves it stored and writes what the
//   row writes for an absent value. Table refuses it.
// - `before`: Steps writes it after the value is read. Table writes it first, so that a text too
//   long for the buffer fails before the read. A row left out writes none in either.
// - A row with a width (Exact, Range), unless it is ReadByLength: Table reads the value into a
//   buffer of the read limit. A single value that does not fit gets the size text (-154), a
//   further value the mandatory text (-152). Steps asks the length first, so every value over the
//   limit gets the size text. Table also records the value, for later rows' conditions, the
//   answer rule and OnRequestValue.
enum class Family { Steps, Table };

struct RequestLayout {
    const char* displayName = "";     // "%s" of the field errors
    const char* traceText = nullptr;  // TRACE line written before the send; null: "Send <displayName>"
    // The text the request starts with is its message's catalogue row's requestBegins.
    std::span<const RequestField> fields{};
    ParameterRange clearBeforeSend{};  // response parameters cleared once the text is built
    // The request awaits no answer when every Exact value read equals this text.
    const char* noAnswerWhenAllAre = nullptr;
    Family family = Family::Table;  // the rules the rows follow
    int readLimit = 0;  // the read limit of every row that names none (0: none)
};

// A request whose rows follow the steps family's rules.
constexpr RequestLayout StepsRequest(const char* displayName, std::span<const RequestField> fields = {},
                                     const char* traceText = nullptr) {
    RequestLayout request;
    request.displayName = displayName;
    request.traceText = traceText;
    request.fields = fields;
    request.family = Family::Steps;
    return request;
}

// The rows of an answer, read by AnswerReader (AnswerReader.h); a message that reads its answer by
// code of its own names its fixed fields with Fixed and Rest rows too.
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
    char separator = Wire::FS;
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

constexpr AnswerField Reset(int first, int last) {
    AnswerField f;
    f.op = AnswerOp::Reset;
    f.paramId = first;
    f.lastParamId = last;
    return f;
}
constexpr AnswerField MinLength(int length, int result, const char* text = nullptr) {
    AnswerField f;
    f.op = AnswerOp::MinLength;
    f.offset = length;
    f.failResult = result;
    f.failText = text;
    return f;
}
constexpr AnswerField Fixed(int offset, int width, int paramId) {
    AnswerField f;
    f.op = AnswerOp::Fixed;
    f.offset = offset;
    f.width = width;
    f.paramId = paramId;
    return f;
}
constexpr AnswerField Seek(int offset) {
    AnswerField f;
    f.op = AnswerOp::Seek;
    f.offset = offset;
    return f;
}
constexpr AnswerField Field(int paramId) {
    AnswerField f;
    f.op = AnswerOp::Field;
    f.paramId = paramId;
    return f;
}
constexpr AnswerField Rest(int paramId, int offset = -1) {
    AnswerField f;
    f.op = AnswerOp::Rest;
    f.paramId = paramId;
    f.offset = offset;
    f.failResult = 0;
    return f;
}
constexpr AnswerField Statistic(int paramId) {
    AnswerField f;
    f.op = AnswerOp::Statistic;
    f.paramId = paramId;
    return f;
}
constexpr AnswerField Fail(int result, const char* text = nullptr) {
    AnswerField f;
    f.op = AnswerOp::Fail;
    f.failResult = result;
    f.failText = text;
    return f;
}
constexpr AnswerField Warn(const char* text) {
    AnswerField f;
    f.op = AnswerOp::Warn;
    f.failText = text;
    return f;
}
constexpr AnswerField Stop() {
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

}  // namespace message_layout

// ---- The interpreter ----------------------------------------------------------------------------

// What the writer asks of the message whose request it writes (CMessage is one).
class RequestOwner {
  public:
    // Clears the message's input parameters.
    virtual void ResetInputParameters(MessageContext* manager) = 0;
    // A recorded value was read.
    virtual void OnRequestValue(MessageContext* manager, int paramId, std::string_view value) = 0;
    // The character as an ERROR line may show it.
    virtual char Shown(char c) const = 0;

  protected:
    ~RequestOwner() = default;
};

// One request under construction in the manager's request buffer, written from rows. Used on the
// thread that holds the process lock. The primitives log their failure and return its code; Build
// ends a failed request with Discard, and so does a message's own Process.
class RequestWriter {
  public:
    // The tag section of an EMV request: writes at *position and advances it.
    using TagWriter = std::function<int(int* position)>;
    // The rules every row of the writer follows (message_layout::Family).
    using Family = message_layout::Family;

    RequestWriter(MessageContext* manager, RequestOwner& owner, const char* displayName,
                  Family family = Family::Steps);
    ~RequestWriter();
    RequestWriter(const RequestWriter&) = delete;
    RequestWriter& operator=(const RequestWriter&) = delete;

    // Clears the request buffer and writes the lead text.
    int Begin(const char* lead);
    // Runs the rows, a row that names no read limit with `readLimit`; the first failure ends the
    // request (Discard) and returns its code.
    int Build(std::span<const RequestStep> steps, const TagWriter& tags = {}, int readLimit = 0);
    // One row; a Field row may end the request (Done()).
    int Step(const RequestStep& step, const TagWriter& tags = {});
    bool Done() const { return m_done; }
    // At least one value was recorded and every one equals `text`.
    bool AllRecordedAre(const char* text) const;

    // Reads the next value of step.paramId by the step's rules into `value` (length in `length`).
    // `present` is false when an absent value is allowed (or a Default/IfReadable one is not
    // readable); nothing was read then.
    int Take(const RequestStep& step, WipedBuffer& value, int& length, bool& present);
    // Appends literal text: -154 with the oversize line when it would not fit.
    int AddText(std::string_view text);
    // Room for `length` more characters that the caller fills at once (an item spelled by a rule
    // of its own, the EMV tag items): null, with the oversize line, when they would not fit.
    char* Append(int length);
    // Appends a value read from parameter paramId: refuses a zero or ETX byte, then as AddText.
    int AddValue(int paramId, std::string_view value);
    // -152 with its ERROR line when the value holds a byte the wire cannot carry inside a text (a
    // zero byte or an ETX), else 0.
    static int CheckSendable(CLogTrace& log, const char* displayName, int paramId, std::string_view value);
    // The one room rule of a request text, which is sent up to its first zero byte: `length` more
    // characters, and `reserve` kept free after them, stay below the buffer's size.
    bool Fits(long long length, int reserve = 0) const { return FitsAt(m_position, length, reserve); }
    // The same rule for `length` characters written at `position`.
    static bool FitsAt(long long position, long long length, int reserve = 0);
    // -154 with the oversize line when `length` more bytes would not fit.
    int CheckRoom(int length) { return CheckRoomAt(m_position, length); }
    // The same for `length` bytes written at `position` (a text begun again from its lead).
    int CheckRoomAt(int position, int length);
    // The number two count characters spell; anything but two digits spells none (0).
    static int CountOf(std::string_view digits);

    // What a request that is not sent leaves of the message's inputs.
    enum class Inputs {
        // Cleared as the family clears them: in the steps family now, after the failing step's
        // ERROR line; in the table family once, by the failing row before its ERROR line, or now
        // when it did not.
        Cleared,
        // As the failing step left them (a step of a message's own that fails without clearing).
        Kept,
        // Cleared now, after the ERROR line, also when the failing row cleared them before it.
        ClearedAgain,
    };
    // Ends a request that is not sent (the one way a message's own Process ends a failed one): the
    // partial text is wiped, which may hold values already read, the inputs are left as `inputs`
    // says, and `code` is returned.
    int Discard(int code, Inputs inputs = Inputs::Cleared);
    // Every further value of step.paramId, each read by the row's rules and followed by FS (the
    // lists of 17 and 84): a value the text cannot take clears the inputs once more after its ERROR
    // line.
    int AddEveryValueWithFs(const RequestStep& step);
    // Take and AddValue of one Field row: the value read stays in `value` (length in `length`)
    // for the message's own steps that follow; `present` as Take says.
    int AddTaken(const RequestStep& step, WipedBuffer& value, int& length, bool& present);

    int Position() const { return m_position; }
    // Continues writing at `position` (a text that someone else began).
    void MoveTo(int position) { m_position = position; }
    // Takes back the last `count` bytes written (wiped).
    void Unwrite(int count);
    // Ends the text with a zero byte of its own (every append keeps the position below the
    // buffer's size), whatever the buffer held past it.
    void EndText();
    const char* DisplayName() const { return m_displayName; }
    MessageContext* Manager() const { return m_manager; }
    DataManager* Store() const { return m_manager->GetDataManager(); }
    // Clears the message's inputs now, once: a Discard that follows leaves them cleared (a check of
    // a table message's own whose ERROR line comes after the clearing, as its rows' lines do).
    void ClearInputs();

  private:
    class RecordedValues;

    // Before an ERROR line: the inputs go first in the table family.
    void BeforeErrorLine();
    // The rules of the writer's family for `step` (message_layout::Family).
    bool OverLimitStandsAside() const { return m_family == Family::Steps; }
    bool BeforeRead() const { return m_family == Family::Table; }
    bool BoundedRead(const RequestStep& step) const {
        return m_family == Family::Table && step.maxWidth >= 0 && !step.readByLength;
    }
    bool Recorded(const RequestStep& step) const { return BoundedRead(step); }
    // The row writes nothing for a value of `available` bytes (-152: none).
    bool LeftOut(const RequestStep& step, int available) const;
    bool ConditionHolds(const RequestStep& step) const;
    int AddField(const RequestStep& step);
    int CheckValue(const RequestStep& step, std::string_view value);
    int WidthError(const RequestStep& step);
    int AddCounted(const RequestStep& step);

    MessageContext* const m_manager;
    RequestOwner& m_owner;
    const char* const m_displayName;
    const Family m_family;
    int m_position = 0;
    bool m_done = false;
    bool m_cleared = false;
    int m_absentSlots = 0;  // positional fields left out since the last one written
    // Parameters a Field step wrote, for BeforeUnless.
    int m_written[16] = {};
    int m_writtenCount = 0;
    std::unique_ptr<RecordedValues> m_recorded;  // made by the first recorded value
};
