/*
 * Writes and reads the tag items of EMV messages, driven by the layout each message object is
 * given. For a request, stored raw items and then the message's tag list are turned into text
 * items separated by FS and put in the request buffer at a running position. For an answer, Parse
 * stores the header fields, then walks the section from offset 11 item by item, adding each tag's
 * bytes to a tag list and the item's text to a paired parameter. Reading steps return either the
 * next position or a negative code, so callers tell the two apart by sign.
 */
#include "messages/MessageEMV.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "store/DataManager.h"
#include "base/WipedBuffer.h"
#include "base/WireProtocol.h"
#include "ZEM_SDK_Results.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Takes both cases, although requests are written with upper-case digits only. Returns -1 for a
// character that is not a hexadecimal digit, which ends a number in ReadHexNumber and is an error
// in DecodeHexData.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The text ends at `position`: its length is reached or a zero byte stands there.
bool AtEnd(const AnswerReader& text, int position) {
    return text.At(position) == '\0';
}

// Reads hexadecimal digits from *position (none gives 0); false when the number needs more than
// 32 bits.
bool ReadHexNumber(const AnswerReader& text, int* position, std::uint32_t* value) {
    // 64 bits wide so that the digit which takes the number past 32 bits can be seen: the check
    // runs after each digit, so the value stays below 2^36. Leading zeros do no harm. "9F02:"
    // gives 0x9F02 and leaves *position on the colon; on failure neither output is changed.
    std::uint64_t number = 0;
    int p = *position;
    for (; text.Has(p); ++p) {
        const int digit = HexValue(text.At(p));
        if (digit < 0) break;
        number = number * 16 + static_cast<std::uint64_t>(digit);
        if (number > 0xFFFFFFFFull) return false;
    }
    *position = p;
    *value = static_cast<std::uint32_t>(number);
    return true;
}

}  // namespace

MessageEMV::MessageEMV(MessageRegistry* owner, const MessageCatalogueRow& row,
                                       const EmvLayout& layout)
    : CMessage(owner, row), m_layout(layout) {}

// ---- Requests ----------------------------------------------------------------------------------

int MessageEMV::Process(MessageContext* manager) {
    // A layout without request fields leaves the request to the base class. Otherwise
    // ProcessRequest gets a callback that writes the tag section at the position handed to it and
    // moves that position on.
    if (m_layout.request.fields.empty()) return CMessage::Process(manager);
    return ProcessRequest(manager, m_layout.request,
                          [&](int* position) { return AddTagsToMessageBuffer(manager, m_layout.tags, position); });
}

void MessageEMV::ResetInputParameters(MessageContext* manager) {
    ResetParametersInRange(manager, m_layout.firstInput, m_layout.lastInput);
    // A request tag list is emptied too, so no tag of a failed request goes out with the next one.
    if (m_layout.inputListId >= 0 && manager->GetDataManager() != nullptr)
        manager->GetDataManager()->ResetTagData(static_cast<MESSAGE_ID>(m_layout.inputListId),
                                                DataManager::ALL_TAGS);
}

// One byte outside 0x20 to 0x7E makes the whole item hexadecimal, so data sent as plain text holds
// no control characters. Null or empty data counts as text and goes out with the format 'a'.
bool MessageEMV::isDataBinary(const unsigned char* data, int length) {
    if (data == nullptr) return false;
    for (int i = 0; i < length; ++i)
        if (data[i] < 0x20 || data[i] > 0x7E) return true;
    return false;
}

// Writes one item at `position`, without a separator after it, and returns the position that
// follows. Failures come back as the result code, so the caller must test the value before using
// it as a position.
int MessageEMV::AddTagToMessageBuffer(MessageContext* manager, bool emvFlag, unsigned tagId,
                                      const unsigned char* data, int length, int position) {
    if (position < 0 || length < 0 || (data == nullptr && length > 0)) return RESULT_ERROR_PARAMETER;
    RequestBuilder out(manager, *this, DisplayName());
    out.MoveTo(position);
    const int result = AddTagItem(manager->GetLog(), out, emvFlag, tagId, data, length);
    return result == RESULT_SUCCESS ? out.Position() : result;
}

int MessageEMV::AddTagItem(CLogTrace& log, RequestWriter& out, bool emvFlag, unsigned tagId,
                           const unsigned char* data, int length, bool separatorBefore) {
    char header[32];
    // %04X is a minimum width: tag 0x5A is written 005A and 0xFFFFFF68 takes all eight digits, so
    // the header has at most 20 characters. The length field counts data bytes, not characters:
    // the bytes 00 10 under tag 9F02 give "T9F02:0002:h0010".
    const int headerLength =
        std::snprintf(header, sizeof header, "%c%04X:%04X:%c", emvFlag ? 'T' : 'D', tagId,
                      static_cast<unsigned>(length), isDataBinary(data, length) ? 'h' : 'a');
    const bool binary = header[headerLength - 1] == 'h';
    // Two characters a byte for hexadecimal data. The sum is kept in 64 bits, as doubling a large
    // int could overflow; it is narrowed to int only after Fits has accepted it.
    const long long dataLength = binary ? 2LL * length : length;
    // The separator before the item (when the section puts one there), the item and the separator
    // that follows it must fit.
    const int lead = (separatorBefore ? 1 : 0) + headerLength;
    if (!out.Fits(lead, 1)) {
        log.Error("message buffer owerflow");
        return RESULT_ERROR_BUFFER_SIZE;
    }
    // Checked before Append, so an item that does not fit leaves no partial text behind. The 1
    // reserves room for the separator that callers put after the item.
    if (!out.Fits(lead + dataLength, 1)) {
        log.Error(binary ? "Message buffer owerflow" : "message buffer owerflow");
        return RESULT_ERROR_BUFFER_SIZE;
    }
    // Room for the separator, header and data is claimed in one piece and then filled through
    // `at`. The bytes written below must add up to exactly this count.
    char* at = out.Append(lead + static_cast<int>(dataLength));
    if (at == nullptr) return RESULT_ERROR_BUFFER_SIZE;
    if (separatorBefore) *at++ = Wire::FS;
    std::memcpy(at, header, static_cast<std::size_t>(headerLength));
    at += headerLength;
    if (binary) {
        for (int i = 0; i < length; ++i) {
            *at++ = kHexDigits[data[i] >> 4];
            *at++ = kHexDigits[data[i] & 0x0F];
        }
    } else if (length > 0) {
        std::memcpy(at, data, static_cast<std::size_t>(length));
    }
    return RESULT_SUCCESS;
}

// Convenience form for callers without a section description: the members not set here keep the
// defaults of EmvTagSection.
int MessageEMV::AddTagsToMessageBuffer(MessageContext* manager, MESSAGE_ID listId,
                                                       PARAMETER_ID rawParamId, bool separatorWhenEmpty,
                                                       int* position) {
    EmvTagSection section;
    section.listId = listId;
    section.rawParamId = rawParamId;
    section.separatorWhenEmpty = separatorWhenEmpty;
    return AddTagsToMessageBuffer(manager, section, position);
}

// Moves *position on after each complete item, so after a failure it stands behind the last item
// that was fully written, not behind a partial one.
int MessageEMV::AddTagsToMessageBuffer(MessageContext* manager, const EmvTagSection& section, int* position) {
    if (position == nullptr) return RESULT_ERROR_PARAMETER;
    RequestBuilder out(manager, *this, DisplayName());
    out.MoveTo(*position);
    const std::string_view separator(&Wire::FS, 1);
    // Shared by both helpers: it is set as soon as either writes an item, and decides below
    // whether the section counts as empty.
    bool wrote = false;
    // Raw items first, then the tag list.
    int result = AddRawItems(manager, section, out, wrote, position);
    if (result == RESULT_SUCCESS) result = AddTagList(manager, section, out, wrote, position);
    if (result != RESULT_SUCCESS) return result;

    // With neither raw items nor tags, a single FS can still mark the place of the section, when
    // the layout asks for it.
    if (!wrote && section.separatorWhenEmpty) {
        result = out.AddText(separator);
        if (result != RESULT_SUCCESS) return result;
        *position = out.Position();
    }
    return RESULT_SUCCESS;
}

int MessageEMV::AddRawItems(MessageContext* manager, const EmvTagSection& section, RequestWriter& out,
                            bool& wrote, int* position) {
    DataManager* const store = manager->GetDataManager();
    CLogTrace& log = manager->GetLog();
    const std::string_view separator(&Wire::FS, 1);
    // Taken without the EMV pairing, so the message's tag list goes out too.
    const RequestStep raw = message_layout::Raw(section.rawParamId);
    // A negative rawParamId means the section has no raw items. The loop goes on while the store
    // reports a value of at least one character, so it relies on each Take using up the value it
    // returns.
    while (section.rawParamId >= 0 && store->GetDataLength(section.rawParamId) >= 1) {
        WipedBuffer value;
        int length = 0;
        bool present = false;
        int result = out.Take(raw, value, length, present);
        if (result != RESULT_SUCCESS) {
            log.Error("fail to get parameter %s: error %d", section.rawParamText, result);
            return result;
        }
        if (!present) break;
        // The extra 1 is for the one separator each raw item gets, either before it or after it as
        // separatorBefore says.
        if (!out.Fits(length, 1)) {
            log.Error("message buffer owerflow");
            return RESULT_ERROR_BUFFER_SIZE;
        }
        if (section.separatorBefore) result = out.AddText(separator);
        if (result == RESULT_SUCCESS)
            result = out.AddValue(section.rawParamId, std::string_view(value.data(), length));
        if (result == RESULT_SUCCESS && !section.separatorBefore) result = out.AddText(separator);
        if (result != RESULT_SUCCESS) return result;
        wrote = true;
        *position = out.Position();
    }

    return RESULT_SUCCESS;
}

int MessageEMV::AddTagList(MessageContext* manager, const EmvTagSection& section, RequestWriter& out,
                           bool& wrote, int* position) {
    DataManager* const store = manager->GetDataManager();
    CLogTrace& log = manager->GetLog();
    const std::string_view separator(&Wire::FS, 1);
    // Formats passed here must take a string and then an int. The list is named by its text when
    // the section has one, otherwise by its number.
    const auto listFailure = [&](const char* format, int code) {
        if (section.listText != nullptr)
            log.Error(format, section.listText, code);
        else
            log.Error(format, std::to_string(section.listId).c_str(), code);
    };
    const MESSAGE_ID list = static_cast<MESSAGE_ID>(section.listId);
    // listId does not change in the loop: a negative one skips the list, and otherwise the loop
    // ends when the store reports a negative length or a step fails.
    while (section.listId >= 0) {
        const int available = store->GetTagDataLength(list);
        // Only a negative length means that no tag is left. Length 0 is a tag without data, which
        // is still sent, as an item such as "T9F02:0000:a".
        if (available < 0) break;
        WipedBuffer data;
        try {
            // One byte more than the data, so that a tag of length 0 still gets a real buffer to
            // pass to the store.
            data = WipedBuffer(static_cast<std::size_t>(available) + 1);
        } catch (const std::bad_alloc&) {
            listFailure("fail to get tag for message %s: error %d", RESULT_ERROR_MEMORY);
            return RESULT_ERROR_MEMORY;
        }
        // The store writes through a bare pointer, which the buffer cannot notice. Marking the
        // full size beforehand makes the wipe cover whatever is put there, on the error paths too.
        data.MarkUsed(data.size());
        bool emvFlag = false;
        // A tag id from 0x80000000 up comes back as a negative number, FFFFFF68 as -152: only a take
        // that wrote the format took a tag.
        constexpr auto kNotTaken = static_cast<DataManager::EftTagFormat>(-2);
        DataManager::EftTagFormat format = kNotTaken;
        // Passed by address: it goes in as the size just reported, and the item is built from the
        // value it holds after the call.
        int length = available;
        const int tagId = store->GetTagData(list, &emvFlag, &format,
                                            reinterpret_cast<unsigned char*>(data.data()), &length);
        if (format == kNotTaken) {
            listFailure("fail to get tag for message %s: error %d", tagId);
            return tagId;
        }
        // emvPrefixAlways forces the prefix 'T'; without it the flag stored with the tag chooses
        // between 'T' and 'D'.
        int result = AddTagItem(log, out, section.emvPrefixAlways || emvFlag, static_cast<unsigned>(tagId),
                                reinterpret_cast<const unsigned char*>(data.data()), length,
                                section.separatorBefore);
        if (result != RESULT_SUCCESS) {
            listFailure("fail to put tag to message buffer: msg id = %s: error %d", RESULT_ERROR_BUFFER_SIZE);
            return RESULT_ERROR_BUFFER_SIZE;
        }
        // With separatorBefore, AddTagItem has already put the FS in front of the item. Here it
        // follows the item instead, so a list written this way ends with an FS, which
        // ReadTagSection accepts in answers as well.
        if (!section.separatorBefore) {
            result = out.AddText(separator);
            if (result != RESULT_SUCCESS) return result;
        }
        wrote = true;
        *position = out.Position();
    }

    return RESULT_SUCCESS;
}

// Writes one parameter as a raw step at *position. The position moves only on success, so after a
// failure the caller still holds the old one.
int MessageEMV::AddOptionalParameterToMessageBuffer(MessageContext* manager,
                                                                    PARAMETER_ID paramId, int* position) {
    if (position == nullptr) return RESULT_ERROR_PARAMETER;
    RequestBuilder out(manager, *this, DisplayName());
    out.MoveTo(*position);
    const int result = out.Step(message_layout::Raw(paramId));
    if (result == RESULT_SUCCESS) *position = out.Position();
    return result;
}

// ---- Answers -----------------------------------------------------------------------------------

namespace {

// The head of a tag item: "T" or "D", the tag id, one character (the ":"), the data length, one
// character (the ":"), then the format character, which the data follows.
struct TagItemHead {
    // True for the prefix 'T', false for 'D'.
    bool emvFlag = false;
    std::uint32_t tagId = 0;
    // Counts data bytes, so an 'h' item has twice as many characters. It comes straight from the
    // text and must pass DataFits before it is used as a size or an offset.
    std::uint32_t dataLength = 0;
    int formatAt = 0;
};

// Reads the head of the item at `position`: 0, or the failure's code after its ERROR line.
int ReadTagHead(CLogTrace& log, const AnswerReader& text, int position, TagItemHead& head) {
    // An item is required wherever this is called. Callers that allow an empty section or a
    // trailing FS must test for the end of the text first.
    if (AtEnd(text, position)) {
        log.Error("Wrong message layout received - no tag present at position %d", position);
        return RESULT_ERROR_NOT_AVAILABLE;
    }
    const char prefix = text.At(position);
    if (prefix != 'T' && prefix != 'D') {
        log.Error("Wrong message layout received - wrong tag prefix '%c' at position %d. Expected 'T' or 'D'",
                  prefix, position);
        return RESULT_ERROR_PARAMETER;
    }
    head.emvFlag = prefix == 'T';
    // Each number must be followed by a character (skipped), and the format character must be there.
    int p = position + 1;
    // The order of the operands matters, as each moves p or depends on where it stands. For
    // "T9F02:0002:h0010" at position 11, the id is read from 12 to 15, the character at 16 is
    // skipped, the length is read from 17 to 20, 21 is skipped, and p ends on the 'h' at 22.
    const bool read = ReadHexNumber(text, &p, &head.tagId) && text.Has(p++) &&
                      ReadHexNumber(text, &p, &head.dataLength) && text.Has(p++) && text.Has(p);
    if (!read) {
        log.Error("Wrong message layout received - wrong tag header at position %d", position);
        return RESULT_ERROR_PARAMETER;
    }
    head.formatAt = p;
    return RESULT_SUCCESS;
}

// The item's data, `perByte` characters a byte, does not run past the end of the text.
bool DataFits(CLogTrace& log, int length, int position, const TagItemHead& head, int perByte) {
    // Characters left after the format character. In a text of length 27 with the format at 22, 4
    // are left, which is just enough for 2 bytes of hexadecimal data. The product is taken in 64
    // bits, so even a length of FFFFFFFF is compared correctly.
    const long long left = static_cast<long long>(length) - (head.formatAt + 1);
    if (static_cast<long long>(perByte) * head.dataLength <= left) return true;
    log.Error("Wrong message layout received - tag data at position %d run past the end", position);
    return false;
}

// The bytes of a hexadecimal item's data, decoded into `bytes`: 0, or the failure's code.
int DecodeHexData(CLogTrace& log, const AnswerReader& text, const TagItemHead& head, WipedBuffer& bytes) {
    // Must run after DataFits: that check bounds this allocation by the size of the text and keeps
    // the int offsets below in range.
    try {
        bytes = WipedBuffer(static_cast<std::size_t>(head.dataLength) + 1);
    } catch (const std::bad_alloc&) {
        return RESULT_ERROR_MEMORY;
    }
    bytes.MarkUsed(bytes.size());
    const int p = head.formatAt + 1;
    for (std::uint32_t i = 0; i < head.dataLength; ++i) {
        const int high = HexValue(text.At(p + 2 * static_cast<int>(i)));
        const int low = HexValue(text.At(p + 2 * static_cast<int>(i) + 1));
        if (high < 0 || low < 0) {
            log.Error("Wrong message layout received - wrong hexadecimal data at position %d",
                      p + 2 * static_cast<int>(i));
            return RESULT_ERROR_PARAMETER;
        }
        // The first digit is the high half: "9F" gives 9 << 4 | 15, which is 0x9F.
        bytes.data()[i] = static_cast<char>(high << 4 | low);
    }
    return RESULT_SUCCESS;
}

// Adds the item's data, `data`, to the tag list (nothing when its length is 0): `end`, the position
// after the item, or the store's code.
int AddTagBytes(DataManager* store, MESSAGE_ID listId, const TagItemHead& head,
                DataManager::EftTagFormat format, const char* data, int end) {
    // A tag without data is not entered in the list, yet parsing goes on behind it, and its text
    // still reaches the paired parameter in ReadTagFromMessageBuffef.
    if (head.dataLength == 0) return end;
    const int added =
        store->AddTagData(listId, head.emvFlag, format, static_cast<int>(head.tagId),
                          reinterpret_cast<const unsigned char*>(data), static_cast<int>(head.dataLength));
    return added != RESULT_SUCCESS ? added : end;
}

// Adds the item's data to the tag list: the position after the item, or the failure's code.
int AddTagItemData(DataManager* store, CLogTrace& log, const AnswerReader& text, int position,
                   MESSAGE_ID listId, const TagItemHead& head) {
    const int length = text.Length();
    const char format = text.At(head.formatAt);
    const int dataAt = head.formatAt + 1;
    // May be meaningless for a huge length, so it is used only after DataFits has passed; from
    // then on the value is no larger than the text and fits an int.
    const int dataLength = static_cast<int>(head.dataLength);
    if (format == 'a') {
        if (!DataFits(log, length, position, head, 1)) return RESULT_ERROR_PARAMETER;
        return AddTagBytes(store, listId, head, DataManager::EFT_TAG_FORMAT_ASCII,
                           text.Span(dataAt, dataLength).data(), dataAt + dataLength);
    }
    // The end lies two characters a byte after the data's start: data at 23 with length 2 ends at
    // 27, while the list receives the 2 decoded bytes.
    if (format == 'h') {
        if (!DataFits(log, length, position, head, 2)) return RESULT_ERROR_PARAMETER;
        WipedBuffer bytes;
        if (const int decoded = DecodeHexData(log, text, head, bytes); decoded != RESULT_SUCCESS)
            return decoded;
        return AddTagBytes(store, listId, head, DataManager::EFT_TAG_FORMAT_HEX, bytes.data(),
                           dataAt + 2 * dataLength);
    }
    // Without a known format the length in characters is unknown, so the next item cannot be found
    // and parsing stops here.
    log.Error(
        "Wrong message layout received - wrong tag format specifier '%c' at position %d. Expected 'h' or 'a'",
        format, head.formatAt);
    return RESULT_ERROR_PARAMETER;
}

}  // namespace

// Handles one item in two steps: its decoded data goes to the tag list, then its text as received
// goes to the paired parameter. Returns the position just after the item, where ReadTagSection
// expects an FS or the end of the text.
int MessageEMV::ReadTagFromMessageBuffef(MessageContext* manager, const char* text, int length, int position,
                                         MESSAGE_ID listId, PARAMETER_ID pairedParamId) {
    CLogTrace& log = manager->GetLog();
    DataManager* const store = manager->GetDataManager();
    if (text == nullptr || position < 0) return RESULT_ERROR_PARAMETER;
    const AnswerReader answer(text, length);
    TagItemHead head;
    if (const int read = ReadTagHead(log, answer, position, head); read != RESULT_SUCCESS) return read;
    const int end = AddTagItemData(store, log, answer, position, listId, head);
    if (end < 0) return end;

    // From the prefix to the last data character, without the FS that follows: for the item at 11
    // that ends at 27, the 16 characters "T9F02:0002:h0010".
    const std::string_view item = answer.Between(position, end);
    const int stored = store->AddData(pairedParamId, item.data(), static_cast<int>(item.size()));
    if (stored != RESULT_SUCCESS) {
        log.Error("Cannot add the parameter %d for message %d: error %d", static_cast<int>(pairedParamId),
                  static_cast<int>(listId), stored);
        return stored;
    }
    return end;
}

// Needs at least one item at `position`. Items read before a failure stay in the store, as nothing
// here takes them back.
int MessageEMV::ReadTagSection(MessageContext* manager, const char* text, int length,
                                               int position, int listId, int pairedParamId,
                                               const char* itemMissingFs) {
    const AnswerReader answer(text, length);
    for (;;) {
        const int next =
            ReadTagFromMessageBuffef(manager, text, length, position, static_cast<MESSAGE_ID>(listId),
                                     static_cast<PARAMETER_ID>(pairedParamId));
        if (next < 0) return next;
        if (AtEnd(answer, next)) return RESULT_SUCCESS;
        if (answer.At(next) != Wire::FS) {
            if (itemMissingFs != nullptr) manager->GetLog().Error(itemMissingFs, next);
            return RESULT_ERROR_PARAMETER;
        }
        // Steps over exactly one FS. A second FS directly after it would be read as an item's
        // prefix and fail in ReadTagHead.
        position = next + 1;
        if (AtEnd(answer, position)) return RESULT_SUCCESS;  // a trailing FS
    }
}

int MessageEMV::StoreHeader(MessageContext* manager, std::span<const AnswerField> header, const char* text,
                            int length) {
    DataManager* const store = manager->GetDataManager();
    const AnswerReader answer(text, length);
    for (const AnswerField& field : header) {
        // Stops at the first field that starts past the end of the text, so the fields must be
        // listed by rising offset: a later one with a smaller offset would be skipped too. Fields
        // not reached are not written to the store.
        if (!answer.Has(field.offset)) break;
        const std::string_view value = answer.Value(field);
        const int stored = store->SetData(field.paramId, value.data(), static_cast<int>(value.size()));
        if (stored != RESULT_SUCCESS) return stored;
    }
    return RESULT_SUCCESS;
}

int MessageEMV::Parse(MessageContext* manager, char* text, int length) {
    if (manager == nullptr || manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    if (text == nullptr || length < 0) return RESULT_ERROR_INVALID_RESPONSE;
    const EmvAnswer& answer = m_layout.answer;
    // Messages with a shape of their own are parsed by the base class, before anything in the
    // store is touched here.
    if (answer.shape == EmvAnswer::Shape::Own) return CMessage::Parse(manager, text, length);

    const AnswerReader reader(text, length);
    constexpr int kSeparatorAt = 10;
    constexpr int kItemsAt = 11;
    // Has to come before the section is read, because every item read there is added under this
    // same parameter.
    if (answer.clearRawFirst) manager->GetDataManager()->ResetData(answer.rawParamId);
    // The header is stored before the separator is checked, so its fields are available even when
    // the section after it is malformed.
    const int stored = StoreHeader(manager, answer.header, text, length);
    if (stored != RESULT_SUCCESS) return stored;

    switch (answer.shape) {
        case EmvAnswer::Shape::HeaderOnly:
        case EmvAnswer::Shape::Own:
            return RESULT_SUCCESS;
        case EmvAnswer::Shape::Section:
            // Nothing after the first 10 characters: an answer without a tag section is complete.
            if (AtEnd(reader, kSeparatorAt)) return RESULT_SUCCESS;
            if (reader.At(kSeparatorAt) != Wire::FS) {
                if (answer.headerMissingFs != nullptr)
                    manager->GetLog().Error(answer.headerMissingFs, kSeparatorAt);
                return RESULT_ERROR_PARAMETER;
            }
            // Without fsAloneCompletes, an FS with nothing behind it goes on to ReadTagSection,
            // where the missing first item gives RESULT_ERROR_NOT_AVAILABLE.
            if (answer.fsAloneCompletes && AtEnd(reader, kItemsAt)) return RESULT_SUCCESS;
            break;
        case EmvAnswer::Shape::LooseSection:
            // The loose shape does not look at the character at offset 10: whatever stands there
            // is skipped, and only the end of the text at 11 is tested.
            if (AtEnd(reader, kItemsAt)) return RESULT_SUCCESS;
            break;
    }
    return ReadTagSection(manager, text, length, kItemsAt, answer.listId, answer.rawParamId,
                          answer.itemMissingFs);
}
