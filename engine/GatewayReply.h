// GatewayReply: the gateway's reply as the engine reads it.
//
// Three kinds of markup are read, each its own way:
// - The page's request is flat tag text (TagText.h). A tag's value is the text between its first
//   "<TAG>" and its first "</TAG>", as the page wrote it: "AT&T" stays a value. A placement check
//   (isMisplacedElement) refuses a tag given twice, or written where an XML reader of the request
//   would see it otherwise. That check is a list of rules, not an XML reader.
// - The gateway's reply is read here by libxml2, as one XML document. That is how a browser's
//   DOMParser reads the reply the page gets.
// - The receiver's removeElements (receiver/requests/VarnelRequest.h) scans the request flat too.
//   It removes the page's elements of the names the receiver injects until none is left, before
//   the saved values are appended. It finds them in any letter case, with blanks or attributes,
//   closed, self-closing, unclosed or stray. It reads no value.
//
// libxml2 reads a reply with network access, entity substitution and DTD loading off, and without
// recovery. It reads the reply as UTF-8 whatever its declaration says. The page gets the reply as a
// string, so a declared encoding changes nothing there either. A reply is one document only when
// all of these hold:
// - libxml2 reports no error at all. A namespace error, such as an undeclared prefix, counts: a
//   DOMParser refuses that document.
// - It holds no document type with an internal subset. Entity and element declarations can make
//   or hide elements.
// - It holds no document type a browser reads no document of: a system identifier holding "&",
//   ";", "<" or ">", or an XHTML or MathML document type in a document declared standalone.
// - It holds no zero byte: libxml2 stops reading there, a browser refuses it. When it is declared
//   1.1, it holds none of the characters XML 1.1 restricts: libxml2 reads 1.1 by the rules of 1.0.
// - It is at most kMaxReplyBytes long, with at most kMaxReplyAttributes "=" in one start tag
//   outside its quoted values and at most kMaxReplyNamespaces namespace declarations in scope at
//   one element. These bound libxml2's time on one reply.
// - No element has the local name "parsererror". A browser's DOMParser marks a document it
//   refuses with that element, and a page looks for it.
// A flow finds each element it acts on by its local name ("<g:RESULT>" is RESULT), anywhere in the
// document. The element's text is libxml2's: references decoded, CDATA included, the text of child
// elements joined in.
#pragma once

#include <array>
#include <string>

// What a request's flow acts on in the gateway's reply; a reply in which one of those elements is
// ambiguous is no reply.
enum class ReplyUse {
    PassedOn,     // nothing, and the reply is not read (the page's void, reversals, the EMV update)
    Document,     // nothing, but the page reads the reply: it must be one document (gateway-only kinds)
    Result,       // RESULT: approval and the text shown on the terminal (swiped, keyed, quick-chip sales)
    ConsumerFee,  // RESULT, RESTEXT (a refusal's text) and CARDTRANSACTIONAMOUNT (the card amount)
    ChipAnswer,   // RESULT, EMVRES (told to the chip) and VNUNIQUEID (named by the EMV update)
};

// The most "=" one start tag of a reply may hold outside its quoted values. Each attribute is
// written with one "=" there, so this bounds the attributes of every tag: libxml2 takes time that
// grows with the square of one tag's attributes (a root with 100,000 of them in 1 MiB held the
// parse for minutes), and a reply's tags have a few. An "=" in a text or a value (a receipt's
// rules, URL-encoded or base64 data) is no attribute's and counts nothing.
inline constexpr size_t kMaxReplyAttributes = 256;
// The most namespace declarations a reply may hold in scope at one element: each "xmlns" in its
// start tag and in those of the elements around it. libxml2 looks a prefix up among every
// declaration in scope, so its time grows with their number times the prefixed names (40,000
// declarations nested in 1 MiB held it for half a minute); a reply declares a few. Declarations
// on elements side by side (each row of a listing declaring its own) are never in scope together.
inline constexpr size_t kMaxReplyNamespaces = 64;

class GatewayReply {
  public:
    // The elements the flows read.
    enum class Element { Result, EmvResult, SaleId, CardAmount, Text };

    // How the body was read.
    enum class Reading {
        None,            // no reply (an empty body)
        Unread,          // handed on as it stands (ReplyUse::PassedOn)
        Document,        // one well-formed document
        TooLarge,        // longer than kMaxReplyBytes: not read
        TooManyAttributes,  // over kMaxReplyAttributes or kMaxReplyNamespaces: not read
        InternalSubset,  // a document type with an internal subset
        BrowserRefused,  // a document type a browser reads no document of (GatewayReply.cpp)
        NotWellFormed,   // libxml2 reported an error
        ErrorElement,    // an element named parsererror, which a page takes for its browser's refusal
    };

    // No reply.
    GatewayReply() = default;
    GatewayReply(const GatewayReply&) = default;
    GatewayReply(GatewayReply&&) noexcept = default;
    GatewayReply& operator=(const GatewayReply&) = default;
    GatewayReply& operator=(GatewayReply&&) noexcept = default;
    // Overwrites the texts it holds, as the transaction record does: a refused reply never leaves.
    ~GatewayReply();
    // The body read by libxml2; an empty body is no reply.
    static GatewayReply read(std::string body);
    // The body handed on unread; an empty body is no reply.
    static GatewayReply unread(std::string body);

    // The reply text as the gateway sent it, byte for byte (empty for no reply).
    const std::string& body() const { return body_; }
    bool empty() const { return body_.empty(); }
    Reading reading() const { return reading_; }

    // The element's text when the document holds it once, also in a document refused for a
    // parsererror element; else the empty text.
    const std::string& value(Element element) const;
    // How many times the document holds the element (none when libxml2 read no document).
    int count(Element element) const;
    // True when the document holds the element more than once.
    bool repeated(Element element) const { return count(element) > 1; }
    // The element's name in the reply.
    static const char* nameOf(Element element);

    std::string result() const { return value(Element::Result); }
    std::string emvResult() const { return value(Element::EmvResult); }
    std::string cardAmount() const { return value(Element::CardAmount); }
    // RESTEXT.
    std::string text() const { return value(Element::Text); }
    // The sale's unique id (VNUNIQUEID). libxml2 lets no text hold a character the requests that
    // name the sale could not carry (a control byte, U+FFFE), so the id goes back as it was read.
    std::string saleId() const { return value(Element::SaleId); }

    // Why a flow that acts on the reply as `use` says must take it as no reply (the log line's
    // words: "is not one well-formed XML document", "has an ambiguous RESULT"), or the empty text
    // when it may act on it. An element is ambiguous when the document holds it more than once;
    // RESULT also when it is "APPROVAL" spelled another way ("approval", " APPROVAL ":
    // isSpelledOtherwise of StringQX.h). A reply that is not one document is refused by every use
    // but PassedOn; no reply and an unread one by none.
    std::string refusal(ReplyUse use) const;

  private:
    static constexpr size_t kElements = 5;
    struct Found {
        int count = 0;
        std::string text;  // of the first
    };

    std::string body_;
    Reading reading_ = Reading::None;
    std::array<Found, kElements> found_{};
};
