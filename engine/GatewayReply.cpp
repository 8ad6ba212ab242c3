#include "engine/GatewayReply.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "engine/HttpsClient.h"
#include "engine/StringQX.h"

namespace {

using ReplyElement = GatewayReply::Element;

// In the order of GatewayReply::Element.
constexpr const char* kNames[] = {"RESULT", "EMVRES", "VNUNIQUEID", "CARDTRANSACTIONAMOUNT", "RESTEXT"};

// The elements each use acts on, the one it decides by first.
constexpr ReplyElement kResultOnly[] = {ReplyElement::Result};
constexpr ReplyElement kFee[] = {ReplyElement::Result, ReplyElement::Text, ReplyElement::CardAmount};
constexpr ReplyElement kChip[] = {ReplyElement::Result, ReplyElement::EmvResult, ReplyElement::SaleId};

std::span<const ReplyElement> actedOn(ReplyUse use) {
    switch (use) {
        case ReplyUse::PassedOn:
        case ReplyUse::Document:
            break;
        case ReplyUse::Result:
            return kResultOnly;
        case ReplyUse::ConsumerFee:
            return kFee;
        case ReplyUse::ChipAnswer:
            return kChip;
    }
    return {};
}

// No network, no entity substitution, no DTD loaded or validated, no recovery; the declared
// encoding ignored (the body is read as UTF-8). libxml2's own messages are kept off standard
// error: its errors reach onError.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// What one parse met, reached from the parser context's _private.
struct ParseState {
    bool error = false;
    bool internalSubset = false;
    bool browserRefused = false;
};

ParseState& stateOf(void* context) {
    return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// Every error libxml2 reports, a namespace error among them, makes the body no document; a
// warning (a relative namespace URI, version 1.1) does not.
void onError(void* context, xmlErrorPtr error) {
    if (error != nullptr && error->level >= XML_ERR_ERROR) stateOf(context).error = true;
}

// The public identifiers of the XHTML and MathML document types a browser reads with the entities
// of HTML.
constexpr const char* kXhtmlPublicIds[] = {
    "-//W3C//DTD XHTML 1.0 Transitional//EN", "-//W3C//DTD XHTML 1.1//EN",
    "-//W3C//DTD XHTML 1.0 Strict//EN",       "-//W3C//DTD XHTML 1.0 Frameset//EN",
    "-//W3C//DTD XHTML Basic 1.0//EN",        "-//W3C//DTD XHTML 1.1 plus MathML 2.0//EN",
    "-//W3C//DTD XHTML 1.1 plus MathML 2.0 plus SVG 1.1//EN",
    "-//W3C//DTD MathML 2.0//EN",             "-//WAPFORUM//DTD XHTML Mobile 1.0//EN",
    "-//WAPFORUM//DTD XHTML Mobile 1.1//EN",  "-//WAPFORUM//DTD XHTML Mobile 1.2//EN",
};

// True for a document type a browser reads no document of: XML lets a system identifier hold any
// character but its quote, and a browser refuses one holding "&", ";", "<" or ">"; a document
// declared standalone that names an XHTML or MathML document type never comes back from a
// browser's DOMParser.
bool isRefusedByBrowsers(const xmlParserCtxt& parser, const xmlChar* externalId, const xmlChar* systemId) {
    if (systemId != nullptr && std::strpbrk(reinterpret_cast<const char*>(systemId), "&;<>") != nullptr)
        return true;
    if (parser.standalone != 1 || externalId == nullptr) return false;
    for (const char* id : kXhtmlPublicIds)
        if (xmlStrEqual(externalId, BAD_CAST id)) return true;
    return false;
}

// libxml2 calls this at a document type, after its name and identifiers and the blanks after
// them: a "[" there opens an internal subset, which is refused before any of it is read.
void onDocumentType(void* context, const xmlChar* name, const xmlChar* externalId, const xmlChar* systemId) {
    const auto* parser = static_cast<xmlParserCtxtPtr>(context);
    if (parser->input != nullptr && parser->input->cur != nullptr && *parser->input->cur == '[') {
        stateOf(context).internalSubset = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        return;
    }
    if (isRefusedByBrowsers(*parser, externalId, systemId)) {
        stateOf(context).browserRefused = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        return;
    }
    xmlSAX2InternalSubset(context, name, externalId, systemId);
}

struct ContextDeleter {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct TextDeleter {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

// The place of the name among kNames; std::size(kNames) for a name the flows do not read.
size_t placeOf(const xmlChar* name) {
    size_t place = 0;
    while (place < std::size(kNames) && !xmlStrEqual(name, BAD_CAST kNames[place])) ++place;
    return place;
}

// True when the body holds a character XML 1.1 lets no document hold literally (U+007F to U+0084,
// U+0086 to U+009F). libxml2 reads a document declared 1.1 by the rules of 1.0, which allow them; a
// browser refuses it.
bool holdsRestrictedCharacter(std::string_view body) {
    for (size_t at = 0; at < body.size(); ++at) {
        const auto byte = static_cast<unsigned char>(body[at]);
        if (byte == 0x7F) return true;
        if (byte != 0xC2 || at + 1 == body.size()) continue;
        const auto next = static_cast<unsigned char>(body[at + 1]);
        if (next >= 0x80 && next <= 0x9F && next != 0x85) return true;
    }
    return false;
}

// True when some start tag holds more than kMaxReplyAttributes "=" outside its quoted values, or
// more than kMaxReplyNamespaces "xmlns" outside them over itself and the start tags still open.
// This runs before libxml2 reads the body: after an error libxml2 reads on and calls nothing back.
// So it counts at least what libxml2 may meet, whatever the body holds:
// - every "<" but "</", "<!" and "<?" starts a tag, in a comment too (libxml2 leaves one at a bad
//   character); the tag ends at the next ">" outside quotes or at the next "<" (no value holds
//   one), and stays open unless it ends in "/>";
// - an end tag closes the last tag open, but not before the end of each "<!--", "<![CDATA[" and
//   "<?" before it: up to there it may be text.
bool mayHoldTooManyAttributes(std::string_view body) {
    std::vector<size_t> open;  // the "xmlns" of each start tag still open
    size_t inScope = 0;
    size_t textUntil = 0;  // where the last comment, CDATA section or instruction may end
    // After the end of each kind found last: one that starts before it ends there too, so the body
    // is searched through once for each kind.
    constexpr std::string_view kEnds[] = {"-->", "]]>", "?>"};
    size_t endAt[std::size(kEnds)] = {};
    const auto textTo = [&](size_t kind, size_t from) {
        if (endAt[kind] < from + kEnds[kind].size()) {
            const size_t at = body.find(kEnds[kind], from);
            endAt[kind] = at == std::string_view::npos ? body.size() : at + kEnds[kind].size();
        }
        textUntil = std::max(textUntil, endAt[kind]);
    };
    for (size_t at = body.find('<'); at != std::string_view::npos; at = body.find('<', at + 1)) {
        const std::string_view rest = body.substr(at);
        if (rest.starts_with("</")) {
            if (at >= textUntil && !open.empty()) {
                inScope -= open.back();
                open.pop_back();
            }
            continue;
        }
        if (rest.starts_with("<!--")) textTo(0, at + 4);
        if (rest.starts_with("<![CDATA[")) textTo(1, at + 9);
        if (rest.starts_with("<?")) textTo(2, at + 2);
        if (rest.starts_with("<!") || rest.starts_with("<?")) continue;
        char quote = 0;
        size_t equals = 0;
        size_t declared = 0;
        bool closed = false;
        size_t end = at + 1;
        for (; end < body.size() && body[end] != '<'; ++end) {
            const char c = body[end];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                closed = body[end - 1] == '/';
                break;
            } else if (c == '=' && ++equals > kMaxReplyAttributes) {
                return true;
            } else if (c == 's' && end >= at + 5 && body.substr(end - 4, 5) == "xmlns") {
                ++declared;
            }
        }
        if (inScope + declared > kMaxReplyNamespaces) return true;
        if (!closed) {
            open.push_back(declared);
            inScope += declared;
        }
        at = end - 1;
    }
    return false;
}

// True when some "<!--" is followed by a "--" that ends no comment ("-->"). Such a reply is no
// document, and libxml2 copies all of the comment read so far into its error at each "--": time
// that grows with the square of one comment's length (128 KiB of "--x" held it for two seconds).
// A "<!--" holds "--" itself, so none is passed over.
bool holdsHyphensInComment(std::string_view body) {
    for (size_t at = body.find("<!--"); at != std::string_view::npos; at = body.find("<!--", at)) {
        const size_t hyphens = body.find("--", at + 4);
        if (hyphens == std::string_view::npos) return false;
        if (body.substr(hyphens, 3) != "-->") return true;
        at = hyphens + 3;
    }
    return false;
}

// The node after `node` in document order inside the root element, or null after the last.
const xmlNode* nextNode(const xmlNode* node, const xmlNode* root) {
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) return node->children;
    for (; node != root; node = node->parent)
        if (node->next != nullptr) return node->next;
    return nullptr;
}

}  // namespace

GatewayReply::~GatewayReply() {
    wipe(body_);
    for (Found& found : found_) wipe(found.text);
}

GatewayReply GatewayReply::unread(std::string body) {
    GatewayReply reply;
    if (body.empty()) return reply;
    reply.body_ = std::move(body);
    reply.reading_ = Reading::Unread;
    return reply;
}

GatewayReply GatewayReply::read(std::string body) {
    static_assert(std::size(kNames) == kElements);
    GatewayReply reply;
    if (body.empty()) return reply;
    reply.body_ = std::move(body);
    // The same bound as the transport's (HttpsClient.h): a reply the flows act on is a few hundred
    // bytes, and the bound keeps the document libxml2 builds small.
    if (reply.body_.size() > kMaxReplyBytes) {
        reply.reading_ = Reading::TooLarge;
        return reply;
    }
    if (mayHoldTooManyAttributes(reply.body_)) {
        reply.reading_ = Reading::TooManyAttributes;
        return reply;
    }
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });

    reply.reading_ = Reading::NotWellFormed;
    // libxml2 takes a zero byte for the end of its input and reads no further ("...</PAYMENTRESPONSE>"
    // then a zero byte and anything reads as one document); U+0000 stands in no XML document.
    if (reply.body_.find('\0') != std::string::npos) return reply;
    if (holdsHyphensInComment(reply.body_)) return reply;
    std::unique_ptr<xmlParserCtxt, ContextDeleter> parser(xmlNewParserCtxt());
    if (!parser) return reply;
    ParseState state;
    parser->_private = &state;
    parser->sax->serror = onError;
    parser->sax->internalSubset = onDocumentType;
    std::unique_ptr<xmlDoc, DocumentDeleter> document(xmlCtxtReadMemory(
        parser.get(), reply.body_.data(), static_cast<int>(reply.body_.size()), nullptr, "UTF-8", kParseOptions));
    if (state.internalSubset) {
        reply.reading_ = Reading::InternalSubset;
        return reply;
    }
    if (state.browserRefused) {
        reply.reading_ = Reading::BrowserRefused;
        return reply;
    }
    if (!document || state.error || !parser->wellFormed || !parser->nsWellFormed) return reply;
    if (xmlStrEqual(document->version, BAD_CAST "1.1") && holdsRestrictedCharacter(reply.body_)) return reply;

    const xmlNode* root = xmlDocGetRootElement(document.get());
    bool errorElement = false;
    for (const xmlNode* node = root; node != nullptr; node = nextNode(node, root)) {
        if (node->type != XML_ELEMENT_NODE) continue;
        errorElement = errorElement || xmlStrEqual(node->name, BAD_CAST "parsererror");
        const size_t place = placeOf(node->name);
        if (place == kElements) continue;
        Found& found = reply.found_[place];
        if (++found.count > 1) continue;
        const std::unique_ptr<xmlChar, TextDeleter> text(xmlNodeGetContent(node));
        if (text) found.text = reinterpret_cast<const char*>(text.get());
    }
    // The elements are read all the same: the sale's id names it in the reversal.
    reply.reading_ = errorElement ? Reading::ErrorElement : Reading::Document;
    return reply;
}

const std::string& GatewayReply::value(Element element) const {
    static const std::string kNone;
    const Found& found = found_[static_cast<size_t>(element)];
    return found.count == 1 ? found.text : kNone;
}

int GatewayReply::count(Element element) const {
    return found_[static_cast<size_t>(element)].count;
}

const char* GatewayReply::nameOf(Element element) {
    return kNames[static_cast<size_t>(element)];
}

std::string GatewayReply::refusal(ReplyUse use) const {
    if (use == ReplyUse::PassedOn) return {};
    switch (reading_) {
        case Reading::None:
        case Reading::Unread:
            return {};
        case Reading::TooLarge:
            return "is larger than " + std::to_string(kMaxReplyBytes) + " bytes";
        case Reading::TooManyAttributes:
            return "may hold a tag with more than " + std::to_string(kMaxReplyAttributes) +
                   " attributes or more than " + std::to_string(kMaxReplyNamespaces) +
                   " namespace declarations";
        case Reading::InternalSubset:
            return "holds a document type with an internal subset";
        case Reading::BrowserRefused:
            return "holds a document type a browser refuses";
        case Reading::NotWellFormed:
            return "is not one well-formed XML document";
        case Reading::ErrorElement:
            return "holds a parsererror element";
        case Reading::Document:
            break;
    }
    for (const ReplyElement element : actedOn(use)) {
        const bool ambiguous =
            repeated(element) || (element == ReplyElement::Result && isSpelledOtherwise(result(), "APPROVAL"));
        if (ambiguous) return std::string("has an ambiguous ") + nameOf(element);
    }
    return {};
}
