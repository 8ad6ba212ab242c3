#include <gtest/gtest.h>

#include <string>

#include "EngineTestSupport.h"
#include "engine/GatewayClient.h"
#include "engine/TagText.h"

namespace {

using engine_test::xmlReading;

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

struct ReplyRow {
    std::string reply;
    const char* element;
    bool ambiguous;
    std::string read;  // what libxml2 reads (xmlReading)
};

// The replies of ElementsAsAnXmlReaderReadsThem, each with libxml2's reading of one element.
const ReplyRow kReplyRows[] = {
    {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "RESULT", false, "APPROVAL"},
    {"<PAYMENTRESPONSE><RESTEXT>no result</RESTEXT></PAYMENTRESPONSE>", "RESULT", false, "-"},
    {"", "RESULT", false, "-"},
    {"<RESULT></RESULT>", "RESULT", false, ""},
    {"<RESULTS>x</RESULTS><RESULT>DECLINE</RESULT><RESULTCODE>5</RESULTCODE>", "RESULT", false, "DECLINE"},
    {"<RESTEXT>A &amp; B</RESTEXT><RESULT>DECLINE</RESULT>", "RESULT", false, "DECLINE"},
    {"<RESULT>DECLINE</RESULT><RESULT>APPROVAL</RESULT>", "RESULT", true, "DECLINE|APPROVAL"},
    {"<RESULT>APPROVAL</RESULT><RESULT>APPROVAL</RESULT>", "RESULT", true, "APPROVAL|APPROVAL"},
    {"<RESULT >DECLINE</RESULT><RESULT>APPROVAL</RESULT>", "RESULT", true, "DECLINE|APPROVAL"},
    {"<RESULT code=\"1\">APPROVAL</RESULT>", "RESULT", true, "APPROVAL"},
    {"<RESULT\n>APPROVAL</RESULT>", "RESULT", true, "APPROVAL"},
    {"<RESULT>APPROVAL</RESULT >", "RESULT", true, "APPROVAL"},
    {"<RESULT/><RESULT>APPROVAL</RESULT>", "RESULT", true, "|APPROVAL"},
    {"<RESULT>APPROVAL", "RESULT", true, "!"},
    {"APPROVAL</RESULT>", "RESULT", true, "!"},
    {"</RESULT>APPROVAL<RESULT>", "RESULT", true, "!"},
    {"<RESULT>APPROVAL</RESULT></RESULT>", "RESULT", true, "!"},
    {"<!-- <RESULT>DECLINE</RESULT> --><RESULT>APPROVAL</RESULT>", "RESULT", true, "APPROVAL"},
    {"<RESULT>APPR&#79;VAL</RESULT>", "RESULT", true, "APPROVAL"},
    {"<RESULT><![CDATA[APPROVAL]]></RESULT>", "RESULT", true, "APPROVAL"},
    {"<RESULT>DEC<!-- x -->LINE</RESULT>", "RESULT", true, "DECLINE"},
    // Inside a comment, a CDATA section or a processing instruction an XML reader sees no
    // element at all, where the lookup finds one.
    {"<!-- <RESULT>APPROVAL</RESULT> -->", "RESULT", true, "-"},
    {"<PAYMENTRESPONSE><![CDATA[<RESULT>APPROVAL</RESULT>]]></PAYMENTRESPONSE>", "RESULT", true, "-"},
    {"<?note <RESULT>APPROVAL</RESULT> ?>", "RESULT", true, "-"},
    {"<!-- <RESULT>APPROVAL</RESULT>", "RESULT", true, "!"},
    // Sections that do not change what the lookup finds change nothing: before the element
    // or after it, with or without a tag of the name.
    {"<?xml version=\"1.0\"?><!-- reply --><RESULT>DECLINE</RESULT><![CDATA[x]]>", "RESULT", false, "DECLINE"},
    {"<!-- <RESULTCODE>1</RESULTCODE> --><RESULT>APPROVAL</RESULT>", "RESULT", false, "APPROVAL"},
    {"<!-- --><RESULT>DECLINE</RESULT><!-- </RESULT> -->", "RESULT", false, "DECLINE"},
    {"<RESULT>DECLINE</RESULT><!-- <RESULT>APPROVAL</RESULT> -->", "RESULT", false, "DECLINE"},
    {"<!-- \x7F\xC2\x80\xEF\xBF\xBD\t --><RESULT>DECLINE</RESULT><?note \xC2\x9F?>", "RESULT", false, "DECLINE"},
    // An internal subset can define the element where the lookup finds none, or hide one
    // where it finds it; any declaration other than a document type without a subset, a
    // comment or a CDATA section leaves no reading sure.
    {"<!DOCTYPE r [<!ENTITY e \"&#60;RESULT&#62;APPROVAL&#60;/RESULT&#62;\">]><r>&e;</r>", "RESULT", true,
     "APPROVAL"},
    {"<!DOCTYPE r [<!ENTITY e \"<RESULT>APPROVAL</RESULT>\">]><r/>", "RESULT", true, "-"},
    {"<RESULT>DECLINE</RESULT><!ELEMENT RESULT ANY>", "RESULT", true, "!"},
    // A document type without a subset hides nothing, whatever its identifiers hold.
    {"<!DOCTYPE PAYMENTRESPONSE><PAYMENTRESPONSE><RESULT>DECLINE</RESULT></PAYMENTRESPONSE>", "RESULT", false,
     "DECLINE"},
    {"<!DOCTYPE PAYMENTRESPONSE SYSTEM \"a[1]>.dtd\"><PAYMENTRESPONSE><RESULT>DECLINE</RESULT></PAYMENTRESPONSE>",
     "RESULT", false, "DECLINE"},
    {"<!DOCTYPE PAYMENTRESPONSE PUBLIC \"-//Gateway//DTD Reply 1.0//EN\" \"http://gateway.test/reply.dtd\">"
     "<PAYMENTRESPONSE a = \"1\"><!-- a- --><RESULT>DECLINE</RESULT></PAYMENTRESPONSE>",
     "RESULT", false, "DECLINE"},
    // Inside a quoted attribute value a tag is no element; a tag left open runs to the end.
    {"<PAYMENTRESPONSE note='<RESULT>APPROVAL</RESULT>'></PAYMENTRESPONSE>", "RESULT", true, "!"},
    {"<PAYMENTRESPONSE note=\"<RESULT>APPROVAL</RESULT>\"><RESULT>DECLINE</RESULT></PAYMENTRESPONSE>", "RESULT",
     true, "!"},
    {"<PAYMENTRESPONSE note='open><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "RESULT", true, "!"},
    // A "<" inside a tag outside quotes: a reader that resumes there reads a processing
    // instruction to the end, or another tag, and no RESULT.
    {"<PAYMENTRESPONSE <RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "RESULT", true, "!"},
    {"<PAYMENTRESPONSE><x <?><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "RESULT", true, "!"},
    {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><x <y>DECLINE</y></x></PAYMENTRESPONSE>", "RESULT", true, "!"},
    // So does a "<" inside a quoted value, a "<?" without a target, or a document type after a tag,
    // which no well-formed reply holds: a reader that resumes there reads the DECLINE beside the
    // approval, or a comment that hides the approval (ReadOnPastAFault).
    {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><x note='<RESULT>DECLINE</RESULT>'/></PAYMENTRESPONSE>", "RESULT",
     true, "!"},
    {"<PAYMENTRESPONSE><x note='<!--'/><RESULT>APPROVAL</RESULT><y note='-->'/></PAYMENTRESPONSE>", "RESULT", true,
     "!"},
    {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><?><RESULT>DECLINE</RESULT>?></PAYMENTRESPONSE>", "RESULT", true,
     "!"},
    {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><? <RESULT>DECLINE</RESULT> ?></PAYMENTRESPONSE>", "RESULT", true,
     "!"},
    {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><!DOCTYPE x SYSTEM '<RESULT>DECLINE</RESULT>'></PAYMENTRESPONSE>",
     "RESULT", true, "!"},
    // An escaped "<" in a quoted value is text, and so is any in a document type's identifiers
    // ahead of every tag.
    {"<PAYMENTRESPONSE note='a &lt; b'><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "RESULT", false, "APPROVAL"},
    {"<!DOCTYPE PAYMENTRESPONSE SYSTEM \"<x>.dtd\"><PAYMENTRESPONSE><RESULT>DECLINE</RESULT></PAYMENTRESPONSE>",
     "RESULT", false, "DECLINE"},
    // A ">" inside a quoted value ends no tag; quotes in an element's text are text.
    {"<PAYMENTRESPONSE note='a > b'><RESULT>DECLINE</RESULT></PAYMENTRESPONSE>", "RESULT", false, "DECLINE"},
    {"<RESTEXT>Don't \"quote\"</RESTEXT><RESULT>APPROVAL</RESULT>", "RESULT", false, "APPROVAL"},
    // An empty element, as XML writers spell it, is the empty value.
    {"<RESULT/>", "RESULT", false, ""},
    {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><EMVRES/></PAYMENTRESPONSE>", "EMVRES", false, ""},
    {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><EMVRES /></PAYMENTRESPONSE>", "EMVRES", false, ""},
    {"<PAYMENTRESPONSE><EMVRES\r\n/><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "EMVRES", false, ""},
    {"<PAYMENTRESPONSE><VNUNIQUEID/><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "VNUNIQUEID", false, ""},
    {"<PAYMENTRESPONSE><EMVRES></EMVRES ></PAYMENTRESPONSE>", "EMVRES", false, ""},
    {"<PAYMENTRESPONSE><RESULT code=\"0\"></RESULT></PAYMENTRESPONSE>", "RESULT", false, ""},
    {"<PAYMENTRESPONSE><EMVRES/><EMVRES>T8A:3030;</EMVRES></PAYMENTRESPONSE>", "EMVRES", true, "|T8A:3030;"},
    {"<PAYMENTRESPONSE><EMVRES code='1'/></PAYMENTRESPONSE>", "EMVRES", false, ""},
    // A reader of namespaces reads a prefixed element by its local name: one of the element,
    // which the lookup does not see. A longer name with a prefix is another element.
    {"<PAYMENTRESPONSE xmlns:p=\"urn:p\"><p:RESULT>DECLINE</p:RESULT><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>",
     "RESULT", true, "DECLINE|APPROVAL"},
    {"<PAYMENTRESPONSE xmlns:p=\"urn:p\"><p:RESULT>APPROVAL</p:RESULT></PAYMENTRESPONSE>", "RESULT", true,
     "APPROVAL"},
    {"<PAYMENTRESPONSE xmlns:p=\"urn:p\"><RESULT>APPROVAL</RESULT><p:RESULT/></PAYMENTRESPONSE>", "RESULT", true,
     "APPROVAL|"},
    {"<PAYMENTRESPONSE xmlns:p=\"urn:p\"><RESULT>DECLINE</RESULT><p:RESULTCODE>5</p:RESULTCODE></PAYMENTRESPONSE>",
     "RESULT", false, "DECLINE"},
    // Names of other letters and characters that XML lets stand in names are other elements.
    {"<PAYMENTRESPONSE><\xC3\xA9l\xC3\xA9ment a\xC2\xB7" "b=\"1\">x</\xC3\xA9l\xC3\xA9ment><RESULT>APPROVAL</RESULT>"
     "</PAYMENTRESPONSE>",
     "RESULT", false, "APPROVAL"},
    {"<PAYMENTRESPONSE><RESULT\xC2\xB7>DECLINE</RESULT\xC2\xB7><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", "RESULT",
     false, "APPROVAL"},
    // A reference the lookup keeps is a character to an XML reader.
    {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U&amp;1</VNUNIQUEID></PAYMENTRESPONSE>",
     "VNUNIQUEID", true, "U&1"},
    {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U&amp;1</VNUNIQUEID></PAYMENTRESPONSE>", "RESULT",
     false, "APPROVAL"},
    // A batch inquiry lists a unique id per transaction.
    {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><TRANSACTION><VNUNIQUEID>U-1</VNUNIQUEID></TRANSACTION>"
     "<TRANSACTION><VNUNIQUEID>U-2</VNUNIQUEID></TRANSACTION></PAYMENTRESPONSE>",
     "VNUNIQUEID", true, "U-1|U-2"},
    // What common writers add around the elements: a byte-order mark, the declaration, line
    // breaks and indentation, a namespace, an escaped reason text.
    {kWrittenReply, "RESULT", false, "APPROVAL"},
    {kWrittenReply, "VNUNIQUEID", false, "U-1"},
    {kWrittenReply, "EMVRES", false, "T8A:3030;"},
};

// A reply's element is refused only where an XML reader reads it otherwise than the engine's
// lookup: more than once, with another value, or not at all (the reply refused). Every row shows
// libxml2's reading beside the engine's judgement; where the engine takes the element, libxml2
// reads the very value the lookup gives (nothing for none).
TEST(GatewayReplyTest, ElementsAsAnXmlReaderReadsThem) {
    for (const ReplyRow& row : kReplyRows) {
        SCOPED_TRACE(std::string(row.element) + " of " + row.reply);
        EXPECT_EQ(xmlReading(row.reply, row.element), row.read);
        EXPECT_EQ(isAmbiguousElement(row.reply, row.element), row.ambiguous);
        // The engine takes what an XML reader reads, and refuses only what it reads otherwise.
        const std::string engine = GetXMLValuefromString(row.reply, row.element);
        const bool readAlike = row.read == engine || (row.read == "-" && engine.empty());
        EXPECT_EQ(readAlike, !row.ambiguous);
        if (!row.ambiguous) {
            EXPECT_FALSE(isMisplacedElement(row.reply, row.element));
        }
    }
}

// Replies libxml2 refuses where the lookup finds one approval: libxml2 reading on past the fault
// (its recovering mode) finds a decline beside it, or no RESULT at all. The engine reads none of
// them as a whole reply with its RESULT in its place.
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
        // A name that holds a character XML does not let stand in one (a no-break space, a multiplication sign)
        // is cut short there, the rest of the tag a fault: a RESULT beside the approval, or none.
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
        EXPECT_EQ(GetXMLValuefromString(reply, "RESULT"), "APPROVAL");
        EXPECT_EQ(xmlReading(reply, "RESULT"), "!");
        EXPECT_EQ(engine_test::xmlRecoveredReading(reply, "RESULT"), readOn);
        EXPECT_TRUE(isAmbiguousResult(reply));
        EXPECT_FALSE(isWholeMarkup(reply));
    }
}

// A misplaced element is one an XML reader finds elsewhere or in another form; the value is not
// judged, so markup or a reference inside the one plain element leaves it in its place.
TEST(GatewayReplyTest, MisplacedElements) {
    const std::pair<std::string, bool> cases[] = {
        {"<RESULT>APPR&#79;VAL</RESULT>", false},
        {"<RESULT><![CDATA[APPROVAL]]></RESULT>", false},
        {"<RESULT>DEC<!-- x -->LINE</RESULT>", false},
        {"<RESULT>A &amp; B</RESULT>", false},
        {"<RESULT>DECLINE</RESULT><RESULT>APPROVAL</RESULT>", true},
        {"<RESULT code=\"1\">APPROVAL</RESULT>", true},
        {"<RESULT>APPROVAL", true},
        {"</RESULT>APPROVAL<RESULT>", true},
        {"<!-- <RESULT>DECLINE</RESULT> --><RESULT>APPROVAL</RESULT>", true},
        {"<PAYMENTRESPONSE note='<RESULT>APPROVAL</RESULT>'></PAYMENTRESPONSE>", true},
        {"<!DOCTYPE r [<!ELEMENT r ANY>]><RESULT>DECLINE</RESULT>", true},
    };
    for (const auto& [reply, misplaced] : cases) {
        EXPECT_EQ(isMisplacedElement(reply, "RESULT"), misplaced) << reply;
        EXPECT_TRUE(isAmbiguousElement(reply, "RESULT")) << reply;
    }
}

// A reply an XML reader reads to its end, elements side by side or in one root, and replies it
// does not (cut short anywhere, or closed out of order), with libxml2's verdict beside each.
TEST(GatewayReplyTest, RepliesReadToTheirEnd) {
    const std::pair<std::string, bool> replies[] = {
        {kWrittenReply, true},
        {"", true},
        {"<RESULT>APPROVAL</RESULT><CARDTRANSACTIONAMOUNT>12.84</CARDTRANSACTIONAMOUNT>", true},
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
        EXPECT_EQ(isWholeMarkup(reply), whole) << reply;
        EXPECT_EQ(xmlReading(reply, "RESULT") != "!", whole) << reply;
    }
}

// The flows act on a RESULT only when it is exactly "APPROVAL"; a value that a reader ignoring
// letter case or the blanks around it takes for approval is ambiguous, while every other value
// (a decline in any spelling) is read as it stands.
TEST(GatewayReplyTest, ApprovalSpelledAnotherWay) {
    const std::pair<std::string, bool> results[] = {
        {"APPROVAL", false},
        {"approval", true},
        {"Approval", true},
        {" APPROVAL ", true},
        {"APPROVAL\n", true},
        {"\r\n\tAPPROVAL", true},
        {"APPROVAL\xC2\xA0", true},      // a no-break space
        {"\xEF\xBB\xBF" "APPROVAL", true},  // a byte-order mark
        {"DECLINE", false},
        {" declined ", false},
        {"APPROVED", false},
        {"NOT APPROVAL", false},
        {"APPRO VAL", false},
        {"ERROR", false},
        {"", false},
    };
    for (const auto& [result, ambiguous] : results) {
        const std::string reply = "<PAYMENTRESPONSE><RESULT>" + result + "</RESULT></PAYMENTRESPONSE>";
        EXPECT_EQ(isAmbiguousResult(reply), ambiguous) << reply;
    }
    // The element's own ambiguity counts too, and a reply without a RESULT is none.
    EXPECT_TRUE(isAmbiguousResult("<RESULT>DECLINE</RESULT><RESULT>APPROVAL</RESULT>"));
    EXPECT_FALSE(isAmbiguousResult("<PAYMENTRESPONSE><RESTEXT>approval</RESTEXT></PAYMENTRESPONSE>"));
}

}  // namespace
