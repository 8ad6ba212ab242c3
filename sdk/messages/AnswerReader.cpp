#include "messages/AnswerReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "ZEM_SDK_Results.h"
#include "base/CLogTrace.h"
#include "base/WipedBuffer.h"
#include "messages/MessageContext.h"
#include "store/DataManager.h"

namespace {

using message_layout::AnswerField;
using message_layout::AnswerLayout;
using message_layout::AnswerOp;
using message_layout::FieldEnd;

// "TOTAL_NUM=<count>,TOTAL_SEC=<seconds>,AVRG_SEC=<average>", wiped when it goes.
WipedBuffer ComposeStatistic(std::string_view count, std::string_view seconds, std::string_view average) {
    const std::string_view parts[] = {"TOTAL_NUM=", count, ",TOTAL_SEC=", seconds, ",AVRG_SEC=", average};
    std::size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    WipedBuffer text(size);
    std::size_t at = 0;
    for (const std::string_view part : parts) {
        std::memcpy(text.data() + at, part.data(), part.size());
        at += part.size();
    }
    text.MarkUsed(at);
    return text;
}

bool TooLong(const AnswerField& field, std::string_view value) {
    return field.maxWidth >= 0 && value.size() > static_cast<std::size_t>(field.maxWidth);
}

}  // namespace

// ---- Bounded access -----------------------------------------------------------------------------

std::string_view AnswerReader::Span(int offset, int width) const {
    if (offset < 0 || offset >= m_length || width <= 0) return {};
    const int n = std::min(width, m_length - offset);
    return std::string_view(m_text + offset, static_cast<std::size_t>(n));
}

int AnswerReader::Find(char c, int from) const {
    if (from < 0 || from >= m_length) return -1;
    const void* found = std::memchr(m_text + from, c, static_cast<std::size_t>(m_length - from));
    return found == nullptr ? -1 : static_cast<int>(static_cast<const char*>(found) - m_text);
}

std::optional<std::string_view> AnswerReader::NextField(int& cursor, char separator) const {
    const int end = Find(separator, cursor);
    if (end < 0) return std::nullopt;
    const std::string_view field = Between(cursor, end);
    cursor = end + 1;
    return field;
}

int AnswerReader::Count(int offset) const {
    if (offset < 0 || offset + 2 > m_length) return -1;
    return RequestWriter::CountOf(Span(offset, 2));
}

AnswerReader AnswerReader::Part(int offset, int width) const {
    const std::string_view part = Span(offset, width);
    return AnswerReader(part.data(), static_cast<int>(part.size()));
}

std::string_view AnswerReader::Value(const AnswerField& row) const {
    return row.op == AnswerOp::Rest ? From(row.offset) : Span(row.offset, row.width);
}

// ---- Reading by rows ----------------------------------------------------------------------------

// One reading of a text by a layout. Each row either lets the reading go on (nullopt) or ends it
// with a result.
//
// Field values wait here and go to the store together, under one taking of its lock. They are
// flushed before anything else that shows (a reset, a log line) and before the reading ends, so
// what is stored and logged, and in which order, is as if each had been stored at once; a refused
// value ends the reading with its result.
class AnswerReader::Run {
  public:
    using Outcome = std::optional<int>;

    Run(const AnswerReader& text, DataManager& store, CLogTrace& log, const AnswerLayout& layout)
        : m_text(text), m_length(text.m_length), m_store(store), m_log(log), m_layout(layout) {}

    int Rows() {
        for (const AnswerField& field : m_layout.fields) {
            if (!Applies(field)) continue;
            if (const Outcome end = Row(field)) return Finish(*end);
        }
        return Finish(RESULT_SUCCESS);
    }

  private:
    // The value a field read from the cursor: `ended` when it ran to the end of the text; `missing`
    // when its separator is missing and it may not run to the end.
    struct FieldValue {
        std::string_view value;
        bool ended = false;
        bool missing = false;
    };

    Outcome Row(const AnswerField& field) {
        switch (field.op) {
            case AnswerOp::Reset:
                return Reset(field);
            case AnswerOp::MinLength:
                return MinLength(field);
            case AnswerOp::Fixed:
                return Fixed(field);
            case AnswerOp::Seek:
                m_cursor = field.offset;
                return std::nullopt;
            case AnswerOp::Field:
                return Field(field);
            case AnswerOp::Rest:
                return Rest(field);
            case AnswerOp::Statistic:
                return Statistic(field);
            case AnswerOp::Fail:
                return Failure(field);
            case AnswerOp::Warn:
                return Warn(field);
            case AnswerOp::Stop:
                if (m_cursor >= m_length) return RESULT_SUCCESS;
                return std::nullopt;
        }
        return std::nullopt;
    }

    // The row's condition on the text.
    bool Applies(const AnswerField& field) const {
        if (field.whenOffset < 0 || field.whenText == nullptr) return true;
        bool holds;
        if (field.whenAnyOf) {
            holds = field.whenOffset < m_length && m_text.m_text[field.whenOffset] != '\0' &&
                    std::strchr(field.whenText, m_text.m_text[field.whenOffset]) != nullptr;
        } else {
            const std::size_t n = std::strlen(field.whenText);
            holds = field.whenOffset <= m_length &&
                    static_cast<std::size_t>(m_length - field.whenOffset) >= n &&
                    std::memcmp(m_text.m_text + field.whenOffset, field.whenText, n) == 0;
        }
        return holds != field.whenNot;
    }

    Outcome Reset(const AnswerField& field) {
        if (const int stored = Flush(); stored != RESULT_SUCCESS) return stored;
        if (field.paramId >= 0) m_store.ResetDataRange(field.paramId, field.lastParamId + 1);
        return std::nullopt;
    }

    Outcome MinLength(const AnswerField& field) {
        if (m_length >= field.offset) return std::nullopt;
        return FailWith(field);
    }

    Outcome Fixed(const AnswerField& field) {
        if (m_length < field.minLength || field.offset >= m_length)
            return std::nullopt;  // not in this answer
        const int n = std::min(field.width, m_length - field.offset);
        return Store(field.paramId, Text(field.offset, n));
    }

    Outcome Field(const AnswerField& field) {
        const FieldValue read = ReadField(field, field.end);
        if (read.missing) return MissingSeparator(field);
        if (TooLong(field, read.value)) return field.tooLongResult;
        if (!(field.skipEmpty && read.value.empty())) {
            if (const Outcome end = Store(field.paramId, read.value)) return end;
        }
        if (read.ended) return RESULT_SUCCESS;
        return std::nullopt;
    }

    Outcome Rest(const AnswerField& field) {
        const int from = field.offset >= 0 ? field.offset : m_cursor;
        if (from > m_length) {
            if (field.failResult == RESULT_SUCCESS) return std::nullopt;  // the field is left out
            return FailWith(field);
        }
        const std::string_view value = Text(from, m_length - from);
        if (TooLong(field, value)) return field.tooLongResult;
        if (!(field.skipEmpty && value.empty())) return Store(field.paramId, value);
        return std::nullopt;
    }

    // Three FS fields composed into one value.
    Outcome Statistic(const AnswerField& field) {
        const FieldValue count = ReadField(field, FieldEnd::Separator);
        if (count.missing) return MissingSeparator(field);
        const FieldValue seconds = ReadField(field, FieldEnd::Separator);
        if (seconds.missing) return MissingSeparator(field);
        const FieldValue average = ReadField(field, field.end);
        if (average.missing) return MissingSeparator(field);
        const WipedBuffer composed = ComposeStatistic(count.value, seconds.value, average.value);
        // Stored at once: the composed value does not outlive this row.
        if (const int stored = Flush(); stored != RESULT_SUCCESS) return stored;
        const int stored = m_store.SetData(field.paramId, composed.data(), static_cast<int>(composed.size()));
        if (stored != RESULT_SUCCESS) return stored;
        if (average.ended) return RESULT_SUCCESS;
        return std::nullopt;
    }

    // Fail: the row's ERROR line and its result.
    Outcome Failure(const AnswerField& field) { return FailWith(field); }

    Outcome Warn(const AnswerField& field) {
        if (const int stored = Flush(); stored != RESULT_SUCCESS) return stored;
        if (field.failText != nullptr) m_log.Warning("%s", field.failText);
        return std::nullopt;
    }

    // Ends the reading with the row's failResult, after its ERROR line (if it has one).
    Outcome FailWith(const AnswerField& field) {
        if (const int stored = Flush(); stored != RESULT_SUCCESS) return stored;
        if (field.failText != nullptr) m_log.Error("%s", field.failText);
        return field.failResult;
    }

    // Ends the reading with the field's failResult, after the row's own ERROR line or else the
    // layout's missing-separator line.
    Outcome MissingSeparator(const AnswerField& field) {
        if (const int stored = Flush(); stored != RESULT_SUCCESS) return stored;
        if (field.failText != nullptr) {
            m_log.Error("%s", field.failText);
        } else if (m_layout.missingSeparatorText != nullptr) {
            if (m_layout.separatorName != nullptr)
                m_log.Error(m_layout.missingSeparatorText, m_layout.separatorName, field.paramId);
            else
                m_log.Error(m_layout.missingSeparatorText, field.paramId);
        }
        return field.failResult;
    }

    // One field from the cursor up to the row's separator, which is skipped; with SeparatorOrEnd
    // a missing separator lets it run to the end of the text.
    FieldValue ReadField(const AnswerField& field, FieldEnd end) {
        FieldValue read;
        const int from = std::min(std::max(m_cursor, 0), m_length);
        const int sep = m_text.Find(field.separator, from);
        if (sep >= 0) {
            read.value = Text(from, sep - from);
            m_cursor = sep + 1;
        } else if (end == FieldEnd::Separator) {
            read.ended = true;
            read.missing = true;
        } else {
            read.value = Text(from, m_length - from);
            m_cursor = m_length;
            read.ended = true;
        }
        return read;
    }

    // `count` characters of the text from `from` (an empty value still points into the text).
    std::string_view Text(int from, int count) const {
        return std::string_view(m_text.m_text + from, static_cast<std::size_t>(count));
    }

    Outcome Store(int paramId, std::string_view value) {
        m_pending[m_pendingCount++] = {paramId, value.data(), static_cast<int>(value.size())};
        if (m_pendingCount != m_pending.size()) return std::nullopt;
        if (const int stored = Flush(); stored != RESULT_SUCCESS) return stored;
        return std::nullopt;
    }

    int Flush() {
        if (m_pendingCount == 0) return RESULT_SUCCESS;
        const int stored = m_store.SetDataBatch(std::span(m_pending.data(), m_pendingCount));
        m_pendingCount = 0;
        return stored;
    }

    // The reading's result, once the waiting values are stored.
    int Finish(int result) {
        const int stored = Flush();
        return stored != RESULT_SUCCESS ? stored : result;
    }

    const AnswerReader& m_text;
    const int m_length;
    DataManager& m_store;
    CLogTrace& m_log;
    const AnswerLayout& m_layout;
    int m_cursor = 0;
    std::array<DataManager::DataItem, 32> m_pending;
    std::size_t m_pendingCount = 0;
};

int AnswerReader::Read(MessageContext* manager, const AnswerLayout& layout) const {
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    return Run(*this, *store, manager->GetLog(), layout).Rows();
}
