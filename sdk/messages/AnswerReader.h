// The reader of answers: bounded access to an answer's text, and the interpreter that reads an
// answer by its rows (message_layout::AnswerField, MessageLayout.h) into the store.
//
// Every answer of the message layer is read through this class: by its rows (Read), or, where a
// message reads its answer by code of its own, by the bounded operations below (At, Span, From,
// Between, Find, NextField, Count, Part) and the same Fixed and Rest rows (Value). Nothing is ever
// read at or past the length the reader was given, whether or not the text is zero-terminated.
#pragma once

#include <optional>
#include <string_view>

#include "messages/MessageLayout.h"

class MessageContext;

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
    // The text from `cursor` up to the next `separator` (not included), with `cursor` moved past
    // the separator; nullopt, `cursor` unchanged, when no separator follows within the text.
    std::optional<std::string_view> NextField(int& cursor, char separator) const;
    // The number the two characters at `offset` spell (anything but two digits spells 0); -1 when
    // the text ends before the second.
    int Count(int offset) const;
    // A reader of `width` characters from `offset` (clamped to the text), whose offsets count
    // from there.
    AnswerReader Part(int offset, int width) const;

    // What a Fixed row (its width of characters at its offset) or a Rest row (from its offset to
    // the end) takes from the text; empty when the text ends before the offset.
    std::string_view Value(const message_layout::AnswerField& row) const;

    // Reads the text by `layout`'s rows into the manager's store (each op is described at
    // message_layout::AnswerOp): 0, the result a row ends the reading with, or the store's code.
    int Read(MessageContext* manager, const message_layout::AnswerLayout& layout) const;

  private:
    class Run;

    const char* m_text;
    int m_length;
};
