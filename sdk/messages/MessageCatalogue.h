// The catalogue of terminal messages: one row per message object of a MessageManager, in the
// order the manager builds them. Recognition (answer key -> object) and dispatch (message id ->
// object, and whether the request waits for its answer) read this one table.
//
// A row whose class is not built yet (no maker) is still registered, by a stand-in object with the
// row's id, answer key and process-array flag: its answers are recognised and reach the message
// callback as the raw response (141), and processing its id answers RESULT_ERROR_UNSUPPORTED.
#pragma once

#include <span>
#include <string_view>

#include "CMessage.h"
#include "MessageManager.h"

// The class a message class derives from.
enum class MessageBase {
    CMessage,
    MessageAsyncStatus,
    MessageEMV,
    MessageAuthorization,
    MessageFileWrite,
    MessageFilePrint,
};

// How Process chooses what its send session waits for.
enum class AwaitRule {
    NoRequest,    // the message only arrives from the terminal
    No,           // the acknowledgement only; any answer comes through the callback
    UnlessAsync,  // its own answer, or the acknowledgement only in asynchronous mode
    Always,       // its own answer, also in asynchronous mode
    PerRequest,   // decided by each request (see MessageCatalogue::ExpectedMsgId)
    Broadcast,    // sent as a UDP broadcast, without a send session
};

// Whether an answer recognised by the row's key is parsed.
enum class ParseRule {
    NotRecognised,  // the row has no answer key
    Base,           // the base Parse: the callback receives the raw response (141)
    Own,            // the class parses it into parameters
};

struct MessageCatalogueRow {
    int id;                     // MESSAGE_ID
    const char* className;      // e.g. "MessageUnitData" (nested in MessageManager)
    const char* answerKey;      // id text an answer is recognised by; null: never recognised
    const char* requestBegins;  // text the request starts with; null: no request
    bool inProcessArray;        // reached by ZEM_SDK_ProcessMessage
    MessageBase base;
    AwaitRule awaits;
    ParseRule parse;
    // For a PerRequest rule that an attribute decides (13: ATTR_AMOUNT_HAS_RESPONSE, 70:
    // ATTR_UPDATE_FORM_ELEMENT_HAS_RESPONSE); -1 when the request itself decides.
    int answerAttribute;
    // Builds the class; null while the class is not built.
    MessageManager::MessageMaker make;
    // The message's texts carry card or key data (card numbers, tracks, PIN blocks, keys, key serial
    // numbers, CVVs, MACs, cryptograms): none of their text may reach a log line, and the copy of
    // the last request that the store keeps is masked.
    bool carriesCardData;
};

class MessageCatalogue {
  public:
    // Every row, in construction order (116 rows; id 50 has two).
    static std::span<const MessageCatalogueRow> Rows();
    // The row entered in the process array under msgId; null when there is none.
    static const MessageCatalogueRow* ForProcess(int msgId);
    // The row registered under an answer key; null when there is none.
    static const MessageCatalogueRow* ForKey(std::string_view key);

    // expectedMsgId for ExecuteSendSession of a request of `row`:
    //   No, NoRequest, Broadcast: EXPECT_ACK_ONLY;
    //   UnlessAsync: the row's id, or EXPECT_ACK_ONLY in asynchronous mode;
    //   Always: the row's id;
    //   PerRequest: the row's id when not in asynchronous mode and the request asks for its answer
    //   (`requestAsksForAnswer`, and, when the row names an answer attribute, that attribute is on).
    static int ExpectedMsgId(MessageManager* manager, const MessageCatalogueRow& row,
                             bool requestAsksForAnswer = true);
    // True when the attribute holds at most 2 characters and the first is 'Y', 'y' or '1'.
    static bool AttributeAsksForAnswer(MessageManager* manager, int attributeId);

    // When text[0, length) is the request or the answer of a row that carries card data: how many
    // of its leading characters name that row's message (its key); otherwise 0. A text counts as
    // such when its key by the recognition rules, or a shorter key it begins with ("23" of
    // "23.ab.c"), is the answer key or the request key of such a row. This is the check every layer
    // asks through CardDataText.h; the catalogue installs it.
    static int CardDataKeyLength(const char* text, int length);
};

// Stand-in for a row whose class is not built yet: recognised under the row's answer key with the
// base Parse (the raw response reaches the callback). Processing its id answers "Message %d is not
// implemented." and -152, as for an id without a message class, except for a message that only the
// terminal sends, which keeps the base Process (-3).
class MessageManager::UnbuiltMessage final : public MessageManager::CMessage {
  public:
    UnbuiltMessage(MessageManager* owner, const MessageCatalogueRow& row);
};
