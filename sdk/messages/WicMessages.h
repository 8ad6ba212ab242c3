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

#define ZEM_WIC_MESSAGE(Name)                                            \
    class Name final : public CMessage { \
      public:                                                            \
        Name(MessageRegistry* owner, const MessageCatalogueRow& row);     \
    }

ZEM_WIC_MESSAGE(MessageWicDebitBalance);               // 128 "_30": agency, type, block, totals, items
ZEM_WIC_MESSAGE(MessageWicBlockCard);                  // 129 "_40": agency, date, time, reason
ZEM_WIC_MESSAGE(MessageWicEndTransaction);             // 130 "_50": agency, end date and time, completion
ZEM_WIC_MESSAGE(MessageWicExtendedEndTransaction);     // 131 "_56": the same
ZEM_WIC_MESSAGE(MessageWicAuthenticateUser);           // 132 "_60": agency, PIN attempts allowed
ZEM_WIC_MESSAGE(MessageWicDeactivate);                 // 133 "_70"
ZEM_WIC_MESSAGE(MessageWicRemoveCardRequest);          // 134 "_80"; its answer stores nothing
ZEM_WIC_MESSAGE(MessageWicRestoreBalance);             // 135 "_90"
ZEM_WIC_MESSAGE(MessageWicZEMCancelDebitTransaction);  // 136 "_99"

#undef ZEM_WIC_MESSAGE

#define ZEM_WIC_COUNTED_ANSWER_MESSAGE(Name)                                \
    class Name final : public CMessage {    \
      public:                                                               \
        Name(MessageRegistry* owner, const MessageCatalogueRow& row);        \
        int Parse(MessageContext* manager, char* text, int length) override; \
    }

// 125 "_00": date, time, "999", mode and the state agencies; the answer's agencies and DLL version.
ZEM_WIC_COUNTED_ANSWER_MESSAGE(MessageWicActivation);
// 126 "_10": date, time and mode; the answer's agency, PAN and issuing entity.
ZEM_WIC_COUNTED_ANSWER_MESSAGE(MessageWicGetPanCardNumber);
// 127 "_20": agency, date and time; the answer's balance: dates (with times when the answer's length
// says so), issuing entity and the items.
ZEM_WIC_COUNTED_ANSWER_MESSAGE(MessageWicReadBalance);

#undef ZEM_WIC_COUNTED_ANSWER_MESSAGE
