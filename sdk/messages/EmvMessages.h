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

// 33.00 (112)
class MessageEmvTransactionInitiation final : public MessageEMV {
  public:
    MessageEmvTransactionInitiation(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 33.02 (114), from the terminal
class MessageEmvTransactionPrepResponce final : public MessageEMV {
  public:
    MessageEmvTransactionPrepResponce(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 33.03 (115), from the terminal
class MessageEmvAuthorizationRequest final : public MessageEMV {
  public:
    MessageEmvAuthorizationRequest(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 33.04 (116)
class MessageEmvAuthorizationResponse final : public MessageEMV {
  public:
    MessageEmvAuthorizationResponse(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 33.05 (117), from the terminal
class MessageEmvAuthorizationConfirmation final : public MessageEMV {
  public:
    MessageEmvAuthorizationConfirmation(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 33.07 (119)
class MessageEmvTerminalCapabilitiesRequest final : public MessageEMV {
  public:
    MessageEmvTerminalCapabilitiesRequest(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 33.08 (120)
class MessageEmvSetVariables final : public MessageEMV {
  public:
    MessageEmvSetVariables(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 33.09 (121)
class MessageEmvSetData final : public MessageEMV {
  public:
    MessageEmvSetData(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 33.10 (122)
class MessageEmvGetData final : public MessageEMV {
  public:
    MessageEmvGetData(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 33.11 (123), from the terminal
class MessageEmvExtAidSelectNotification final : public MessageEMV {
  public:
    MessageEmvExtAidSelectNotification(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 33.12 (124)
class MessageEmvExtAidSelect final : public MessageEMV {
  public:
    MessageEmvExtAidSelect(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 77
class MessageSlingShot final : public MessageEMV {
  public:
    MessageSlingShot(MessageRegistry* owner, const MessageCatalogueRow& row);
};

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
