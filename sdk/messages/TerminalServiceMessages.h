// Device discovery (58, "Discover Devices") and the answer to a locked terminal's challenge (93,
// "Chalenge Replay"). The services behind them (the discovery listener, the challenge handling
// inside a running exchange) belong to the manager (MessageManagerServices.cpp).
//
// 58: P58_REQ_ACTION, exactly 1 character: "0" starts the listener and broadcasts, "2" stops the
//     listener and sends nothing, any other character only broadcasts. The broadcast is always
//     "58.0" (the action is not sent). Each answer "58." serial FS MAC FS IP adds one value to each
//     of P58_RES_SERIAL_NUMBER, P58_RES_MAC_ADDRESS and P58_RES_IP_ADDRESS.
// 93: the challenge "93." type (1) options (3) data (the rest, maybe empty) fills P93_REQ_TYPE,
//     P93_REQ_OPTIONS and P93_REQ_DATA; the answer is "93.R", P93_RES_OPTIONS and the SHA-1 of
//     the terminal authentication constant (TerminalAuthConstant.h) followed by P93_RES_DATA, as
//     40 upper-case hexadecimal digits. Without a configured constant the answer is not sent and
//     the result is -153 (the terminal stays locked).
#pragma once

#include "messages/CMessage.h"

class MessageDiscoverDevice final : public CMessage {
  public:
    MessageDiscoverDevice(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
    int Parse(MessageContext* manager, char* text, int length) override;
};

class MessageChalenge final : public CMessage {
  public:
    MessageChalenge(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
    int Parse(MessageContext* manager, char* text, int length) override;
};
