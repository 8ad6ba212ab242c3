/*
 * Builds the text of a request from a table of rows, taking parameter values out of the store and
 * writing them into the message context's request buffer. Begin wipes the buffer and resets the
 * state, Build runs the rows through Step, and a value passes through Take (length rules and
 * read), AddValue (byte check) and AddText (room check). Nearly all writing shares m_position, and
 * earlier values are kept so that later rows can depend on them. A failure inside Begin or Build
 * goes through Discard, which drops the partial text; callers of the single-step methods have to
 * do that themselves. EndText must follow the last write, because Append adds no terminating zero.
 */
#include "messages/MessageLayout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "base/CLogTrace.h"
#include "store/DataManager.h"

namespace field_error {

// The lines of this namespace name a parameter by its id and show no byte of its value, so values
// stay out of the log here.
void LogMandatory(CLogTrace& log, const char* displayName, int paramId) {
    log.Error("%s: parameter %d is mandatory", displayName, paramId);
}

// The number passed as bytes is the one to show, which a row can set through sizeText, so it may
// differ from the limit that was applied.
void LogOverReadLimit(CLogTrace& log, const char* displayName, int paramId, int bytes) {
    log.Error("%s: size of parameter %d more then %d bytes.", displayName, paramId, bytes);
}

// One width is named even for a row that accepts a range; the callers in this file pass the row's
// maximum.
void LogWrongSize(CLogTrace& log, const char* displayName, int paramId, int width) {
    log.Error("%s: wrong size for parameter %d. The size must be %d byte[s]", displayName, paramId, width);
}

void LogOutOfRange(CLogTrace& log, const char* displayName, int paramId, int minWidth, int maxWidth) {
    log.Error("%s: size for parameter %d out of range: (%d:%d)", displayName, paramId, minWidth, maxWidth);
}

// The size shown counts the terminating zero, so the longest text that fits is one character
// shorter.
void LogOversizeMessage(CLogTrace& log, const char* displayName, int bufferSize) {
    log.Error("%s: oversize message. Max size message is %d", displayName, bufferSize);
}

void LogZeroByte(CLogTrace& log, const char* displayName, int paramId) {
    log.Error("%s: parameter %d holds a zero byte", displayName, paramId);
}

void LogEtxByte(CLogTrace& log, const char* displayName, int paramId) {
    log.Error("%s: parameter %d holds an ETX byte", displayName, paramId);
}

}  // namespace field_error

// ---- The interpreter ----------------------------------------------------------------------------

namespace {

constexpr int kRequestBufferSize = MessageContext::REQUEST_BUFFER_SIZE;

}  // namespace

// The recorded values of a request so far, for the row conditions and the answer rule; each is
// kept up to kValueRoom bytes. Wiped when the request is done.
class RequestWriter::RecordedValues {
  public:
    // Values beyond the twelfth are dropped without an error, so a condition on them finds
    // nothing. A 40-byte value keeps 32 bytes but fullLength 40, so a whenLength test still sees
    // the real length.
    void Record(int paramId, std::string_view value) {
        if (m_count == m_entries.size()) return;
        Entry& entry = m_entries[m_count];
        entry.paramId = paramId;
        entry.fullLength = static_cast<int>(value.size());
        entry.length = std::clamp<int>(entry.fullLength, 0, kValueRoom);
        char* const stored = m_values.data() + m_count * kValueRoom;
        std::memcpy(stored, value.data(), static_cast<std::size_t>(entry.length));
        m_values.MarkUsed(m_count * kValueRoom + static_cast<std::size_t>(entry.length));
        ++m_count;
    }
    // The row's condition on a value recorded earlier: a value of whenParamId was recorded, and it
    // is one character of whenOneOf (when given) and has whenLength characters (when given).
    bool Holds(const RequestStep& step) const {
        // The first entry with the row's id decides; a later value of the same parameter is not
        // looked at. With whenOneOf "12", the value "1" holds, while "3" and "12" do not, the
        // latter because it has two characters.
        for (std::size_t i = 0; i < m_count; ++i) {
            const Entry& entry = m_entries[i];
            if (entry.paramId != step.whenParamId) continue;
            if (step.whenOneOf != nullptr &&
                !(entry.length == 1 && std::strchr(step.whenOneOf, Value(i)[0]) != nullptr))
                return false;
            return step.whenLength < 0 || entry.fullLength == step.whenLength;
        }
        // No value of that parameter was recorded, so the condition fails and a row with whenNot
        // set does run.
        return false;
    }
    // At least one value was recorded and every one equals text.
    bool AllEqual(const char* text) const {
        // The comparison uses the copy kept, so a text longer than kValueRoom cannot match. With
        // no value recorded the answer is false, not true for want of a counterexample.
        const std::size_t length = std::strlen(text);
        if (m_count == 0) return false;
        for (std::size_t i = 0; i < m_count; ++i) {
            if (static_cast<std::size_t>(m_entries[i].length) != length ||
                std::memcmp(Value(i), text, length) != 0)
                return false;
        }
        return true;
    }

  private:
    static constexpr std::size_t kEntries = 12;
    static constexpr std::size_t kValueRoom = 32;
    struct Entry {
        int paramId = -1;
        int length = 0;      // of the copy kept
        int fullLength = 0;  // of the value read
    };
    const char* Value(std::size_t i) const { return m_values.data() + i * kValueRoom; }

    std::array<Entry, kEntries> m_entries{};
    std::size_t m_count = 0;
    WipedBuffer m_values{kEntries * kValueRoom};  // entry i at i * kValueRoom
};

// The manager and the owner are referred to, not owned, and must outlive the writer. The family
// decides when inputs are cleared relative to ERROR lines.
RequestWriter::RequestWriter(MessageContext* manager, RequestOwner& owner, const char* displayName,
                             Family family)
    : m_manager(manager), m_owner(owner), m_displayName(displayName), m_family(family) {}

// Defined here because RecordedValues is complete only in this file, and destroying m_recorded
// needs the complete type.
RequestWriter::~RequestWriter() = default;

// Starts a new text and may be called again on the same writer. Without a manager or store it
// returns before touching anything; a null lead counts as an empty one.
int RequestWriter::Begin(const char* lead) {
    if (m_manager == nullptr || Store() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    // What an earlier text left goes, up to its end; the new text gets its own end.
    m_manager->WipeRequestArea();
    m_position = 0;
    m_done = false;
    // Allows one clearing of the inputs for this text, whatever happened to the previous one.
    m_cleared = false;
    m_absentSlots = 0;
    m_writtenCount = 0;
    m_recorded.reset();
    const int result = AddText(lead != nullptr ? lead : "");
    return result == RESULT_SUCCESS ? result : Discard(result);
}

// Stops at the first failing row, or without error once a row with endsRequest has written its
// value. The text gets no terminating zero here.
int RequestWriter::Build(std::span<const RequestStep> steps, const TagWriter& tags, int readLimit) {
    for (const RequestStep& row : steps) {
        if (m_done) break;
        // The row is copied so that the read limit can be filled in without changing the shared
        // table; a row with its own capacity keeps it.
        RequestStep step = row;
        if (step.capacity == 0) step.capacity = readLimit;
        const int result = Step(step, tags);
        if (result != RESULT_SUCCESS) return Discard(result);
    }
    return RESULT_SUCCESS;
}

bool RequestWriter::AllRecordedAre(const char* text) const {
    return m_recorded != nullptr && m_recorded->AllEqual(text);
}

bool RequestWriter::ConditionHolds(const RequestStep& step) const {
    return m_recorded != nullptr && m_recorded->Holds(step);
}

int RequestWriter::Step(const RequestStep& step, const TagWriter& tags) {
    // A row that depends on a value read earlier.
    if (step.whenParamId >= 0 && ConditionHolds(step) == step.whenNot) return RESULT_SUCCESS;
    // A positional field: absent, it only counts; present, it writes the separators of the
    // positions left out before it and its own.
    if (step.slot) {
        // This comes before the presence rule, so an absent slot is counted even in a mandatory
        // row. Slots left out at the end of the message write no separator.
        if (Store()->GetDataLength(step.paramId) < 0) {
            ++m_absentSlots;
            return RESULT_SUCCESS;
        }
        // Two absent slots followed by a present one give three FS: one for each gap and one for
        // the value itself. The count then starts again from zero.
        const std::string separators(static_cast<std::size_t>(m_absentSlots) + 1, Wire::FS);
        m_absentSlots = 0;
        const int result = AddText(separators);
        if (result != RESULT_SUCCESS) return result;
    }
    switch (step.op) {
        case RequestStep::Op::Text:
            return AddText(step.text != nullptr ? step.text : "");
        case RequestStep::Op::Tags:
            return tags ? tags(&m_position) : RESULT_SUCCESS;
        case RequestStep::Op::Repeat:
            // The loop relies on Take removing the value it reads, so that the length asked next
            // belongs to the following value. These values skip CheckValue and are not recorded,
            // so later conditions cannot see them.
            while (Store()->GetDataLength(step.paramId) >= 0) {
                int result = RESULT_SUCCESS;
                if (BeforeRead() && step.before != nullptr) result = AddText(step.before);
                if (result != RESULT_SUCCESS) return result;
                WipedBuffer value;
                int length = 0;
                bool present = false;
                result = Take(step, value, length, present);
                if (result == RESULT_SUCCESS && present && !BeforeRead() && step.before != nullptr)
                    result = AddText(step.before);
                if (result == RESULT_SUCCESS && present)
                    result = AddValue(step.paramId, std::string_view(value.data(), length));
                if (result == RESULT_SUCCESS && present && step.after != nullptr)
                    result = AddText(step.after);
                if (result != RESULT_SUCCESS) return result;
                // A value that Take leaves in the store would be found again on the next turn, so
                // the loop has to end here.
                if (!present) break;
            }
            return RESULT_SUCCESS;
        case RequestStep::Op::Counted:
            return AddCounted(step);
        case RequestStep::Op::Field:
            break;
    }
    return AddField(step);
}

// Writes one value with its surrounding text. Where `before` goes depends on BeforeRead: either
// ahead of the read, once LeftOut has said the value will be asked for, or after it, when the
// value is known to be present.
int RequestWriter::AddField(const RequestStep& step) {
    int result = RESULT_SUCCESS;
    if (BeforeRead()) {
        // What the row writes for a value left out is decided first, so that it writes no
        // `before` for it.
        if (LeftOut(step, Store()->GetDataLength(step.paramId))) {
            if (step.presence == RequestStep::Presence::Default && step.text != nullptr) return AddText(step.text);
            return RESULT_SUCCESS;
        }
        if (step.before != nullptr) result = AddText(step.before);
        if (result != RESULT_SUCCESS) return result;
    }

    WipedBuffer value;
    int length = 0;
    bool present = false;
    result = Take(step, value, length, present);
    if (result != RESULT_SUCCESS) return result;
    if (!present) {
        if (step.presence == RequestStep::Presence::Default && step.text != nullptr) return AddText(step.text);
        return RESULT_SUCCESS;
    }
    bool before = step.before != nullptr && !BeforeRead();
    // Drops `before` when the named parameter has already been written by a field row.
    if (before && step.beforeUnlessWritten >= 0) {
        for (int i = 0; i < m_writtenCount; ++i)
            if (m_written[i] == step.beforeUnlessWritten) before = false;
    }
    const std::string_view text(value.data(), static_cast<std::size_t>(length));
    if (before) result = AddText(step.before);
    if (result == RESULT_SUCCESS) result = AddValue(step.paramId, text);
    if (result == RESULT_SUCCESS && step.after != nullptr) result = AddText(step.after);
    // The value is already in the buffer when its content is checked, so a refusal depends on the
    // caller discarding the text.
    if (result == RESULT_SUCCESS) result = CheckValue(step, text);
    if (result != RESULT_SUCCESS) return result;
    if (m_writtenCount < static_cast<int>(std::size(m_written))) m_written[m_writtenCount++] = step.paramId;
    // Recording follows the checks, so conditions see accepted values only. The view handed to the
    // owner points into a local buffer and must not be kept after the call.
    if (Recorded(step)) {
        if (m_recorded == nullptr) m_recorded = std::make_unique<RecordedValues>();
        m_recorded->Record(step.paramId, text);
        m_owner.OnRequestValue(m_manager, step.paramId, text);
    }
    // Reached only with a value written; a row whose value is absent lets the request go on.
    if (step.endsRequest) m_done = true;
    return RESULT_SUCCESS;
}

int RequestWriter::CheckValue(const RequestStep& step, std::string_view value) {
    const int length = static_cast<int>(value.size());
    // Only the two ends are accepted: with minWidth 4 and maxWidth 12, a length of 8 passes the
    // range test in Take and is refused here.
    if (step.widthEnds && length != step.minWidth && length != step.maxWidth) {
        BeforeErrorLine();
        field_error::LogOutOfRange(m_manager->GetLog(), m_displayName, step.paramId, step.minWidth, step.maxWidth);
        return RESULT_ERROR_PARAMETER_LEN;
    }
    // The zero byte is excluded explicitly because strchr also finds the terminator of the allowed
    // list. Without notAllowedText the value is refused with no ERROR line.
    if (step.allowed != nullptr &&
        !(length == 1 && value[0] != '\0' && std::strchr(step.allowed, value[0]) != nullptr)) {
        BeforeErrorLine();
        if (step.notAllowedText != nullptr)
            m_manager->GetLog().Error(step.notAllowedText, m_displayName, m_owner.Shown(length > 0 ? value[0] : '\0'));
        return RESULT_ERROR_PARAMETER;
    }
    return RESULT_SUCCESS;
}

// Exactly two decimal digits count: "07" gives 7, while "7", "1A" and an empty text give 0.
int RequestWriter::CountOf(std::string_view digits) {
    if (digits.size() != 2 || digits[0] < '0' || digits[0] > '9' || digits[1] < '0' || digits[1] > '9') return 0;
    return (digits[0] - '0') * 10 + (digits[1] - '0');
}

// Writes the count and then that many list values, so "03" is followed by three values of
// listWidth. The loop tests the result first, so a count that was refused starts no list.
int RequestWriter::AddCounted(const RequestStep& step) {
    WipedBuffer count;
    int length = 0;
    bool present = false;
    int result = Take(message_layout::Range(step.paramId, step.minWidth, step.maxWidth, step.capacity), count,
                      length, present);
    if (result == RESULT_SUCCESS) result = AddValue(step.paramId, std::string_view(count.data(), length));
    const int n = CountOf(std::string_view(count.data(), static_cast<std::size_t>(length)));
    for (int i = 0; i < n && result == RESULT_SUCCESS; ++i)
        result = Step(message_layout::Exact(step.listParamId, step.listWidth, step.capacity));
    return result;
}

// Decides from the length alone, before anything is read, so a value left out stays in the store.
// A negative length means absent. With capacity 100 and length 120, an IfReadable or Default row
// is passed over if OverLimitStandsAside says so; otherwise Take reports the value.
bool RequestWriter::LeftOut(const RequestStep& step, int available) const {
    using Presence = RequestStep::Presence;
    if (available < 0) return step.presence != Presence::Mandatory;
    if (available == 0 && step.presence == Presence::Skip) return true;
    const bool overLimit = step.capacity > 0 && available > step.capacity;
    const bool standsAside = OverLimitStandsAside() &&
                             (step.presence == Presence::IfReadable || step.presence == Presence::Default);
    return overLimit && standsAside;
}

// Reads one value into `value`. Success with present false means nothing was taken; on failure
// present may already be true, so callers must test the result first. Checks on the length known
// beforehand come before the read, so those refusals leave the value stored.
int RequestWriter::Take(const RequestStep& step, WipedBuffer& value, int& length, bool& present) {
    present = false;
    length = 0;
    DataManager* const store = Store();
    CLogTrace& log = m_manager->GetLog();
    const int id = step.paramId;

    const int available = store->GetDataLength(id);
    if (LeftOut(step, available)) return RESULT_SUCCESS;
    // A bounded read asks the store even for an absent value: the store's refusal gives the
    // mandatory text below, after the store's own trace of the read.
    const bool bounded = BoundedRead(step);
    if (available < 0 && !bounded) {
        BeforeErrorLine();
        field_error::LogMandatory(log, m_displayName, id);
        return RESULT_ERROR_PARAMETER;
    }
    if (available == 0 && step.rawRead) return RESULT_SUCCESS;  // stays in the store
    if (step.tooLongAsWrongSize && step.maxWidth >= 0 && available > step.maxWidth) {
        // Too long, whether or not over the read limit: the wrong-size text names the maximum.
        BeforeErrorLine();
        field_error::LogWrongSize(log, m_displayName, id, step.maxWidth);
        return RESULT_ERROR_PARAMETER_LEN;
    }
    // A bounded read skips this test, as the store itself refuses what exceeds the room it is
    // given.
    if (!bounded && step.capacity > 0 && available > step.capacity) {
        if (step.overLimitAsMismatch) return WidthError(step);
        BeforeErrorLine();
        field_error::LogOverReadLimit(log, m_displayName, id, step.sizeText >= 0 ? step.sizeText : step.capacity);
        return RESULT_ERROR_PARAMETER_LEN;
    }
    if (available == 0 && step.emptyRefused) {
        BeforeErrorLine();
        field_error::LogMandatory(log, m_displayName, id);
        return RESULT_ERROR_PARAMETER;
    }

    // An unbounded read asks for exactly the length reported, a bounded one for the row's full
    // capacity. The extra byte is allocated but not offered to the store.
    const int room = bounded ? step.capacity : available;
    try {
        value = WipedBuffer(static_cast<std::size_t>(room) + 1);
    } catch (const std::bad_alloc&) {
        return RESULT_ERROR_MEMORY;
    }
    // The whole buffer is marked before the store writes, because after a failed read the number
    // of bytes left in it is not known.
    value.MarkUsed(value.size());
    int read = room;
    const int result = step.rawRead ? store->GetDataKeepingTags(id, value.data(), &read)
                                    : store->GetData(id, value.data(), &read);
    if (result != RESULT_SUCCESS) {
        // With a bounded read, RESULT_ERROR_PARAMETER stands for an absent value and gets the
        // mandatory text; other codes are treated as too long.
        if (bounded && result != RESULT_ERROR_PARAMETER) {
            // The value does not fit the read limit.
            if (step.overLimitAsMismatch) return WidthError(step);
            BeforeErrorLine();
            field_error::LogOverReadLimit(log, m_displayName, id, step.sizeText >= 0 ? step.sizeText : step.capacity);
            return result;
        }
        // A further value over the read limit, or another thread changed the value since its
        // length was asked.
        BeforeErrorLine();
        field_error::LogMandatory(log, m_displayName, id);
        return result;
    }
    length = read;
    present = true;
    // The range is tested on the length really read, and a negative maxWidth means no upper end.
    // The value has already been taken from the store at this point.
    if (length < step.minWidth || (step.maxWidth >= 0 && length > step.maxWidth)) return WidthError(step);
    return RESULT_SUCCESS;
}

// A fixed width, or a row asking for WrongSize, names one number; otherwise the range is shown.
// For widths 4 to 12 with shownMax 10 the line says (4:10), while the rule applied stays 4 to 12.
int RequestWriter::WidthError(const RequestStep& step) {
    CLogTrace& log = m_manager->GetLog();
    BeforeErrorLine();
    if (step.minWidth == step.maxWidth || step.mismatch == RequestStep::Mismatch::WrongSize) {
        field_error::LogWrongSize(log, m_displayName, step.paramId, step.maxWidth);
    } else {
        field_error::LogOutOfRange(log, m_displayName, step.paramId,
                                   step.shownMin >= 0 ? step.shownMin : step.minWidth,
                                   step.shownMax >= 0 ? step.shownMax : step.maxWidth);
    }
    return RESULT_ERROR_PARAMETER_LEN;
}

// The strict comparison keeps one byte for the terminating zero: position 10, length 5 and reserve
// 1 need a buffer of at least 17 bytes. The sum is made in long long so that large int arguments
// cannot overflow it.
bool RequestWriter::FitsAt(long long position, long long length, int reserve) {
    return length >= 0 && position + length + reserve < kRequestBufferSize;
}

int RequestWriter::CheckRoomAt(int position, int length) {
    if (!FitsAt(position, length)) {
        BeforeErrorLine();
        field_error::LogOversizeMessage(m_manager->GetLog(), m_displayName, kRequestBufferSize);
        return RESULT_ERROR_PARAMETER_LEN;
    }
    return RESULT_SUCCESS;
}

int RequestWriter::AddText(std::string_view text) {
    char* const at = Append(static_cast<int>(text.size()));
    if (at == nullptr) return RESULT_ERROR_PARAMETER_LEN;
    std::memcpy(at, text.data(), text.size());
    return RESULT_SUCCESS;
}

// Hands out room and moves the position at once, so the caller must fill all `length` bytes. On
// null the position is unchanged and the ERROR line is already written.
char* RequestWriter::Append(int length) {
    if (CheckRoom(length) != RESULT_SUCCESS) return nullptr;
    char* const at = m_manager->GetRequestBuffer() + m_position;
    m_position += length;
    m_manager->RequestArea().MarkUsed(static_cast<std::size_t>(m_position));
    return at;
}

namespace {

bool Sendable(std::string_view value) {
    return value.find('\0') == std::string_view::npos && value.find(Wire::ETX) == std::string_view::npos;
}

}  // namespace

// The zero byte is looked for first, so a value holding both gets that line alone.
int RequestWriter::CheckSendable(CLogTrace& log, const char* displayName, int paramId, std::string_view value) {
    // The text is sent up to its first zero byte; and the wire has no escaping, so an ETX would end
    // the frame there and the rest would reach the terminal as a frame of its own.
    if (value.find('\0') != std::string_view::npos) {
        field_error::LogZeroByte(log, displayName, paramId);
        return RESULT_ERROR_PARAMETER;
    }
    if (value.find(Wire::ETX) != std::string_view::npos) {
        field_error::LogEtxByte(log, displayName, paramId);
        return RESULT_ERROR_PARAMETER;
    }
    return RESULT_SUCCESS;
}

int RequestWriter::AddValue(int paramId, std::string_view value) {
    // CheckSendable writes its ERROR line itself, so the same test is made beforehand to let a
    // table message clear its inputs first.
    if (!Sendable(value)) BeforeErrorLine();
    const int result = CheckSendable(m_manager->GetLog(), m_displayName, paramId, value);
    return result == RESULT_SUCCESS ? AddText(value) : result;
}

// Takes back the last `count` characters, at most the whole text, and wipes them. Recorded values
// and the list of written parameters are not rolled back.
void RequestWriter::Unwrite(int count) {
    if (count <= 0) return;
    if (count > m_position) count = m_position;
    m_position -= count;
    m_manager->RequestArea().WipeRange(static_cast<std::size_t>(m_position), static_cast<std::size_t>(count));
}

// The room check leaves this byte free. The position does not move, so a later write would replace
// the zero.
void RequestWriter::EndText() {
    m_manager->GetRequestBuffer()[m_position] = '\0';
}

void RequestWriter::ClearInputs() {
    if (m_cleared) return;
    // Set before the call, so a clearing that came back here would end at once.
    m_cleared = true;
    m_owner.ResetInputParameters(m_manager);
}

// Must come before an ERROR line is written, since a table message clears its inputs ahead of the
// line; other families leave that to Discard.
void RequestWriter::BeforeErrorLine() {
    if (m_family == Family::Table) ClearInputs();
}

// Drops the text and returns the code unchanged, so that callers can return its result directly.
// ClearedAgain resets the inputs even when that was done before.
int RequestWriter::Discard(int code, Inputs inputs) {
    switch (inputs) {
        case Inputs::Cleared:
            // Cleared once: a table message's inputs may have gone before its ERROR line.
            if (m_family == Family::Steps) m_cleared = false;
            ClearInputs();
            break;
        case Inputs::Kept:
            break;
        case Inputs::ClearedAgain:
            m_owner.ResetInputParameters(m_manager);
            break;
    }
    // The partial text is never sent; it may hold values already read.
    m_manager->WipeRequestArea();
    m_position = 0;
    return code;
}

// Writes the bare value: `before`, `after`, CheckValue and recording are left to the caller, who
// also keeps the value. An absent optional value is a success with present false.
int RequestWriter::AddTaken(const RequestStep& step, WipedBuffer& value, int& length, bool& present) {
    const int result = Take(step, value, length, present);
    if (result != RESULT_SUCCESS || !present) return result;
    return AddValue(step.paramId, std::string_view(value.data(), static_cast<std::size_t>(length)));
}

// Values "A" and "BC" give A, FS, BC, FS, so the text ends with a separator. A failure leaves what
// was written in the buffer for the caller to discard.
int RequestWriter::AddEveryValueWithFs(const RequestStep& step) {
    int result = RESULT_SUCCESS;
    while (result == RESULT_SUCCESS && Store()->GetDataLength(step.paramId) >= 0) {
        WipedBuffer value;
        int length = 0;
        bool present = false;
        result = Take(step, value, length, present);
        if (result != RESULT_SUCCESS) break;
        result = AddValue(step.paramId, std::string_view(value.data(), static_cast<std::size_t>(length)));
        if (result != RESULT_SUCCESS) {
            // A value with a forbidden byte or without room clears the inputs here, values still
            // waiting included; a failure in Take does not pass this line.
            m_owner.ResetInputParameters(m_manager);
            break;
        }
        result = AddText(Wire::kFsText);
    }
    return result;
}
