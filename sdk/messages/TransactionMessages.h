// Transaction messages: the payment type and the allowed payment types (04, 09), the account (12),
// the amounts (13), the transaction type (14), the terminal's BIN lookup and its answer (19), the
// terminal's authorisation request and its answer (50, also recognised by the key "0"), and the
// terminal's PayPal pre-authorisation (52).
//
// Each class binds its catalogue row to its field tables (TransactionMessages.cpp); 50's
// authorisation text is read by its own Parse.
#pragma once

#include <string_view>

#include "messages/CMessage.h"

// 04: force flag, payment type, optional amount
class MessageSetPaymentType final : public CMessage {
  public:
    MessageSetPaymentType(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 09: the allowed payment types
class MessageSetAllowedPaymentType final : public CMessage {
  public:
    MessageSetAllowedPaymentType(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 12: account, and with an expiry date the rest
class MessageAccount final : public CMessage {
  public:
    MessageAccount(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 14: two characters; the answer is not parsed
class MessageSetTransactionType final : public CMessage {
  public:
    MessageSetTransactionType(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 19: the terminal asks, Process answers
class MessageBinLookup final : public CMessage {
  public:
    MessageBinLookup(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 52: only the terminal sends it
class MessagePayPalPreAuthorization final : public CMessage {
  public:
    MessagePayPalPreAuthorization(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 13: "13.", every stored amount (FS between them), and GS and the cashback when one is stored. An
// amount that cannot be sent is refused: the request fails and nothing goes out.
class MessageAmount final : public CMessage {
  public:
    MessageAmount(MessageRegistry* owner, const MessageCatalogueRow& row);
    // Whether a request waits for the terminal's answer (outside asynchronous mode): attribute 18
    // holds at most two characters and begins with "Y", "y" or "1".
    static bool DoesMessageHasResponse(MessageContext* manager);
};

// 50: the terminal's authorisation request (fixed head, swipe information, PIN block, trailing
// fields) and the point of sale's answer. The text carries card data: its DEBUG lines name each field
// and its length only.
class MessageAuthorization : public CMessage {
  public:
    MessageAuthorization(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;

  protected:
    void OutFieldToTheLog(const char* name, std::string_view value, MessageContext* manager);

  private:
    // Stores the value under paramId (none: -1) and writes it to the log under logName.
    int StoreField(MessageContext* manager, int paramId, const char* logName, std::string_view value);
    // The swipe information from `swipe` up to the FS that begins the PIN field; that FS in *pinFs.
    int ReadSwipe(MessageContext* manager, const AnswerReader& answer, int swipe, int sourceOffset, int* pinFs);
    // The PIN field from `pin` up to its FS, split by its length; that FS in *pinEnd.
    int ReadPinBlock(MessageContext* manager, const AnswerReader& answer, int pin, int* pinEnd);
    // Up to three trailing fields, each after an FS, the first after `fs`.
    int ReadTrailingFields(MessageContext* manager, const AnswerReader& answer, int fs);
};

// 50 under the key "0": recognised only, parsed and reported as 50.
class MessageAuthorization0 final : public MessageAuthorization {
  public:
    MessageAuthorization0(MessageRegistry* owner, const MessageCatalogueRow& row);
};
