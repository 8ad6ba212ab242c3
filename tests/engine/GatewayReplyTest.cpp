#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/GatewayReply.h"
#include "engine/HttpsClient.h"

namespace {

using engine_test::xmlReading;
using Element = GatewayReply::Element;
using Reading = GatewayReply::Reading;

// A reply as a common XML writer spells it.
const std::string kWrittenReply =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<PAYMENTRESPONSE xmlns=\"urn:gateway\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
    "  <RESULT>APPROVAL</RESULT>\r\n"
    "  <RESTEXT>Fish &amp; Chips</RESTEXT>\r\n"
    "  <VNUNIQUEID>U-1</VNUNIQUEID>\r\n"
    "  <EMVRES>T8A:3030;</EMVRES>\r\n"
    "  <AUTHCODE/>\r\n"
    "</PAYMENTRESPONSE>\r\n";

// The elements in one root, as the gateway writes its reply.
std::string inRoot(const std::string& elements) {
    return "<PAYMENTRESPONSE>" + elements + "</PAYMENTRESPONSE>";
}

// How the engine reads the element: "!" when the reply is no document, "-" when it holds none,
// "*" when it holds it more than once, else its text.
std::string engineReading(const std::string& body, Element element) {
    const GatewayReply reply = GatewayReply::read(body);
    if (reply.reading() != Reading::Document) return "!";
    if (reply.count(element) == 0) return "-";
    return reply.repeated(element) ? "*" : reply.value(element);
}

// True when the engine's reading is libxml2's: the same text, none, more than one, or no document.
bool readAlike(const std::string& read, const std::string& engine) {
    if (engine == "*") return read.find('|') != std::string::npos;
    return engine == read;
}

struct ReplyRow {
    std::string reply;
    Element element;
    std::string read;    // what libxml2 reads, as a DOMParser does (xmlReading)
    std::string engine;  // what the engine reads (engineReading)
};

// The replies of ElementsAsLibxml2ReadsThem, each with libxml2's reading of one element beside the
// engine's.
const ReplyRow kReplyRows[] = {
    {inRoot("<RESULT>APPROVAL</RESULT>"), Element::Result, "APPROVAL", "APPROVAL"},
    {inRoot("<RESTEXT>no result</RESTEXT>"), Element::Result, "-", "-"},
    {"", Element::Result, "!", "!"},
    {"<RESULT></RESULT>", Element::Result, "", ""},
    {inRoot("<RESULTS>x</RESULTS><RESULT>DECLINE</RESULT><RESULTCODE>5</RESULTCODE>"), Element::Result, "DECLINE",
     "DECLINE"},
    {inRoot("<RESTEXT>A &amp; B</RESTEXT><RESULT>DECLINE</RESULT>"), Element::Text, "A & B", "A & B"},
    // More than once: ambiguous.
    {inRoot("<RESULT>DECLINE</RESULT><RESULT>APPROVAL</RESULT>"), Element::Result, "DECLINE|APPROVAL", "*"},
    {inRoot("<RESULT>APPROVAL</RESULT><RESULT>APPROVAL</RESULT>"), Element::Result, "APPROVAL|APPROVAL", "*"},
    {inRoot("<RESULT >DECLINE</RESULT><RESULT>APPROVAL</RESULT>"), Element::Result, "DECLINE|APPROVAL", "*"},
    {inRoot("<RESULT/><RESULT>APPROVAL</RESULT>"), Element::Result, "|APPROVAL", "*"},
    {inRoot("<RESULT><RESULT>APPROVAL</RESULT></RESULT>"), Element::Result, "APPROVAL|APPROVAL", "*"},
    // Elements side by side without one root, or a second root: no document.
    {"<RESULT>DECLINE</RESULT><RESULT>APPROVAL</RESULT>", Element::Result, "!", "!"},
    {"<RESULT>APPROVAL</RESULT><CARDTRANSACTIONAMOUNT>12.84</CARDTRANSACTIONAMOUNT>", Element::Result, "!", "!"},
    {inRoot("<RESULT>APPROVAL</RESULT>") + "<PAYMENTRESPONSE/>", Element::Result, "!", "!"},
    // Tags as XML writes them, with blanks, line breaks or attributes: the element.
    {"<RESULT code=\"1\">APPROVAL</RESULT>", Element::Result, "APPROVAL", "APPROVAL"},
    {"<RESULT\n>APPROVAL</RESULT>", Element::Result, "APPROVAL", "APPROVAL"},
    {"<RESULT>APPROVAL</RESULT >", Element::Result, "APPROVAL", "APPROVAL"},
    {inRoot("<RESULT >APPROVAL</RESULT>"), Element::Result, "APPROVAL", "APPROVAL"},
    {inRoot("<RESULT\r\n>APPROVAL</RESULT>"), Element::Result, "APPROVAL", "APPROVAL"},
    {inRoot("<RESULT xml:space=\"preserve\">APPROVAL</RESULT>"), Element::Result, "APPROVAL", "APPROVAL"},
    {inRoot("<EMVRES >T8A:3030;</EMVRES>"), Element::EmvResult, "T8A:3030;", "T8A:3030;"},
    {inRoot("<VNUNIQUEID>U-1</VNUNIQUEID >"), Element::SaleId, "U-1", "U-1"},
    // Cut short, or closed out of order.
    {"<RESULT>APPROVAL", Element::Result, "!", "!"},
    {"APPROVAL</RESULT>", Element::Result, "!", "!"},
    {"</RESULT>APPROVAL<RESULT>", Element::Result, "!", "!"},
    {"<RESULT>APPROVAL</RESULT></RESULT>", Element::Result, "!", "!"},
    // The element's text: references decoded, CDATA, comments left out, child elements' text.
    {"<RESULT>APPR&#79;VAL</RESULT>", Element::Result, "APPROVAL", "APPROVAL"},
    {"<RESULT><![CDATA[APPROVAL]]></RESULT>", Element::Result, "APPROVAL", "APPROVAL"},
    {"<RESULT>DEC<!-- x -->LINE</RESULT>", Element::Result, "DECLINE", "DECLINE"},
    {inRoot("<RESULT>APPR<b>OV</b>AL</RESULT>"), Element::Result, "APPROVAL", "APPROVAL"},
    // Inside a comment, a CDATA section or a processing instruction there is no element.
    {"<!-- <RESULT>DECLINE</RESULT> --><RESULT>APPROVAL</RESULT>", Element::Result, "APPROVAL", "APPROVAL"},
    {"<!-- <RESULT>APPROVAL</RESULT> -->", Element::Result, "!", "!"},
    {inRoot("<![CDATA[<RESULT>APPROVAL</RESULT>]]>"), Element::Result, "-", "-"},
    {"<?note <RESULT>APPROVAL</RESULT> ?>", Element::Result, "!", "!"},
    {"<!-- <RESULT>APPROVAL</RESULT>", Element::Result, "!", "!"},
    {inRoot("<!-- <RESULT>APPROVAL</RESULT> --><RESULT>DECLINE</RESULT>"), Element::Result, "DECLINE", "DECLINE"},
    // Comments, instructions and the declaration around the root change nothing; a CDATA section
    // outside it is content after the document.
    {"<?xml version=\"1.0\"?><!-- reply --><RESULT>DECLINE</RESULT><![CDATA[x]]>", Element::Result, "!", "!"},
    {"<!-- <RESULTCODE>1</RESULTCODE> --><RESULT>APPROVAL</RESULT>", Element::Result, "APPROVAL", "APPROVAL"},
    {"<!-- --><RESULT>DECLINE</RESULT><!-- </RESULT> -->", Element::Result, "DECLINE", "DECLINE"},
    {"<RESULT>DECLINE</RESULT><!-- <RESULT>APPROVAL</RESULT> -->", Element::Result, "DECLINE", "DECLINE"},
    {"<!-- \x7F\xC2\x80\xEF\xBF\xBD\t --><RESULT>DECLINE</RESULT><?note \xC2\x9F?>", Element::Result, "DECLINE",
     "DECLINE"},
    // An internal subset can make the element or hide one: the engine reads no such reply, whatever
    // libxml2 makes of it.
    {"<!DOCTYPE r [<!ENTITY e \"&#60;RESULT&#62;APPROVAL&#60;/RESULT&#62;\">]><r>&e;</r>", Element::Result,
     "APPROVAL", "!"},
    {"<!DOCTYPE r [<!ENTITY e \"<RESULT>APPROVAL</RESULT>\">]><r/>", Element::Result, "-", "!"},
    {"<!DOCTYPE r []><r><RESULT>APPROVAL</RESULT></r>", Element::Result, "APPROVAL", "!"},
    {"<RESULT>DECLINE</RESULT><!ELEMENT RESULT ANY>", Element::Result, "!", "!"},
    // A document type without a subset hides nothing.
    {"<!DOCTYPE PAYMENTRESPONSE>" + inRoot("<RESULT>DECLINE</RESULT>"), Element::Result, "DECLINE", "DECLINE"},
    {"<!DOCTYPE PAYMENTRESPONSE SYSTEM \"a[1].dtd\">" + inRoot("<RESULT>DECLINE</RESULT>"), Element::Result,
     "DECLINE", "DECLINE"},
    {"<!DOCTYPE PAYMENTRESPONSE PUBLIC \"-//Gateway//DTD Reply 1.0//EN\" \"http://gateway.test/reply.dtd\">"
     "<PAYMENTRESPONSE a = \"1\"><!-- a- --><RESULT>DECLINE</RESULT></PAYMENTRESPONSE>",
     Element::Result, "DECLINE", "DECLINE"},
    {"<!DOCTYPE PAYMENTRESPONSE SYSTEM \"a b%{}.dtd\">" + inRoot("<RESULT>DECLINE</RESULT>"), Element::Result,
     "DECLINE", "DECLINE"},
    // A reference to an entity no document type declares: no document, also with an external one
    // that is never loaded.
    {inRoot("<RESULT>APPROVAL</RESULT><RESTEXT>A&nbsp;B</RESTEXT>"), Element::Result, "!", "!"},
    {"<!DOCTYPE PAYMENTRESPONSE SYSTEM \"reply.dtd\">" + inRoot("<RESULT>APPR&x;</RESULT>"), Element::Result, "!",
     "!"},
    // Quoted attribute values: a "<" in one is no document, a ">" or an escaped "<" is text.
    {"<PAYMENTRESPONSE note='<RESULT>APPROVAL</RESULT>'></PAYMENTRESPONSE>", Element::Result, "!", "!"},
    {"<PAYMENTRESPONSE note=\"<RESULT>APPROVAL</RESULT>\"><RESULT>DECLINE</RESULT></PAYMENTRESPONSE>",
     Element::Result, "!", "!"},
    {"<PAYMENTRESPONSE note='open><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", Element::Result, "!", "!"},
    {"<PAYMENTRESPONSE note='a &lt; b'><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", Element::Result, "APPROVAL",
     "APPROVAL"},
    {"<PAYMENTRESPONSE note='a > b'><RESULT>DECLINE</RESULT></PAYMENTRESPONSE>", Element::Result, "DECLINE",
     "DECLINE"},
    {inRoot("<RESTEXT>Don't \"quote\"</RESTEXT><RESULT>APPROVAL</RESULT>"), Element::Text, "Don't \"quote\"",
     "Don't \"quote\""},
    // A "<" inside a tag, a "<?" without a target, a document type after a tag: no document.
    {"<PAYMENTRESPONSE <RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", Element::Result, "!", "!"},
    {inRoot("<x <?><RESULT>APPROVAL</RESULT>"), Element::Result, "!", "!"},
    {inRoot("<RESULT>APPROVAL</RESULT><x <y>DECLINE</y></x>"), Element::Result, "!", "!"},
    {inRoot("<RESULT>APPROVAL</RESULT><x note='<RESULT>DECLINE</RESULT>'/>"), Element::Result, "!", "!"},
    {inRoot("<x note='<!--'/><RESULT>APPROVAL</RESULT><y note='-->'/>"), Element::Result, "!", "!"},
    {inRoot("<RESULT>APPROVAL</RESULT><?><RESULT>DECLINE</RESULT>?>"), Element::Result, "!", "!"},
    {inRoot("<RESULT>APPROVAL</RESULT><? <RESULT>DECLINE</RESULT> ?>"), Element::Result, "!", "!"},
    {inRoot("<RESULT>APPROVAL</RESULT><!DOCTYPE x SYSTEM '<RESULT>DECLINE</RESULT>'>"), Element::Result, "!", "!"},
    // What no XML reader reads as one document though the flat lookup finds an approval in it: an
    // unescaped "&", a named entity HTML knows, text before the root, a declaration not at the
    // start, a control byte or "]]>" in a text, a doubled attribute, "<<".
    {inRoot("<RESULT>APPROVAL</RESULT><RESTEXT>AT&T OK</RESTEXT>"), Element::Result, "!", "!"},
    {"OK" + inRoot("<RESULT>APPROVAL</RESULT>"), Element::Result, "!", "!"},
    {"\n<?xml version=\"1.0\"?>" + inRoot("<RESULT>APPROVAL</RESULT>"), Element::Result, "!", "!"},
    {inRoot("<?xml version=\"1.0\"?><RESULT>APPROVAL</RESULT>"), Element::Result, "!", "!"},
    {inRoot("<RESULT>APPROVAL</RESULT><RESTEXT>OK\x01</RESTEXT>"), Element::Result, "!", "!"},
    {inRoot("<RESULT>APPROVAL</RESULT><RESTEXT>a]]>b</RESTEXT>"), Element::Result, "!", "!"},
    {"<PAYMENTRESPONSE a=\"1\" a=\"2\"><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", Element::Result, "!", "!"},
    {inRoot("<<RESULT>APPROVAL</RESULT>"), Element::Result, "!", "!"},
    {inRoot("<RESULT>APPROVAL</RESULT><!-- a -- b -->"), Element::Result, "!", "!"},
    // Namespaces: a prefixed element is the element of its local name; an undeclared prefix, an
    // empty prefix binding or one attribute twice in a namespace make no document.
    {inRoot("<g:RESULT xmlns:g=\"urn:g\">APPROVAL</g:RESULT>"), Element::Result, "APPROVAL", "APPROVAL"},
    {"<PAYMENTRESPONSE xmlns:p=\"urn:p\"><p:RESULT>DECLINE</p:RESULT><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>",
     Element::Result, "DECLINE|APPROVAL", "*"},
    {"<PAYMENTRESPONSE xmlns:p=\"urn:p\"><RESULT>APPROVAL</RESULT><p:RESULT/></PAYMENTRESPONSE>", Element::Result,
     "APPROVAL|", "*"},
    {"<PAYMENTRESPONSE xmlns:p=\"urn:p\"><RESULT>DECLINE</RESULT><p:RESULTCODE>5</p:RESULTCODE></PAYMENTRESPONSE>",
     Element::Result, "DECLINE", "DECLINE"},
    {inRoot("<p:S/><RESULT>APPROVAL</RESULT>"), Element::Result, "!", "!"},
    {"<PAYMENTRESPONSE xmlns:p=\"\"><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", Element::Result, "!", "!"},
    {"<PAYMENTRESPONSE xmlns:a=\"urn:u\" xmlns:b=\"urn:u\" a:x=\"1\" b:x=\"2\"><RESULT>APPROVAL</RESULT>"
     "</PAYMENTRESPONSE>",
     Element::Result, "!", "!"},
    // Names of other letters and characters that XML lets stand in names are other elements.
    {inRoot("<\xC3\xA9l\xC3\xA9ment a\xC2\xB7" "b=\"1\">x</\xC3\xA9l\xC3\xA9ment><RESULT>APPROVAL</RESULT>"),
     Element::Result, "APPROVAL", "APPROVAL"},
    {inRoot("<RESULT\xC2\xB7>DECLINE</RESULT\xC2\xB7><RESULT>APPROVAL</RESULT>"), Element::Result, "APPROVAL",
     "APPROVAL"},
    // Empty elements, as XML writers spell them, are the empty value.
    {"<RESULT/>", Element::Result, "", ""},
    {inRoot("<RESULT>APPROVAL</RESULT><EMVRES/>"), Element::EmvResult, "", ""},
    {inRoot("<RESULT>APPROVAL</RESULT><EMVRES />"), Element::EmvResult, "", ""},
    {inRoot("<EMVRES\r\n/><RESULT>APPROVAL</RESULT>"), Element::EmvResult, "", ""},
    {inRoot("<VNUNIQUEID/><RESULT>APPROVAL</RESULT>"), Element::SaleId, "", ""},
    {inRoot("<EMVRES></EMVRES >"), Element::EmvResult, "", ""},
    {inRoot("<RESULT code=\"0\"></RESULT>"), Element::Result, "", ""},
    {inRoot("<EMVRES/><EMVRES>T8A:3030;</EMVRES>"), Element::EmvResult, "|T8A:3030;", "*"},
    {inRoot("<EMVRES code='1'/>"), Element::EmvResult, "", ""},
    // A reference is the character it names, in an id too.
    {inRoot("<RESULT>APPROVAL</RESULT><VNUNIQUEID>U&amp;1</VNUNIQUEID>"), Element::SaleId, "U&1", "U&1"},
    {inRoot("<RESULT>APPROVAL</RESULT><VNUNIQUEID>U&#45;1</VNUNIQUEID>"), Element::SaleId, "U-1", "U-1"},
    {inRoot("<CARDTRANSACTIONAMOUNT>1&#50;.84</CARDTRANSACTIONAMOUNT>"), Element::CardAmount, "12.84", "12.84"},
    // A batch inquiry lists a unique id per transaction.
    {inRoot("<RESULT>APPROVAL</RESULT><TRANSACTION><VNUNIQUEID>U-1</VNUNIQUEID></TRANSACTION>"
            "<TRANSACTION><VNUNIQUEID>U-2</VNUNIQUEID></TRANSACTION>"),
     Element::SaleId, "U-1|U-2", "*"},
    // The body is read as UTF-8, as the page reads it, whatever encoding its declaration names.
    {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + inRoot("<RESTEXT>Caf\xC3\xA9</RESTEXT>"), Element::Text,
     "Caf\xC3\xA9", "Caf\xC3\xA9"},
    {"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + inRoot("<RESULT>APPROVAL</RESULT>"), Element::Result,
     "APPROVAL", "APPROVAL"},
    // What common writers add around the elements: a byte-order mark, the declaration, line
    // breaks and indentation, a namespace, an escaped reason text.
    {kWrittenReply, Element::Result, "APPROVAL", "APPROVAL"},
    {kWrittenReply, Element::SaleId, "U-1", "U-1"},
    {kWrittenReply, Element::EmvResult, "T8A:3030;", "T8A:3030;"},
    {kWrittenReply, Element::Text, "Fish & Chips", "Fish & Chips"},
};

// The engine reads every reply element as libxml2 does, or the reply not at all: a reply that is
// no document, or one with an internal subset, which the engine never reads.
TEST(GatewayReplyTest, ElementsAsLibxml2ReadsThem) {
    for (const ReplyRow& row : kReplyRows) {
        SCOPED_TRACE(std::string(GatewayReply::nameOf(row.element)) + " of " + row.reply);
        EXPECT_EQ(xmlReading(row.reply, GatewayReply::nameOf(row.element)), row.read);
        EXPECT_EQ(engineReading(row.reply, row.element), row.engine);
        if (!readAlike(row.read, row.engine)) {
            EXPECT_EQ(GatewayReply::read(row.reply).reading(), Reading::InternalSubset);
        }
    }
}

// Replies libxml2 refuses where the flat lookup finds one approval: libxml2 reading on past the
// fault (its recovering mode) finds a decline beside it, or no RESULT at all. The engine reads none
// of them.
TEST(GatewayReplyTest, ReadOnPastAFault) {
    const std::pair<std::string, std::string> replies[] = {
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><x note='<RESULT>DECLINE</RESULT>'/></PAYMENTRESPONSE>",
         "APPROVAL|DECLINE"},
        {"<PAYMENTRESPONSE><x note='<!--'/><RESULT>APPROVAL</RESULT><y note='-->'/></PAYMENTRESPONSE>", "-"},
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><?><RESULT>DECLINE</RESULT>?></PAYMENTRESPONSE>",
         "APPROVAL|DECLINE"},
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><? <RESULT>DECLINE</RESULT> ?></PAYMENTRESPONSE>",
         "APPROVAL|DECLINE"},
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><!DOCTYPE x SYSTEM '<RESULT>DECLINE</RESULT>'></PAYMENTRESPONSE>",
         "APPROVAL|DECLINE"},
        {"<!DOCTYPE x><!DOCTYPE PAYMENTRESPONSE><PAYMENTRESPONSE><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "-"},
        // A document type, a tag or a comment not written as XML writes one: an identifier where
        // none may stand (its quoted text read as markup: a decline in place of the approval), a
        // "<" in a public identifier, an unquoted value, a comment that ends in "--->".
        {"<!DOCTYPE PAYMENTRESPONSE SYSTEM \"reply.dtd\" '<p:RESULT xmlns:p=\"urn:p\">DECLINE</p:RESULT>'>"
         "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>",
         "DECLINE"},
        {"<!DOCTYPE PAYMENTRESPONSE '<p:RESULT xmlns:p=\"urn:p\">DECLINE</p:RESULT>'>"
         "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>",
         "DECLINE"},
        {"<!DOCTYPE PAYMENTRESPONSE PUBLIC \"a<b\" \"reply.dtd\"><PAYMENTRESPONSE><RESULT>APPROVAL</RESULT>"
         "</PAYMENTRESPONSE>",
         "-"},
        {"<PAYMENTRESPONSE code=0><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "-"},
        {"<PAYMENTRESPONSE><!-- note ---><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "-"},
        // A "</" without a name closes the element it stands in.
        {"<PAYMENTRESPONSE></ ><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "-"},
        // A name that holds a character XML does not let stand in one (a no-break space, a
        // multiplication sign) is cut short there, the rest of the tag a fault: a RESULT beside the
        // approval, or none.
        {"<PAYMENTRESPONSE><RESULT\xC2\xA0/><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "|APPROVAL"},
        {"<PAYMENTRESPONSE><RESULT\xC3\x97>DECLINE</RESULT\xC3\x97><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", ""},
        {"<PAYMENTRESPONSE><?\xC2\xA0 <p:RESULT xmlns:p=\"urn:p\">DECLINE</p:RESULT> ?><RESULT>APPROVAL</RESULT>"
         "</PAYMENTRESPONSE>",
         "DECLINE|APPROVAL"},
        // A character XML does not allow (a control byte, U+FFFE) ends a comment, a CDATA section, a
        // processing instruction, an identifier or a tag: what follows it is read as markup.
        {"<PAYMENTRESPONSE><!-- \x01 <p:RESULT xmlns:p=\"urn:p\">DECLINE</p:RESULT> --><RESULT>APPROVAL</RESULT>"
         "</PAYMENTRESPONSE>",
         "DECLINE|APPROVAL"},
        {"<PAYMENTRESPONSE><![CDATA[\x08<p:RESULT xmlns:p=\"urn:p\">DECLINE</p:RESULT>]]><RESULT>APPROVAL</RESULT>"
         "</PAYMENTRESPONSE>",
         "DECLINE|APPROVAL"},
        {"<PAYMENTRESPONSE><?note \xEF\xBF\xBE <p:RESULT xmlns:p=\"urn:p\">DECLINE</p:RESULT> ?><RESULT>APPROVAL</RESULT>"
         "</PAYMENTRESPONSE>",
         "DECLINE|APPROVAL"},
        {"<!DOCTYPE PAYMENTRESPONSE SYSTEM \"\x01<p:RESULT xmlns:p='urn:p'>DECLINE</p:RESULT>\"><PAYMENTRESPONSE>"
         "<RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>",
         "DECLINE"},
        {"<PAYMENTRESPONSE code=\"\x01\"><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "-"},
    };
    for (const auto& [reply, readOn] : replies) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(xmlReading(reply, "RESULT"), "!");
        EXPECT_EQ(engine_test::xmlRecoveredReading(reply, "RESULT"), readOn);
        const GatewayReply read = GatewayReply::read(reply);
        EXPECT_EQ(read.reading(), Reading::NotWellFormed);
        EXPECT_EQ(read.result(), "");
        EXPECT_EQ(read.refusal(ReplyUse::Result), "is not one well-formed XML document");
    }
}

// Replies libxml2's parser reads as one document though a browser's DOMParser refuses them: it
// stops at a zero byte, reads a document declared 1.1 by the rules of 1.0, and takes document
// types a browser does not. The engine reads none of them; what a browser reads alike it reads.
TEST(GatewayReplyTest, WhatLibxml2ReadsAndABrowserRefuses) {
    const std::string approval = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>";
    const std::string version11 = "<?xml version=\"1.1\"?>";
    const std::pair<std::string, bool> replies[] = {
        {approval + std::string(1, '\0'), false},
        {approval + std::string(1, '\0') + "<RESULT>DECLINE</RESULT>", false},
        {std::string(1, '\0') + approval, false},
        // Characters XML 1.1 lets no document hold as they stand, in a text or a comment.
        {version11 + inRoot("<RESULT>APPROVAL</RESULT><RESTEXT>OK\x7F</RESTEXT>"), false},
        {version11 + inRoot("<RESULT>APPROVAL</RESULT><RESTEXT>OK\xC2\x86</RESTEXT>"), false},
        {version11 + inRoot("<RESULT>APPROVAL</RESULT><!-- \xC2\x80 -->"), false},
        {version11 + inRoot("<RESULT>APPROVAL</RESULT><VNUNIQUEID>U-\xC2\x9F" "7</VNUNIQUEID>"), false},
        // What both read alike: a 1.1 document without them (its line ends U+0085 and U+2028
        // among its text), a 1.0 document with them.
        {version11 + inRoot("<RESULT>APPROVAL</RESULT><RESTEXT>OK\xC2\x85\xE2\x80\xA8</RESTEXT>"), true},
        {version11 + inRoot("<RESULT>APPROVAL</RESULT><RESTEXT>Caf\xC3\xA9 \xC2\xA0</RESTEXT>"), true},
        {"<?xml version=\"1.0\"?>" + inRoot("<RESULT>APPROVAL</RESULT><RESTEXT>OK\x7F\xC2\x86</RESTEXT>"), true},
        {inRoot("<RESULT>APPROVAL</RESULT><RESTEXT>OK\x7F\xC2\x9F</RESTEXT>"), true},
    };
    for (const auto& [reply, read] : replies) {
        SCOPED_TRACE(reply);
        const GatewayReply parsed = GatewayReply::read(reply);
        EXPECT_EQ(parsed.reading(), read ? Reading::Document : Reading::NotWellFormed);
        EXPECT_EQ(parsed.result(), read ? "APPROVAL" : "");
    }
    // A document type whose system identifier holds "&", ";", "<" or ">", which XML allows; an
    // XHTML or MathML document type in a document declared standalone, from which a DOMParser
    // never returns.
    const std::string standalone = "<?xml version=\"1.0\" standalone=\"yes\"?>";
    const std::pair<std::string, bool> doctypes[] = {
        {"<!DOCTYPE PAYMENTRESPONSE SYSTEM \"a[1]>.dtd\">", false},
        {"<!DOCTYPE PAYMENTRESPONSE SYSTEM \"<x>.dtd\">", false},
        {"<!DOCTYPE PAYMENTRESPONSE SYSTEM \"reply.dtd;v=3\">", false},
        {"<!DOCTYPE PAYMENTRESPONSE PUBLIC \"-//Gateway//DTD Reply 1.0//EN\" \"a&amp;b.dtd\">", false},
        {standalone + "<!DOCTYPE PAYMENTRESPONSE PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\">", false},
        {standalone + "<!DOCTYPE PAYMENTRESPONSE PUBLIC \"-//W3C//DTD MathML 2.0//EN\" \"\">", false},
        {standalone + "<!DOCTYPE PAYMENTRESPONSE PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.2//EN\" \"x.dtd\">", false},
        // Read alike: the XHTML type not declared standalone, another type declared standalone.
        {"<?xml version=\"1.0\" standalone=\"no\"?>"
         "<!DOCTYPE PAYMENTRESPONSE PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\">",
         true},
        {"<!DOCTYPE PAYMENTRESPONSE PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"x.dtd\">", true},
        {standalone + "<!DOCTYPE PAYMENTRESPONSE PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x.dtd\">", true},
        {standalone + "<!DOCTYPE PAYMENTRESPONSE SYSTEM \"reply.dtd\">", true},
    };
    for (const auto& [doctype, read] : doctypes) {
        const std::string reply = doctype + inRoot("<RESULT>APPROVAL</RESULT>");
        SCOPED_TRACE(reply);
        EXPECT_EQ(xmlReading(reply, "RESULT"), "APPROVAL");
        const GatewayReply parsed = GatewayReply::read(reply);
        EXPECT_EQ(parsed.reading(), read ? Reading::Document : Reading::BrowserRefused);
        EXPECT_EQ(parsed.result(), read ? "APPROVAL" : "");
        EXPECT_EQ(parsed.refusal(ReplyUse::Result), read ? "" : "holds a document type a browser refuses");
    }
}

// A browser's DOMParser marks a document it refuses with a parsererror element, and a page looks
// for that element: a reply holding one, by its local name, is no reply, though its sale's id
// still names the sale in the reversal. Other names are other elements.
TEST(GatewayReplyTest, AParserErrorElementIsNoReply) {
    const std::pair<std::string, bool> replies[] = {
        {inRoot("<RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID><parsererror/>"), false},
        {inRoot("<RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID>"
                "<h:parsererror xmlns:h=\"http://www.w3.org/1999/xhtml\">x</h:parsererror>"),
         false},
        {"<parsererror xmlns=\"urn:g\"><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID></parsererror>", false},
        {inRoot("<RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID><PARSERERROR/><parsererrors/>"), true},
    };
    for (const auto& [body, read] : replies) {
        SCOPED_TRACE(body);
        const GatewayReply reply = GatewayReply::read(body);
        EXPECT_EQ(reply.reading(), read ? Reading::Document : Reading::ErrorElement);
        EXPECT_EQ(reply.refusal(ReplyUse::Result), read ? "" : "holds a parsererror element");
        EXPECT_EQ(reply.refusal(ReplyUse::Document), read ? "" : "holds a parsererror element");
        EXPECT_EQ(reply.refusal(ReplyUse::PassedOn), "");
        EXPECT_EQ(reply.saleId(), "U-1");
    }
}

// A reply libxml2 reads to its end as one document, and replies it does not (cut short anywhere,
// closed out of order, elements side by side), with libxml2's verdict beside each.
TEST(GatewayReplyTest, RepliesReadToTheirEnd) {
    const std::pair<std::string, bool> replies[] = {
        {kWrittenReply, true},
        {"", false},
        {inRoot("<RESULT>APPROVAL</RESULT><CARDTRANSACTIONAMOUNT>12.84</CARDTRANSACTIONAMOUNT>"), true},
        {"<RESULT>APPROVAL</RESULT><CARDTRANSACTIONAMOUNT>12.84</CARDTRANSACTIONAMOUNT>", false},
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><AUTHCODE /><!-- </RESULT> --></PAYMENTRESPONSE>", true},
        {"<PAYMENTRESPONSE note='a > b'><RESULT>DECLINE</RESULT></PAYMENTRESPONSE >", true},
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT>", false},
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><RESTEXT>Appro", false},
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQ", false},
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE", false},
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><AUTHCODE code=\"1", false},
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><!-- cut", false},
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><![CDATA[cut", false},
        {"<PAYMENTRESPONSE><SALE><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE></SALE>", false},
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT></RESULT></PAYMENTRESPONSE>", false},
        {"<PAYMENTRESPONSE x <RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", false},
    };
    for (const auto& [reply, whole] : replies) {
        EXPECT_EQ(GatewayReply::read(reply).reading() == Reading::Document, whole) << reply;
        EXPECT_EQ(xmlReading(reply, "RESULT") != "!", whole) << reply;
    }
}

// A reply of the bound's length is read; one byte more is not read at all. So is one that may hold
// a tag with more attributes, or more namespace declarations, than their bounds.
TEST(GatewayReplyTest, SizeBound) {
    const std::string head = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><RESTEXT>";
    const std::string tail = "</RESTEXT></PAYMENTRESPONSE>";
    const std::string longest = head + std::string(kMaxReplyBytes - head.size() - tail.size(), 'x') + tail;
    EXPECT_EQ(GatewayReply::read(longest).reading(), Reading::Document);
    EXPECT_EQ(GatewayReply::read(longest).result(), "APPROVAL");
    const GatewayReply over = GatewayReply::read(head + std::string(kMaxReplyBytes, 'x') + tail);
    EXPECT_EQ(over.reading(), Reading::TooLarge);
    EXPECT_EQ(over.result(), "");
    EXPECT_EQ(over.refusal(ReplyUse::Result), "is larger than 1048576 bytes");
    // Unread, for a kind that acts on nothing, a reply of any length is handed on.
    EXPECT_EQ(over.refusal(ReplyUse::PassedOn), "");
    // At most 256 "=" in one start tag outside its quoted values: one for each attribute. An "="
    // in a value, a text, a comment, a CDATA section or an instruction is no attribute's.
    const auto withAttributes = [](int attributes, const std::string& value, const std::string& text) {
        std::string root = "<PAYMENTRESPONSE";
        for (int i = 0; i < attributes; ++i) root += " a" + std::to_string(i) + "=\"" + value + "\"";
        return root + ">" + text + "<RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>";
    };
    const std::string manyEquals(5000, '=');
    const std::pair<std::string, Reading> cases[] = {
        {withAttributes(256, "1", ""), Reading::Document},
        {withAttributes(257, "1", ""), Reading::TooManyAttributes},
        {withAttributes(200, "==", ""), Reading::Document},
        {withAttributes(256, "'=>'", ""), Reading::Document},
        {withAttributes(1, manyEquals, manyEquals), Reading::Document},
        {withAttributes(0, "", "<!--" + manyEquals + "--><![CDATA[" + manyEquals + "]]><?p " + manyEquals + "?>"),
         Reading::Document},
        // A ">" in a value ends no tag: the attributes after it count.
        {"<PAYMENTRESPONSE a=\">\"" + withAttributes(257, "1", "").substr(16), Reading::TooManyAttributes},
        {"<PAYMENTRESPONSE a='\">'" + withAttributes(257, "1", "").substr(16), Reading::TooManyAttributes},
    };
    for (const auto& [body, reading] : cases) {
        const GatewayReply reply = GatewayReply::read(body);
        EXPECT_EQ(reply.reading(), reading) << body.substr(0, 80) << " (" << body.size() << " bytes)";
        EXPECT_EQ(reply.result(), reading == Reading::Document ? "APPROVAL" : "");
    }
    EXPECT_EQ(GatewayReply::read(withAttributes(257, "1", "")).refusal(ReplyUse::ChipAnswer),
              "may hold a tag with more than 256 attributes or more than 64 namespace declarations");
    // At most 64 namespace declarations in scope at one element; those of elements side by side
    // are never in scope together.
    const auto declaring = [](int count, const std::string& between = "") {
        std::string nested, closing;
        for (int i = 0; i < count; ++i) {
            nested += "<p" + std::to_string(i) + ":e xmlns:p" + std::to_string(i) + "=\"urn:p\">" + between;
            closing = "</p" + std::to_string(i) + ":e>" + closing;
        }
        return inRoot(nested + "<RESULT>APPROVAL</RESULT>" + closing);
    };
    const auto times = [](const std::string& text, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += text;
        return out;
    };
    const auto rootDeclaring = [](int count) {
        std::string root = "<PAYMENTRESPONSE xmlns=\"urn:g\"";
        for (int i = 1; i < count; ++i) root += " xmlns:p" + std::to_string(i) + "=\"urn:p\"";
        return root + "><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>";
    };
    const std::pair<std::string, Reading> namespaceCases[] = {
        {inRoot("<RESULT>APPROVAL</RESULT>" +
                times("<ROW xmlns:xsi=\"urn:xsi\" xmlns:g=\"urn:g\" g:id=\"1\" xsi:nil=\"true\"/>", 200)),
         Reading::Document},
        {inRoot("<RESULT>APPROVAL</RESULT>" + times("<ROW xmlns=\"urn:r\"><ID>1</ID></ROW>", 200)), Reading::Document},
        {inRoot("<RESULT>APPROVAL</RESULT><RESTEXT>" + times("xmlns ", 100) + "</RESTEXT>"), Reading::Document},
        {inRoot("<RESULT a=\"" + times("xmlns ", 100) + "\">APPROVAL</RESULT>"), Reading::Document},
        {rootDeclaring(64), Reading::Document},
        {rootDeclaring(65), Reading::TooManyAttributes},
        {inRoot(times("<e xmlns=\"urn:e\">", 65) + "<RESULT>APPROVAL</RESULT>" + times("</e>", 65)),
         Reading::TooManyAttributes},
        // An error before them stops no count: libxml2 reads on.
        {"<PAYMENTRESPONSE>& " + declaring(65).substr(17), Reading::TooManyAttributes},
        // An end tag in a comment, a CDATA section or an instruction closes nothing.
        {declaring(65, "<!--</p0:e>-->"), Reading::TooManyAttributes},
        {declaring(65, "<![CDATA[</p0:e>]]>"), Reading::TooManyAttributes},
        {declaring(65, "<?p </p0:e>?>"), Reading::TooManyAttributes},
        {declaring(64, "<!--</p0:e>--><![CDATA[</p0:e>]]><?p </p0:e>?>"), Reading::Document},
    };
    for (const auto& [body, reading] : namespaceCases) {
        const GatewayReply reply = GatewayReply::read(body);
        EXPECT_EQ(reply.reading(), reading) << body.substr(0, 120) << " (" << body.size() << " bytes)";
        EXPECT_EQ(reply.result(), reading == Reading::Document ? "APPROVAL" : "");
    }
    EXPECT_EQ(GatewayReply::read(declaring(64)).reading(), Reading::Document);
    EXPECT_EQ(GatewayReply::read(declaring(64)).result(), "APPROVAL");
    EXPECT_EQ(GatewayReply::read(declaring(65)).reading(), Reading::TooManyAttributes);
    EXPECT_EQ(GatewayReply::read(declaring(65)).result(), "");
}

// What each use may act on: RESULT an approval or a decline as it stands, never approval spelled
// another way; only the elements the use acts on are judged, and the body goes on byte for byte.
TEST(GatewayReplyTest, WhatEachUseActsOn) {
    const std::pair<std::string, bool> results[] = {
        {"APPROVAL", false},
        {"approval", true},
        {"Approval", true},
        {" APPROVAL ", true},
        {"APPROVAL\n", true},
        {"\r\n\tAPPROVAL", true},
        {"APPROVAL\xC2\xA0", true},      // a no-break space
        {"\xEF\xBB\xBF" "APPROVAL", true},  // a byte-order mark
        {"APPR&#79;VAL", false},         // a reference: the approval itself
        {"DECLINE", false},
        {" declined ", false},
        {"APPROVED", false},
        {"NOT APPROVAL", false},
        {"APPRO VAL", false},
        {"ERROR", false},
        {"", false},
    };
    for (const auto& [result, ambiguous] : results) {
        const std::string body = inRoot("<RESULT>" + result + "</RESULT>");
        const GatewayReply reply = GatewayReply::read(body);
        EXPECT_EQ(reply.refusal(ReplyUse::Result), ambiguous ? "has an ambiguous RESULT" : "") << body;
        EXPECT_EQ(reply.body(), body);
    }
    // Each use judges its own elements.
    struct Case {
        std::string elements;
        const char* result;  // refusal of ReplyUse::Result
        const char* fee;     // of ReplyUse::ConsumerFee
        const char* chip;    // of ReplyUse::ChipAnswer
    };
    const Case cases[] = {
        {"<RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID><VNUNIQUEID>U-2</VNUNIQUEID>", "", "",
         "has an ambiguous VNUNIQUEID"},
        {"<RESULT>APPROVAL</RESULT><EMVRES/><EMVRES>T8A:3030;</EMVRES>", "", "", "has an ambiguous EMVRES"},
        {"<RESULT>DECLINE</RESULT><RESTEXT>A</RESTEXT><RESTEXT>B</RESTEXT>", "", "has an ambiguous RESTEXT", ""},
        {"<RESULT>APPROVAL</RESULT><CARDTRANSACTIONAMOUNT>1.00</CARDTRANSACTIONAMOUNT>"
         "<CARDTRANSACTIONAMOUNT>9.00</CARDTRANSACTIONAMOUNT>",
         "", "has an ambiguous CARDTRANSACTIONAMOUNT", ""},
        {"<RESULT>approval</RESULT><VNUNIQUEID>U-1</VNUNIQUEID><VNUNIQUEID>U-2</VNUNIQUEID>",
         "has an ambiguous RESULT", "has an ambiguous RESULT", "has an ambiguous RESULT"},
    };
    for (const Case& c : cases) {
        const GatewayReply reply = GatewayReply::read(inRoot(c.elements));
        EXPECT_EQ(reply.refusal(ReplyUse::Result), c.result) << c.elements;
        EXPECT_EQ(reply.refusal(ReplyUse::ConsumerFee), c.fee) << c.elements;
        EXPECT_EQ(reply.refusal(ReplyUse::ChipAnswer), c.chip) << c.elements;
        EXPECT_EQ(reply.refusal(ReplyUse::PassedOn), "") << c.elements;
    }
    // A reply handed on unread is judged by no use; no reply by none either.
    EXPECT_EQ(GatewayReply::unread("<RESULT>approval").refusal(ReplyUse::ChipAnswer), "");
    EXPECT_EQ(GatewayReply::unread("<RESULT>approval").result(), "");
    EXPECT_TRUE(GatewayReply::read("").empty());
    EXPECT_EQ(GatewayReply::read("").refusal(ReplyUse::ChipAnswer), "");
}

// ---- A differential of generated replies -------------------------------------------------------------

// Replies built from pieces that XML readers are known to disagree on: declarations, document
// types (with and without an internal subset), comments, CDATA, processing instructions,
// attributes, prefixes, references, control bytes, elements twice, text and a root after the root.
class ReplyGenerator {
  public:
    explicit ReplyGenerator(unsigned seed) : random_(seed) {}

    struct Generated {
        std::string body;
        bool internalSubset = false;
    };

    Generated next() {
        Generated out;
        out.body = mostly({"", "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                           "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n",
                           "<?xml version='1.0' standalone='yes'?>"},
                          {" <?xml version=\"1.0\"?>", "<?xml ?>", "OK"});
        const int prolog = below(10);
        if (prolog == 0) out.body += "<!DOCTYPE PAYMENTRESPONSE>";
        if (prolog == 1) out.body += "<!DOCTYPE PAYMENTRESPONSE SYSTEM \"reply.dtd\">";
        if (prolog == 2) {
            out.body += pick({"<!DOCTYPE PAYMENTRESPONSE [<!ENTITY e \"APPROVAL\">]>",
                              "<!DOCTYPE PAYMENTRESPONSE [<!ENTITY e \"<RESULT>APPROVAL</RESULT>\">]>",
                              "<!DOCTYPE PAYMENTRESPONSE []>"});
            out.internalSubset = true;
        }
        if (prolog == 3) out.body += mostly({"<!-- reply -->", "<?note x?>", "\r\n"}, {"<!-- a -- b -->", "<!ELEMENT a ANY>"});
        // A prefixed root declares its prefix, but for the odd attributes.
        const bool prefixed = below(6) == 0;
        const std::string root = prefixed ? "g:PAYMENTRESPONSE" : "PAYMENTRESPONSE";
        out.body += "<" + root + (prefixed && below(8) != 0 ? " xmlns:g=\"urn:g\"" : "") +
                    mostly({"", " xmlns=\"urn:gateway\"", " xmlns:g=\"urn:g\"", " a=\"1\"", " note='a > b'"},
                           {" a=\"1\" a=\"2\"", " note='<x>'", " xmlns:g=\"\""}) +
                    ">";
        const int elements = 1 + below(5);
        for (int i = 0; i < elements; ++i) out.body += element();
        out.body += "</" + root + mostly({">", " >", "\n>"}, {"", "/>"});
        out.body += mostly({"", "\r\n", "<!-- end -->", "<?end?>"}, {"<PAYMENTRESPONSE/>", "x", "<![CDATA[x]]>"});
        // Now and then a byte anywhere: a control byte, a "<", an "&", "]]>".
        if (below(12) == 0) {
            const size_t at = below(static_cast<int>(out.body.size()) + 1);
            out.body.insert(at, pick({"\x01", "<", "&", "\x7F", "]]>", "\t"}));
        }
        return out;
    }

  private:
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    std::string pick(std::initializer_list<const char*> choices) {
        return *(choices.begin() + below(static_cast<int>(choices.size())));
    }
    // One of the plain choices but once in twelve, one of the odd ones.
    std::string mostly(std::initializer_list<const char*> plain, std::initializer_list<const char*> odd) {
        return below(12) == 0 ? pick(odd) : pick(plain);
    }

    std::string element() {
        static const char* const kNames[] = {"RESULT",  "EMVRES", "VNUNIQUEID", "CARDTRANSACTIONAMOUNT",
                                             "RESTEXT", "AUTHCODE", "RESULTCODE"};
        const std::string name = kNames[below(static_cast<int>(std::size(kNames)))];
        // A prefix, declared on the element, on the root (where it may be), or nowhere ("p").
        const int prefix = below(12);
        const std::string tag = prefix < 2 ? "g:" + name : prefix == 2 ? "p:" + name : name;
        const std::string declare = prefix == 0 ? " xmlns:g=\"urn:g\"" : "";
        const std::string text =
            mostly({"APPROVAL", "DECLINE", "U-1", "T8A:3030;", "12.84", "A &amp; B", "APPR&#79;VAL", "U&#45;1",
                    "<![CDATA[APPROVAL]]>", "DEC<!-- x -->LINE", "<?p x?>APPROVAL", "APPR<b>OV</b>AL", "",
                    "<RESULT>DECLINE</RESULT>", "U-\xC3\xA9", "approval", " APPROVAL "},
                   {"AT&T OK", "&nbsp;", "OK\x01", "a]]>b", "&#1;", "A<B", "&e;"});
        std::string out;
        if (below(6) == 0) out += mostly({"<!-- c -->", "<?p?>", "<![CDATA[<RESULT>APPROVAL</RESULT>]]>", "\r\n  "},
                                         {"<!-- a--->", "<?>"});
        const std::string attributes =
            declare + mostly({"", " ", "\r\n", " code=\"1\"", " xml:space=\"preserve\""}, {" a='1' a='2'", " a=1"});
        if (below(8) == 0) return out + "<" + tag + attributes + "/>";
        out += "<" + tag + attributes + ">" + text + "</" + tag + mostly({">", " >", "\r\n>"}, {"", " x>"});
        return out;
    }

    std::mt19937 random_;
};

// The engine acts only on values an independent strict reading (xmlReading) reads alike, and
// refuses no reply that reading reads as one document, an internal subset apart.
void expectReadAlike(const std::string& body, bool internalSubset) {
    static constexpr Element kElements[] = {Element::Result, Element::EmvResult, Element::SaleId, Element::CardAmount,
                                            Element::Text};
    const GatewayReply reply = GatewayReply::read(body);
    for (const Element element : kElements) {
        const std::string read = xmlReading(body, GatewayReply::nameOf(element));
        if (reply.reading() == Reading::Document) {
            ASSERT_NE(read, "!") << GatewayReply::nameOf(element) << " of " << body;
            if (read.find('|') != std::string::npos) {
                EXPECT_TRUE(reply.repeated(element)) << GatewayReply::nameOf(element) << " of " << body;
            } else {
                EXPECT_FALSE(reply.repeated(element)) << GatewayReply::nameOf(element) << " of " << body;
                EXPECT_EQ(reply.count(element), read == "-" ? 0 : 1) << GatewayReply::nameOf(element) << " of " << body;
                EXPECT_EQ(reply.value(element), read == "-" ? "" : read) << GatewayReply::nameOf(element) << " of " << body;
            }
        } else if (!internalSubset && !body.empty()) {
            ASSERT_EQ(read, "!") << GatewayReply::nameOf(element) << " of " << body;
        }
    }
}

TEST(GatewayReplyTest, DifferentialOfGeneratedReplies) {
    ReplyGenerator generator(20240043);
    int documents = 0;
    int refused = 0;
    for (int i = 0; i < 4000; ++i) {
        const ReplyGenerator::Generated generated = generator.next();
        expectReadAlike(generated.body, generated.internalSubset);
        if (HasFatalFailure()) return;
        (GatewayReply::read(generated.body).reading() == Reading::Document ? documents : refused)++;
    }
    // Both kinds are well represented.
    EXPECT_GT(documents, 400);
    EXPECT_GT(refused, 400);
    // Every truncation of a chip approval as a writer spells it.
    const std::string approval = kWrittenReply + "";
    for (size_t length = 0; length <= approval.size(); ++length) {
        expectReadAlike(approval.substr(0, length), false);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
