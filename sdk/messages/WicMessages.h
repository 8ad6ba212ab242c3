// WIC benefit card messages (125 to 136): activation, the card number, reading, debiting and
// restoring the benefit balance, blocking the card, ending a transaction (plain and extended),
// authenticating the card holder, deactivation, the card's removal and cancelling a debit.
//
// WIC texts have no point after their id: a request begins with "_" and an even number ("_00",
// "_10" ... "_90", "_56", "_99") and its fixed-width fields follow at once; the answer comes under
// the next number ("_01" ... "_91", "_57"; "_99" answers itself) with its fields from offset 3.
// Every request field is mandatory and read with the message's read limit. A count field (the
// number of authorities, of items) is followed by that many values of its list, oldest first; the
// answers' counts (authorities, PAN length, items) must fit the answer, else the parse fails with
// -150. The texts carry card data: none of them reaches a log line.
//
// Each class binds its catalogue row to its field tables (WicMessages.cpp); the counted answers of
// "_01", "_11" and "_21" are read by their classes.
#pragma once

#include "messages/CMessage.h"

// 128 "_30": agency, type, block, totals, items
class MessageWicDebitBalance final : public CMessage {
  public:
    MessageWicDebitBalance(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 129 "_40": agency, date, time, reason
class MessageWicBlockCard final : public CMessage {
  public:
    MessageWicBlockCard(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 130 "_50": agency, end date and time, completion
class MessageWicEndTransaction final : public CMessage {
  public:
    MessageWicEndTransaction(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 131 "_56": the same
class MessageWicExtendedEndTransaction final : public CMessage {
  public:
    MessageWicExtendedEndTransaction(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 132 "_60": agency, PIN attempts allowed
class MessageWicAuthenticateUser final : public CMessage {
  public:
    MessageWicAuthenticateUser(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 133 "_70"
class MessageWicDeactivate final : public CMessage {
  public:
    MessageWicDeactivate(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 134 "_80"; its answer stores nothing
class MessageWicRemoveCardRequest final : public CMessage {
  public:
    MessageWicRemoveCardRequest(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 135 "_90"
class MessageWicRestoreBalance final : public CMessage {
  public:
    MessageWicRestoreBalance(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 136 "_99"
class MessageWicZEMCancelDebitTransaction final : public CMessage {
  public:
    MessageWicZEMCancelDebitTransaction(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 125 "_00": date, time, "999", mode and the state agencies; the answer's agencies and DLL version.
class MessageWicActivation final : public CMessage {
  public:
    MessageWicActivation(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;
};

// 126 "_10": date, time and mode; the answer's agency, PAN and issuing entity.
class MessageWicGetPanCardNumber final : public CMessage {
  public:
    MessageWicGetPanCardNumber(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;
};

// 127 "_20": agency, date and time; the answer's balance: dates (with times when the answer's length
// says so), issuing entity and the items.
class MessageWicReadBalance final : public CMessage {
  public:
    MessageWicReadBalance(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;
};
