// Barcode messages: 94 configures the terminal's barcode reader (type and action code, a symbology
// list) or has it generate a barcode image; 95 asks for the reader's data, which also arrives on its
// own as 95 texts of type "09", one more value of each answer parameter per text.
//
// 95's request is a table (BarcodeMessages.cpp); 94's request and both answers branch on their type
// and action codes and are written out with the base's bounded operations.
#pragma once

#include "messages/CMessage.h"

// 94: "94.", the type code, then the image's file name, type, width, height and data (type "05",
// FS between them), or the action code and, for types "30" and "31", the symbology list.
class MessageBarcodeSetData final : public CMessage {
  public:
    MessageBarcodeSetData(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
    int Parse(MessageContext* manager, char* text, int length) override;
};

// 95: "95." and the type code. The answer is read under the store's user lock.
class MessageBarcodeGetData final : public CMessage {
  public:
    MessageBarcodeGetData(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;
};
