// Base of the EMV messages (33.00 to 33.12) and of SlingShot (77), with the EMV tag codec: tag
// items written into request texts from a message's tag list and read out of answers into a tag
// list and a parameter.
//
// A tag item on the wire, in both directions:
//   "T" (EMV tag) or "D", the tag id in upper-case hexadecimal of at least 4 digits, ":", the data
//   length in bytes, hexadecimal of at least 4 digits, ":", then "h" and two hexadecimal digits per
//   byte, or "a" and the bytes themselves.
// The writer sends "a" only when every byte is printable (0x20 to 0x7E), so neither a zero byte
// nor ETX ever goes out inside a tag. Items are separated by FS.
//
// Bounds: the writer checks the whole formatted item (any number of tag id and length digits)
// against the room left before it writes; the reader never follows a declared length past the end
// of the answer, and refuses a tag id or length of more than 32 bits and a hexadecimal item with a
// character that is not a hexadecimal digit (-152).
//
// A subclass is one catalogue row with an EmvLayout (EmvMessages.cpp): its request steps, its tag
// section and its answer's shape. The answers' texts carry card data, so nothing here writes any
// part of a text into a log line beyond a single misplaced separator character.
#pragma once

#include <span>

#include "messages/CMessage.h"
#include "messages/RequestBuilder.h"
#include "ZEM_SDK_Catalogue.h"

// The tag section of a request: raw items first, then the tag list.
struct EmvTagSection {
    int listId = -1;                  // MESSAGE_ID of the tag list
    int rawParamId = -1;              // parameter whose values are ready-made items, sent first and unchanged
    bool separatorWhenEmpty = false;  // one FS when neither raw item nor tag was written
    bool separatorBefore = false;     // FS before each item (none after the last) instead of after each
    bool emvPrefixAlways = false;     // "T" whatever the tag's EMV flag
    // Names in the failure lines: "fail to get parameter %s: error %d", "fail to get tag for
    // message %s: error %d", "fail to put tag to message buffer: msg id = %s: error %d" (listText
    // null: the list's id as a number).
    const char* rawParamText = "P33_04_RES_EMV_TAG";
    const char* listText = nullptr;
};

struct EmvAnswer {
    enum class Shape {
        HeaderOnly,    // the status header and nothing more
        Section,       // the text may end at offset 10; else FS at 10 and items from 11
        LooseSection,  // complete when the text ends at 10 or 11; else items from 11 (10 unread)
        Own,           // the class reads it (33.01, 33.06)
    };
    Shape shape = Shape::HeaderOnly;
    // Fixed rows of the status header, stored with the replacing write, in order.
    std::span<const message_layout::AnswerField> header{};
    int listId = -1;                           // items go into this tag list...
    int rawParamId = -1;                       // ... and, as their raw text, into this parameter
    bool clearRawFirst = false;                // the raw parameter is cleared before anything is read
    bool fsAloneCompletes = false;             // Section: a text of 11 characters is complete
    const char* headerMissingFs = nullptr;     // ERROR line when offset 10 is not FS ("%d": 10)
    const char* itemMissingFs = nullptr;       // ERROR line when an item is not followed by FS
};

struct EmvLayout {
    // Rows of the steps family (message_layout::StepsRequest); none: the terminal sends the
    // message and Process answers -3.
    message_layout::RequestLayout request{};
    EmvTagSection tags{};
    EmvAnswer answer{};
    int firstInput = -1;  // ResetInputParameters clears firstInput..lastInput
    int lastInput = -1;
    int inputListId = -1;  // and empties this request tag list (-1: none)
};

class MessageEMV : public CMessage {
  public:
    int Process(MessageContext* manager) override;
    int Parse(MessageContext* manager, char* text, int length) override;
    void ResetInputParameters(MessageContext* manager) override;

    // ---- Codec ----

    // Writes one item at `position` of the request buffer (no separator): the position after it,
    // or -151 with "message buffer owerflow" ("Message buffer owerflow" for hexadecimal data) when
    // the item, the separator after it and the terminating zero would not fit. Written by the
    // request writer (AddTagItem).
    int AddTagToMessageBuffer(MessageContext* manager, bool emvFlag, unsigned tagId,
                              const unsigned char* data, int length, int position);
    // Writes a tag section ending with FS: every non-empty value of rawParamId (taken without the
    // store's EMV pairing) unchanged, then every tag of the list, each followed by FS; one FS when
    // nothing was written and separatorWhenEmpty. 0, -152 without a position, -151 when an item
    // does not fit, a raw value's refusal (zero or ETX byte), or the store's code. What was taken
    // stays consumed on failure.
    int AddTagsToMessageBuffer(MessageContext* manager, MESSAGE_ID listId, PARAMETER_ID rawParamId,
                               bool separatorWhenEmpty, int* position);
    int AddTagsToMessageBuffer(MessageContext* manager, const EmvTagSection& section, int* position);
    // The two steps of a tag section, each leaving *position after what it wrote and `wrote` set
    // when it wrote an item: the section's raw items, then its tag list.
    int AddRawItems(MessageContext* manager, const EmvTagSection& section, RequestWriter& out, bool& wrote,
                    int* position);
    int AddTagList(MessageContext* manager, const EmvTagSection& section, RequestWriter& out, bool& wrote,
                   int* position);
    // One tag item (after an FS when `separatorBefore`) written into room the writer gives at its
    // position, by the section's room rule (what is written and the separator after it fit): as
    // AddTagToMessageBuffer, 0 when written.
    static int AddTagItem(CLogTrace& log, RequestWriter& out, bool emvFlag, unsigned tagId,
                          const unsigned char* data, int length, bool separatorBefore = false);
    // Reads the item at `position` of an answer of `length` characters into the tag list and, as its
    // raw text, as one more value of pairedParamId: the position after the item, or -2 (no item
    // there), -152 (not an item, or one that runs past the end), -200, or the store's code.
    int ReadTagFromMessageBuffef(MessageContext* manager, const char* text, int length, int position,
                                 MESSAGE_ID listId, PARAMETER_ID pairedParamId);
    // Reads items separated by FS from `position` to the end of the text (a trailing FS is
    // allowed); an item followed by anything else logs itemMissingFs with its position, -152.
    int ReadTagSection(MessageContext* manager, const char* text, int length, int position, int listId,
                       int pairedParamId, const char* itemMissingFs);
    // True as soon as one byte is not printable (0x20 to 0x7E); false for empty data.
    static bool isDataBinary(const unsigned char* data, int length);
    // Appends the parameter's value unchanged when it has one of 1 byte or more (an empty one stays
    // stored): 0, or -154 / -152 when it would not fit or holds a zero or ETX byte.
    int AddOptionalParameterToMessageBuffer(MessageContext* manager, PARAMETER_ID paramId, int* position);

    const char* DisplayName() const { return m_layout.request.displayName; }

  protected:
    MessageEMV(MessageRegistry* owner, const MessageCatalogueRow& row, const EmvLayout& layout);

    const EmvLayout& Layout() const { return m_layout; }
    // Stores the header fields that the text reaches, with the replacing write.
    int StoreHeader(MessageContext* manager, std::span<const AnswerField> header, const char* text,
                    int length);

  private:
    const EmvLayout& m_layout;
};
