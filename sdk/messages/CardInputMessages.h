// Card input messages: the contactless data and commands (16, 17, 36), the information card (18),
// signature, numeric, alphanumeric, PIN and CVV input (20, 21, 27, 31, 73), and the card reads
// (23, 41).
//
// Each class binds its catalogue row to its field tables (CardInputMessages.cpp); 16, 17 both ways
// and 23 with its card-source check are written out with the base's bounded operations.
#pragma once

#include "messages/CMessage.h"

// 18: two tracks; only the terminal sends it
class MessageInformationCard final : public CMessage {
  public:
    MessageInformationCard(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 20: prompt, form name, signature flag
class MessageSignature final : public CMessage {
  public:
    MessageSignature(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 21: numeric input
class MessageNumericInputRequest final : public CMessage {
  public:
    MessageNumericInputRequest(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 27: alphanumeric input
class MessageAlphaInput final : public CMessage {
  public:
    MessageAlphaInput(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 31: PIN entry
class MessagePIN_Entry final : public CMessage {
  public:
    MessagePIN_Entry(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 36: only the terminal sends it
class MessageNotificationExecutionClessCard final : public CMessage {
  public:
    MessageNotificationExecutionClessCard(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 41: card read with track status
class MessageCardRead final : public CMessage {
  public:
    MessageCardRead(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 73: CVV or CSC input
class MessageCvvCscInput final : public CMessage {
  public:
    MessageCvvCscInput(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 16: the terminal's contactless data; for type "5" a list of card entries.
class MessageSmartTapData final : public CMessage {
  public:
    MessageSmartTapData(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;
};

// 17: contactless card commands (type "5"), a value-added service command (type "6") or data (any
// other type), and the terminal's answer of the same shapes.
class MessageConfigurationSmartTap final : public CMessage {
  public:
    MessageConfigurationSmartTap(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
    int Parse(MessageContext* manager, char* text, int length) override;

  private:
    // An answer of type 6 that has FS at 5: the VAS command and result after it. `result` is what
    // the fields before them gave (nothing more is stored unless it is 0); *items: where the
    // items begin.
    static int ReadVasHead(MessageContext* manager, const AnswerReader& answer, int result, int* items);
    // One item of an answer of type 5: the contactless card fields it holds.
    static int AddClessCardItem(MessageContext* manager, std::string_view item);
};

// 23: the card read request and the terminal's answer: exit type, card source when the answer
// carries one, up to three tracks, state code and card type.
class MessageCardReader final : public CMessage {
  public:
    MessageCardReader(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;

    // How the terminal's configuration says whether a card-read answer carries the card source
    // (23 and 87 read it differently).
    struct CardSourceRule {
        bool statusOfAtMostTwo;  // 23: the status fits two bytes and begins with "2"; 87: it is "2"
        char dataMayNotBegin;    // 23: the data is not empty and does not begin with this
        char dataMustBegin;      // 87: the data begins with this
        bool namesRecord;        // 23 traces the group and index it reads
        bool presentBeforeEnd;   // 23 traces "present" before the END line, 87 after it
    };
    static constexpr CardSourceRule kCardReaderRule{true, '0', '\0', true, true};
    static constexpr CardSourceRule kE2EECardReadRule{false, '\0', '1', false, false};

    // Whether position 4 of a card-read answer of `length` characters holds the card source: by the
    // answer's shape, by the character there ("C" to "M"), or else by the terminal's configuration
    // (group 0013, index 0014), read with message 61 through the process lock. The configuration
    // read leaves the 61 parameters an application staged alone, waits for its answer whatever the
    // mode, and puts RAW_PINPAD_RESPONSE_DATA back as it was; on a thread that holds the process
    // lock (an answer taken inside a custom exchange), or when the read fails, the source counts as
    // not present. `carriesCardData`: the answer's character is not shown in the TRACE lines.
    static bool CardSourceInResponse(MessageContext* manager, const AnswerReader& answer,
                                     const CardSourceRule& rule, bool carriesCardData);
    bool IsSourceCardIDPresentInResponse(const char* text, int textLength, MessageContext* manager) const;
};
