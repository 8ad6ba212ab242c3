#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "engine/GatewayClient.h"
#include "engine/TagText.h"

namespace {

void collect(const xmlNode* node, const char* name, std::vector<std::string>& texts) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0) {
            xmlChar* content = xmlNodeGetContent(node);
            texts.emplace_back(content ? reinterpret_cast<const char*>(content) : "");
            xmlFree(content);
        }
        collect(node->children, name, texts);
    }
}

// The texts of every element of the name as libxml2 reads the reply (wrapped in one root, after
// its XML declaration if it has one); {"<not well-formed>"} when libxml2 refuses it.
std::vector<std::string> xmlReading(const std::string& reply, const char* name) {
    std::string body = reply;
    std::string declaration;
    if (body.rfind("<?xml ", 0) == 0) {
        const size_t end = body.find("?>") + 2;
        declaration = body.substr(0, end);
        body.erase(0, end);
    }
    const std::string document = declaration + "<w>" + body + "</w>";
    xmlDocPtr parsed = xmlReadMemory(document.data(), static_cast<int>(document.size()), "reply.xml", "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (parsed == nullptr) return {"<not well-formed>"};
    std::vector<std::string> texts;
    collect(xmlDocGetRootElement(parsed), name, texts);
    xmlFreeDoc(parsed);
    return texts;
}

// The element as the engine reads it: none, or the lookup's value.
std::vector<std::string> flatReading(const std::string& reply, const char* name) {
    if (reply.find("<" + std::string(name) + ">") == std::string::npos) return {};
    return {GetXMLValuefromString(reply, name)};
}

// A reply's RESULT is read one way only when the reply holds it once, in its plain form, with a
// plain value; every other form could read otherwise to the page than to the engine.
TEST(GatewayReplyTest, AmbiguousResults) {
    const std::pair<std::string, bool> cases[] = {
        {"<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", false},
        {"<PAYMENTRESPONSE><RESTEXT>no result</RESTEXT></PAYMENTRESPONSE>", false},
        {"", false},
        {"<RESULT></RESULT>", false},
        {"<RESULTS>x</RESULTS><RESULT>DECLINE</RESULT><RESULTCODE>5</RESULTCODE>", false},
        {"<RESTEXT>A &amp; B</RESTEXT><RESULT>DECLINE</RESULT>", false},
        {"<RESULT>DECLINE</RESULT><RESULT>APPROVAL</RESULT>", true},
        {"<RESULT>APPROVAL</RESULT><RESULT>APPROVAL</RESULT>", true},
        {"<RESULT >DECLINE</RESULT><RESULT>APPROVAL</RESULT>", true},
        {"<RESULT code=\"1\">APPROVAL</RESULT>", true},
        {"<RESULT\n>APPROVAL</RESULT>", true},
        {"<RESULT>APPROVAL</RESULT >", true},
        {"<RESULT/><RESULT>APPROVAL</RESULT>", true},
        {"<RESULT/>", true},
        {"<RESULT>APPROVAL", true},
        {"APPROVAL</RESULT>", true},
        {"</RESULT>APPROVAL<RESULT>", true},
        {"<RESULT>APPROVAL</RESULT></RESULT>", true},
        {"<!-- <RESULT>DECLINE</RESULT> --><RESULT>APPROVAL</RESULT>", true},
        {"<RESULT>APPR&#79;VAL</RESULT>", true},
        {"<RESULT><![CDATA[APPROVAL]]></RESULT>", true},
        {"<RESULT>DEC<!-- x -->LINE</RESULT>", true},
        // Inside a comment, a CDATA section or a processing instruction an XML reader sees no
        // element at all, where the flat lookup finds one.
        {"<!-- <RESULT>APPROVAL</RESULT> -->", true},
        {"<PAYMENTRESPONSE><![CDATA[<RESULT>APPROVAL</RESULT>]]></PAYMENTRESPONSE>", true},
        {"<?note <RESULT>APPROVAL</RESULT> ?>", true},
        {"<!-- <RESULT>APPROVAL</RESULT>", true},
        {"<!-- --><RESULT>DECLINE</RESULT><!-- </RESULT> -->", true},
        // Sections that do not hold the element change nothing.
        {"<?xml version=\"1.0\"?><!-- reply --><RESULT>DECLINE</RESULT><![CDATA[x]]>", false},
        {"<!-- <RESULTCODE>1</RESULTCODE> --><RESULT>APPROVAL</RESULT>", false},
        // A declaration's internal subset holds the element where an XML reader sees none, or
        // defines an entity that makes one where the lookup finds none: any declaration other than
        // a comment or CDATA section is ambiguous.
        {"<!DOCTYPE r [<!ENTITY e \"<RESULT>APPROVAL</RESULT>\">]><r/>", true},
        {"<!DOCTYPE r [<!ENTITY e \"&#60;RESULT&#62;APPROVAL&#60;/RESULT&#62;\">]><r>&e;</r>", true},
        {"<!DOCTYPE PAYMENTRESPONSE><PAYMENTRESPONSE><RESULT>DECLINE</RESULT></PAYMENTRESPONSE>", true},
        {"<RESULT>DECLINE</RESULT><!ELEMENT RESULT ANY>", true},
        // Inside another tag (a quoted attribute value, or a tag left open) a tag is no element.
        {"<PAYMENTRESPONSE note='<RESULT>APPROVAL</RESULT>'></PAYMENTRESPONSE>", true},
        {"<PAYMENTRESPONSE note=\"<RESULT>APPROVAL</RESULT>\"><RESULT>DECLINE</RESULT></PAYMENTRESPONSE>", true},
        {"<PAYMENTRESPONSE note='open><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", true},
        {"<PAYMENTRESPONSE <RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>", true},
        // A ">" inside a quoted value ends no tag; quotes in an element's text are text.
        {"<PAYMENTRESPONSE note='a > b'><RESULT>DECLINE</RESULT></PAYMENTRESPONSE>", false},
        {"<RESTEXT>Don't \"quote\"</RESTEXT><RESULT>APPROVAL</RESULT>", false},
    };
    for (const auto& [reply, ambiguous] : cases) {
        EXPECT_EQ(isAmbiguousElement(reply, "RESULT"), ambiguous) << reply;
        // What the reader does not call ambiguous, an XML reader reads the same way.
        if (!ambiguous) {
            EXPECT_EQ(xmlReading(reply, "RESULT"), flatReading(reply, "RESULT")) << reply;
            EXPECT_FALSE(isMisplacedElement(reply, "RESULT")) << reply;
        }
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
        {"<!DOCTYPE r><RESULT>DECLINE</RESULT>", true},
    };
    for (const auto& [reply, misplaced] : cases) {
        EXPECT_EQ(isMisplacedElement(reply, "RESULT"), misplaced) << reply;
        EXPECT_TRUE(isAmbiguousElement(reply, "RESULT")) << reply;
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
