// EMV messages: the chip-card exchange between the point of sale and the terminal (33.00 to
// 33.12) and SlingShot (77).
//
// The SDK starts a transaction (33.00), asks for its status (33.01), passes the host's decision
// (33.04), ends it (33.06), answers the terminal's capabilities request (33.07), sets variables and
// data (33.08, 33.09), reads data (33.10) and selects an application (33.12). The terminal sends
// the card data (33.02), the authorisation request with the chip's tags (33.03), the final decision
// (33.05) and the external application selection notification (33.11); every class reads the
// terminal's text of its own id.
//
// Each class is its catalogue row and an EmvLayout (EmvMessages.cpp); the codec and the shared
// request and answer shapes are MessageEMV's. 33.01 and 33.06 read their answers themselves.
#pragma once

#include "messages/MessageEMV.h"

#define ZEM_EMV_MESSAGE(Name)                                              \
    class Name final : public MessageEMV { \
      public:                                                              \
        Name(MessageRegistry* owner, const MessageCatalogueRow& row);       \
    }

ZEM_EMV_MESSAGE(MessageEmvTransactionInitiation);        // 33.00 (112)
ZEM_EMV_MESSAGE(MessageEmvTransactionPrepResponce);      // 33.02 (114), from the terminal
ZEM_EMV_MESSAGE(MessageEmvAuthorizationRequest);         // 33.03 (115), from the terminal
ZEM_EMV_MESSAGE(MessageEmvAuthorizationResponse);        // 33.04 (116)
ZEM_EMV_MESSAGE(MessageEmvAuthorizationConfirmation);    // 33.05 (117), from the terminal
ZEM_EMV_MESSAGE(MessageEmvTerminalCapabilitiesRequest);  // 33.07 (119)
ZEM_EMV_MESSAGE(MessageEmvSetVariables);                 // 33.08 (120)
ZEM_EMV_MESSAGE(MessageEmvSetData);                      // 33.09 (121)
ZEM_EMV_MESSAGE(MessageEmvGetData);                      // 33.10 (122)
ZEM_EMV_MESSAGE(MessageEmvExtAidSelectNotification);     // 33.11 (123), from the terminal
ZEM_EMV_MESSAGE(MessageEmvExtAidSelect);                 // 33.12 (124)
ZEM_EMV_MESSAGE(MessageSlingShot);                       // 77

#undef ZEM_EMV_MESSAGE

// 33.01 (113): status answers queue up. Every field is added as one more value under the store's
// user lock, so a reader holding ZEM_SDK_LockParam sees each answer whole.
class MessageEmvStatusRequest final : public MessageEMV {
  public:
    MessageEmvStatusRequest(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;
};

// 33.06 (118): the answer's status at offset 7 and its error number from offset 8 to FS or the end.
class MessageEmvTerminationRequest final : public MessageEMV {
  public:
    MessageEmvTerminationRequest(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;
};
