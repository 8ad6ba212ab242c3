#include <gtest/gtest.h>

#include <string>

#include "TagText.h"

namespace {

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
    };
    for (const auto& [reply, ambiguous] : cases) EXPECT_EQ(isAmbiguousElement(reply, "RESULT"), ambiguous) << reply;
}

}  // namespace
