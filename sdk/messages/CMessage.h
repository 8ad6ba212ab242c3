// Base of every terminal message class. One object per class lives in each MessageManager; it
// registers itself with its manager while it is built.
//
// What differs between messages is data: a MessageLayout names the request's fields (width, read
// limit, presence, separators, conditions) and the answer's fields (offsets, widths, separators,
// what a missing separator gives); every request starts with its catalogue row's requestBegins.
// The one request writer (RequestWriter, MessageLayout.h) writes every request from its rows and
// the one answer reader (AnswerReader.h) reads every answer from its rows, for every message. Most
// classes only bind their catalogue row and layout; a message whose rules the tables cannot say
// has a Process or a Parse of its own (its family header names them), which runs the writer's
// steps and the reader's bounded operations.
//
// Request fields are read from the store with its consuming read, so a value read into a request is
// gone afterwards. On the first failing field nothing is sent: one ERROR line names the field, the
// message's input parameters are cleared (ResetInputParameters; before the line or after it, as
// the request's family says, see message_layout::Family), and Process returns the code (the field
// errors are listed in MessageLayout.h).
//
// Answer fields are read at offsets from the answer's first character and never past its length.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "base/CLogTrace.h"
#include "messages/AnswerReader.h"
#include "messages/MessageContext.h"
#include "messages/MessageLayout.h"
#include "base/WireProtocol.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

class CMessage;

// ---- The catalogue row of a message object (its registration data) ----------------------------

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
    PerRequest,   // decided by each request (see CMessage::ExpectedMsgId)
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
    const char* className;      // e.g. "MessageUnitData"
    const char* answerKey;      // id text an answer is recognised by; null: never recognised
    const char* requestBegins;  // text the request starts with; null: no request
    bool inProcessArray;        // reached by ZEM_SDK_ProcessMessage
    MessageBase base;
    AwaitRule awaits;
    ParseRule parse;
    // For a PerRequest rule that an attribute decides (13: ATTR_AMOUNT_HAS_RESPONSE, 70:
    // ATTR_UPDATE_FORM_ELEMENT_HAS_RESPONSE); -1 when the request itself decides.
    int answerAttribute;
    // Builds the row's object for its registry.
    std::unique_ptr<CMessage> (*make)(MessageRegistry* owner, const MessageCatalogueRow& row);
    // The message's texts carry card or key data (card numbers, tracks, PIN blocks, keys, key serial
    // numbers, CVVs, MACs, cryptograms): none of their text may reach a log line, and the copy of
    // the last request that the store keeps is masked.
    bool carriesCardData;
};


class CMessage : public RequestOwner {
  public:
    static constexpr char FS = Wire::FS;  // field separator of requests and answers

    // ---- Field tables (MessageLayout.h) -------------------------------------------------------

    using ParameterRange = message_layout::ParameterRange;
    using RequestField = message_layout::RequestField;
    using RequestLayout = message_layout::RequestLayout;
    using AnswerOp = message_layout::AnswerOp;
    using FieldEnd = message_layout::FieldEnd;
    using AnswerField = message_layout::AnswerField;
    using AnswerLayout = message_layout::AnswerLayout;
    using MessageLayout = message_layout::MessageLayout;

    // ---- The message object -------------------------------------------------------------------

    // Registers the object with `owner` (null: not registered): under idText (the answer key;
    // null: never recognised from a packet) and, with inProcessArray, under msgId for
    // ProcessPOSRequestTakingLock. Such an object has no catalogue row and awaits no answer.
    CMessage(MessageRegistry* owner, int msgId, const char* idText, bool inProcessArray);
    // Registers the object under its catalogue row's id, answer key and process-array flag, with
    // the layout its Process, Parse and ResetInputParameters follow (null: the base ones).
    CMessage(MessageRegistry* owner, const MessageCatalogueRow& row, const MessageLayout* layout = nullptr);
    virtual ~CMessage() = default;
    CMessage(const CMessage&) = delete;
    CMessage& operator=(const CMessage&) = delete;

    // Builds the request text of the layout in the manager's request buffer and sends it.
    // Without a request layout: -3 (RESULT_ERROR_UNSUPPORTED), nothing sent.
    virtual int Process(MessageContext* manager);
    // Copies the fields of an answer into parameters. `text` is the whole answer from its id text
    // on, already cut at the first ETB byte and zero-terminated; `length` is its length up to
    // there. Without an answer layout: -3, which is reported to the application as the raw answer
    // (141).
    virtual int Parse(MessageContext* manager, char* text, int length);
    // Clears the parameters the request is built from (the layout's input range).
    void ResetInputParameters(MessageContext* manager) override;

    int GetMsgId() const { return msgId; }
    const MessageCatalogueRow* GetCatalogueRow() const { return m_row; }

    // expectedMsgId for ExecuteSendSession of a request of this object, by its row's rule:
    //   No, NoRequest, Broadcast: EXPECT_ACK_ONLY;
    //   UnlessAsync: the row's id, or EXPECT_ACK_ONLY in asynchronous mode;
    //   Always: the row's id;
    //   PerRequest: the row's id when not in asynchronous mode and the request asks for its answer
    //   (`requestAsksForAnswer`, and, when the row names an answer attribute, that attribute is on).
    // EXPECT_ACK_ONLY for an object without a row.
    int ExpectedMsgId(MessageContext* manager, bool requestAsksForAnswer = true) const;
    // True when the attribute holds at most 2 characters and the first is 'Y', 'y' or '1'.
    static bool AttributeAsksForAnswer(MessageContext* manager, int attributeId);

  protected:
    // Clears every parameter from first to last inclusive (none when first > last). Always 0.
    int ResetParametersInRange(MessageContext* manager, int first, int last);

    // The one front end of a request: writes the catalogue row's lead text and the rows of
    // `request` by the rules of the family the layout names (the tag section of an EMV request
    // written by `tags`), then sends it as SendRequest does. On the first failing row nothing is
    // sent and its code is returned. What Process does with the object's layout.
    int ProcessRequest(MessageContext* manager, const RequestLayout& request,
                       const RequestWriter::TagWriter& tags = {});
    // Reads `text` by `answer` (what Parse does with the object's layout).
    int ParseAnswer(MessageContext* manager, const AnswerLayout& answer, const char* text, int length);
    // Called once a recorded field's value has been read and checked, with that value.
    void OnRequestValue(MessageContext* manager, int paramId, std::string_view value) override {}

    const int msgId;

    // ---- For a Process or a Parse of its own --------------------------------------------------
    // Messages whose rules the field tables cannot say write their requests with the one writer
    // (RequestWriter, MessageLayout.h) and read their answers with these bounded operations.

    // Finishes a built request: ResetInputParameters, the layout's response range, its TRACE line
    // ("Send " and the display name when it has none) and the send session, waiting as the
    // catalogue says (`asks`: the request asks for its answer).
    int SendRequest(MessageContext* manager, const RequestLayout& request, bool asks = true);
    // The text every request of the message starts with: its catalogue row's requestBegins ("" for
    // an object without a row or a row without a request).
    const char* RequestLead() const;

    // The message's texts carry card or key data (its catalogue row says so): none of their
    // characters may reach a log line.
    bool CarriesCardData() const;
    // A character of the message's text as its own log lines may show it: '*' when the message
    // carries card data.
    char Shown(char c) const override { return CarriesCardData() ? '*' : c; }

    // Bounded reading of an answer and its rows (AnswerReader.h).
    using AnswerReader = ::AnswerReader;
    // Store `value` as the parameter's value (SetValue, replacing it) or as one more of its values
    // (AddValue): the store's result.
    static int SetValue(MessageContext* manager, int id, std::string_view value);
    static int AddValue(MessageContext* manager, int id, std::string_view value);

  private:
    friend class RequestBuilder;  // sends what it built with SendRequest

    const MessageCatalogueRow* const m_row = nullptr;
    const MessageLayout* const m_layout = nullptr;
};
