// Variable and configuration messages: set and read a terminal variable (28, 29), write and read
// configuration records (60, 61).
//
// Each class binds its catalogue row to its field tables (VariableMessages.cpp); what the tables
// cannot say is written out with the base's bounded request and answer operations:
// - 28 and 29 write a numeric variable id padded to six digits and a named one unchanged;
// - 60 sends its records in as many texts as they need, each below the request buffer's size;
// - 61 reads records of two forms, and also serves the message layer's own configuration read.
#pragma once

#include <string>
#include <string_view>

#include "messages/CMessage.h"
#include "ZEM_SDK_Results.h"

// 28: "28." response type ("1": await the answer, "9": the ACK only), "0", the variable id (a named
// id followed by FS) and the data.
class MessageSetVariable final : public CMessage {
  public:
    MessageSetVariable(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
};

// 29: "29.00" and the variable id; the answer carries the id and, with status "2", the data.
class MessageGetVariable final : public CMessage {
  public:
    MessageGetVariable(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
    int Parse(MessageContext* manager, char* text, int length) override;
};

// 60: records in name form (name GS data) or number form (group GS index GS data), FS between
// them. Records that do not fit one text go out in the next ones, each waiting for its answer
// (unless asynchronous); the request parameters are cleared after the last text or at the first
// failure.
class MessageConfigurationWrite final : public CMessage {
  public:
    MessageConfigurationWrite(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;

  private:
    // Appends one record: key GS [index GS] data FS (the index only in number form).
    int AddRecord(RequestWriter& request, int keyId, std::string_view key, std::string_view index,
                  bool nameForm, std::string_view data);
    // Sends the text built so far up to `position`, without its last FS.
    int SendRecords(MessageContext* manager, RequestWriter& request);
};

// 61: records in name form (name FS) or number form (group GS index FS); the answer's records are
// added to the answer parameters one value per record.
class MessageConfigurationRead final : public CMessage {
  public:
    MessageConfigurationRead(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
    int Parse(MessageContext* manager, char* text, int length) override;

    // What the message layer's own configuration read found.
    struct InternalReading {
        int result = RESULT_ERROR;  // of the request
        std::string status;         // the answer's status, when it has at most two characters
        char dataBegins = '\0';     // the first character of the first data value; '\0': none, or empty
    };
    // Reads one configuration record for the message layer itself (the card-source check of the
    // card-read answers), through ProcessPOSRequestTakingLock like any request, so from a thread
    // that does not hold the process lock (on one that does it answers -4 and sends nothing). The
    // request is built from `group` and `index`, not from the 61 parameters an application may have staged,
    // which stay as they are, and it waits for its answer in either mode. Its answer is read into
    // the reading, never into the 61 answer parameters (what the application's own reads left there
    // stays), and RAW_PINPAD_RESPONSE_DATA is put back as it was: nothing of the exchange stays behind.
    InternalReading ReadForMessageLayer(MessageContext* manager, std::string_view group,
                                        std::string_view index);
};
