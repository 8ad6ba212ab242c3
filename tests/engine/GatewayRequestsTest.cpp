// clang-format off
#include "engine/GatewayRequests.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/VarnelData.h"

namespace {

using namespace engine_test;

using Elements = std::vector<std::pair<std::string, std::string>>;  // name, text as written

// Expected document for one request. goldenText turns it into the exact text and decoded turns its
// lists into what a parser should read, so one golden serves both comparisons in expectDocument.
// Values are held as they stand in the document, with their entities already written.
struct Golden {
    // VNVERSION is left out here because goldenText and decoded both put it in front themselves.
    // The order counts, since the lists are compared as vectors.
    Elements header;
    // False means that the CUSTOMER section is absent, which differs from a section with no
    // elements: goldenText then writes no CUSTOMER tags at all.
    bool customer = true;
    Elements customerElements;
};

// Joins the elements without escaping and without white space between them, because the result is
// compared byte for byte. A golden value must therefore bring its own entities, as
// "T3&lt;&amp;&gt;" does for a track that holds "T3<&>".
std::string goldenText(const Golden& golden) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PAYMENTREQUEST><TRANSACTIONHEADER><VNVERSION>3</VNVERSION>";
    for (const auto& [name, value] : golden.header) text += "<" + name + ">" + value + "</" + name + ">";
    text += "</TRANSACTIONHEADER>";
    if (golden.customer) {
        text += "<CUSTOMER>";
        for (const auto& [name, value] : golden.customerElements) text += "<" + name + ">" + value + "</" + name + ">";
        text += "</CUSTOMER>";
    }
    return text + "</PAYMENTREQUEST>";
}

// The document as a real XML parser reads it: each section's elements with their decoded text.
struct Parsed {
    // Stays false both when the text does not parse and when the root has another name, so a test
    // that asserts it covers the two cases.
    bool wellFormed = false;
    Elements header;
    Elements customerElements;
    bool customer = false;
};

// Reads the text with libxml2 in its strict mode: without the recover option a malformed document
// gives null instead of a partial tree. Messages are switched off because the result reports the
// failure, and network access is barred.
Parsed parse(const std::string& text) {
    Parsed parsed;
    xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "request.xml", "UTF-8",
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document) return parsed;
    const xmlNode* root = xmlDocGetRootElement(document);
    // An element of another name still has its sections read below, but wellFormed remains false
    // for it.
    parsed.wellFormed = root && xmlStrcmp(root->name, BAD_CAST "PAYMENTREQUEST") == 0;
    for (const xmlNode* section = root ? root->children : nullptr; section; section = section->next) {
        if (section->type != XML_ELEMENT_NODE) continue;
        const bool header = xmlStrcmp(section->name, BAD_CAST "TRANSACTIONHEADER") == 0;
        // A section that is not the header counts as the customer section whatever its name, so an
        // unexpected section shows up in the comparison instead of being passed over.
        if (!header) parsed.customer = true;
        Elements& out = header ? parsed.header : parsed.customerElements;
        for (const xmlNode* element = section->children; element; element = element->next) {
            if (element->type != XML_ELEMENT_NODE) continue;
            // xmlNodeGetContent returns a new buffer with the references decoded and the text of
            // nested elements joined. The caller owns it, so it is copied into a std::string
            // before xmlFree.
            xmlChar* content = xmlNodeGetContent(element);
            out.emplace_back(reinterpret_cast<const char*>(element->name),
                             content ? reinterpret_cast<const char*>(content) : "");
            xmlFree(content);
        }
    }
    // Frees the whole tree, root and sections included. The result holds copies of the strings and
    // so outlives it.
    xmlFreeDoc(document);
    return parsed;
}

// What the parser gives for the golden elements: the texts decoded, VNVERSION first.
Elements decoded(const Elements& elements, bool header) {
    Elements out;
    if (header) out.emplace_back("VNVERSION", "3");
    // Taken by value, since the loop below rewrites the text while the golden must stay as
    // written.
    for (auto [name, value] : elements) {
        // The ampersand comes last on purpose. "&amp;lt;" stands for the text "&lt;"; were "&amp;"
        // replaced first, the next round would find "&lt;" in the result and turn it into "<".
        for (const auto& [entity, character] :
             std::vector<std::pair<std::string, std::string>>{{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
            // The search goes on one character after the replacement, so a character just produced
            // does not take part in another match: "&amp;amp;" becomes "&amp;" and stays so.
            for (size_t at = value.find(entity); at != std::string::npos; at = value.find(entity, at + 1))
                value.replace(at, entity.size(), character);
        }
        out.emplace_back(name, value);
    }
    return out;
}

void expectDocument(const std::string& text, const Golden& golden, const std::string& what) {
    // Compares the exact text first, which fixes order and escaping. A mismatch does not end the
    // check, so the parsed comparison below still tells which element differs.
    EXPECT_EQ(text, goldenText(golden)) << what;
    const Parsed parsed = parse(text);
    // The assertion leaves this helper alone, not the calling test, so a table loop goes on with
    // its next row. Without a parsed document the comparisons below would only report empty lists.
    ASSERT_TRUE(parsed.wellFormed) << what << ": " << text;
    EXPECT_EQ(parsed.header, decoded(golden.header, true)) << what;
    EXPECT_EQ(parsed.customer, golden.customer) << what;
    EXPECT_EQ(parsed.customerElements, decoded(golden.customerElements, false)) << what;
}

// A sale request as the entry operation leaves it.
void fillSale(VarnelData& record) {
    record.TransactionType = "SALE";
    record.VNUSER = "merchant-user";
    record.VNPASS = kPassword;
    record.VNCLIENTID = "1001";
    record.VNKEY = kClientKey;
    // Amounts are in cents. The net amount in the document is 1000 - 150 - 50 = 800, which is the
    // "8.00" of saleHeader.
    record.Amount = 1000;
    record.AmountAdj = 150;
    record.AmountTax = 50;
    record.Res_InvoiceNubmer = "INV-7";
    record.VN_TRACE = "5123123456789042";
    record.DISABLECF = "FALSE";
    record.REQUESTTOKEN = "FALSE";
    record.ADDCUSTOMER = "FALSE";
    record.VNREADER = "QP770";
    record.SOURCE = "MOBILE";
    record.Unit_SN = "81075207";
    record.ZIP = "60601";
    record.STATE = "IL";
}

// The header of fillSale's record for a type, with VNUNIQUEID for a credit.
Elements saleHeader(const std::string& type, const std::string& cardPresent, const std::string& uniqueId = "") {
    // Written out in document order. VNSALEAMOUNT is the net amount, while the adjustment and the
    // tax are listed with their own values.
    Elements header = {{"VNUSER", "merchant-user"}, {"VNPASS", kPassword},      {"VNCLIENTID", "1001"},
                       {"VNKEY", kClientKey},       {"VNTRANSACTIONTYPE", type}, {"VNSALEAMOUNT", "8.00"},
                       {"VNADJAMOUNT", "1.50"},     {"VNSALETAX", "0.50"},       {"VNINVOICENUMBER", "INV-7"},
                       {"VNTRACE", "5123123456789042"}};
    // The id belongs between VNTRACE and CARDPRESENT. An empty id stands for a header without the
    // element, as in a plain sale.
    if (!uniqueId.empty()) header.emplace_back("VNUNIQUEID", uniqueId);
    header.emplace_back("CARDPRESENT", cardPresent);
    header.emplace_back("DISABLECF", "FALSE");
    return header;
}

// The customer section of fillSale's record around a payment block.
Elements saleCustomer(const std::string& media, const Elements& payment, const Elements& afterPayment,
                      const std::string& readerOrReason = "VNREADER", const std::string& readerValue = "QP770") {
    Elements customer = {{"ADDCUSTOMER", "FALSE"}, {"REQUESTTOKEN", "FALSE"}, {"VNMEDIA", media}};
    // The payment block follows VNMEDIA directly; elements such as TRACK3 come after it and before
    // the reader or reason element.
    customer.insert(customer.end(), payment.begin(), payment.end());
    customer.insert(customer.end(), afterPayment.begin(), afterPayment.end());
    // An empty value leaves the element out. The void tests use this: they name EMVREASONCODE in
    // place of VNREADER and pass "" where no reason code is expected.
    if (!readerValue.empty()) customer.emplace_back(readerOrReason, readerValue);
    return customer;
}

// Ends a customer section in place. The flags go in front of the fixed elements, so CONTACTLESS or
// QUICKCHIP stands before STATE. Call it last, after everything else has been added.
void appendTail(Elements& customer, const Elements& flags = {}) {
    customer.insert(customer.end(), flags.begin(), flags.end());
    for (const auto& element : Elements{{"STATE", "IL"}, {"ZIP", "60601"}, {"SOURCE", "MOBILE"}, {"DEVICESN", "81075207"}})
        customer.push_back(element);
}

class GatewayRequestsTest : public EngineTest {};

// Card-present and card-not-present sales: each row changes fillSale's record and gives the
// document's elements.
struct SaleCase {
    const char* name;
    // Runs on a record that fillSale has just filled, so a row states just what differs from the
    // swiped sale's common fields.
    std::function<void(VarnelData&)> change;
    Golden golden;
};

// Both lists are taken by value: the customer list is extended here and then moved into the
// golden, and a caller's named list is left as it was. The customer section is marked present, so
// documents without one build their Golden directly.
Golden withTail(Elements header, Elements customer, const Elements& flags = {}) {
    appendTail(customer, flags);
    return Golden{std::move(header), true, std::move(customer)};
}

TEST_F(GatewayRequestsTest, SalesByPaymentBlock) {
    Elements tokenHeader = saleHeader("SALE", "FALSE");
    // Index 4 is the place after VNKEY and before VNTRANSACTIONTYPE.
    tokenHeader.insert(tokenHeader.begin() + 4, {"AUTHTOKEN", "auth-1"});
    Elements tokenCustomer = saleCustomer("CC", {}, {});
    // Index 3 is the place after VNMEDIA and before VNREADER, where the payment block goes.
    tokenCustomer.insert(tokenCustomer.begin() + 3, {"VNTOKEN", kToken});
    // The expiry is held as YYMM, so "2512" gives EXP_MM 12 and EXP_YY 25, while one of three
    // characters gives neither element. Some rows set a track that must not appear: the ACH sale
    // has an ECHECK block instead, and the batch inquiry and the close have no customer section. A
    // credit with a track still has CARDPRESENT FALSE.
    const SaleCase cases[] = {
        {"swipe", [](VarnelData& r) { r.Track = r.Track1 = kTrack1.substr(1); },
         withTail(saleHeader("SALE", "TRUE"), saleCustomer("CC", {{"TRACK1", kTrack1.substr(1)}}, {}))},
        {"debit swipe, contactless",
         [](VarnelData& r) {
             // Contactless and fallback come back as elements of the tail. The debit flag has no
             // element of its own in the expected document; the three DEBIT elements carry the
             // values set on the next line.
             r.VN_isDebit = r.VN_isContactless = r.VN_EMVFallback = true;
             r.Track = kTrack2, r.PinBlock = kPinBlock, r.KSN = kKsn, r.PinData = kPinData;
         },
         withTail(saleHeader("SALE", "TRUE"),
                  saleCustomer("CC", {{"TRACK2", kTrack2}, {"DEBITPIN", kPinBlock}, {"DEBITKSN", kKsn}, {"DEBITDATA", kPinData}}, {}),
                  {{"CONTACTLESS", "TRUE"}, {"EMVFALLBACK", "TRUE"}})},
        {"keyed", [](VarnelData& r) { r.VN_isKeyed = true, r.CardNumber = kPan, r.ExpDate = "2512", r.CVV2 = kCvv; },
         withTail(saleHeader("SALE", "FALSE"),
                  saleCustomer("CC", {{"CARDNUMBER", kPan}, {"EXP_MM", "12"}, {"EXP_YY", "25"}, {"CVV2", kCvv}}, {}))},
        {"keyed, expiry of 3", [](VarnelData& r) { r.VN_isKeyed = true, r.CardNumber = kPan, r.ExpDate = "251", r.CVV2 = kCvv; },
         withTail(saleHeader("SALE", "FALSE"), saleCustomer("CC", {{"CARDNUMBER", kPan}, {"CVV2", kCvv}}, {}))},
        {"token", [](VarnelData& r) { r.Res_Token = kToken, r.AUTHTOKEN = "auth-1"; }, withTail(tokenHeader, tokenCustomer)},
        {"credit", [](VarnelData& r) { r.TransactionType = "CREDIT", r.VNUniqID = "U-42", r.Track = kTrack2; },
         withTail(saleHeader("CREDIT", "FALSE", "U-42"), saleCustomer("CC", {{"TRACK2", kTrack2}}, {}))},
        {"ach", [](VarnelData& r) { r.VN_isACH = true, r.Track = kTrack2; },
         withTail(saleHeader("SALE", "TRUE"), saleCustomer("ECHECK", {{"BANKACCTTYPE", "CHECKING"}}, {}))},
        {"batch inquiry", [](VarnelData& r) { r.TransactionType = "BATCHINQUIRY", r.Track = kTrack2; },
         Golden{saleHeader("BATCHINQUIRY", "FALSE"), false, {}}},
        {"close", [](VarnelData& r) { r.TransactionType = "CLOSE", r.Track = kTrack2; },
         Golden{saleHeader("CLOSE", "FALSE"), false, {}}},
    };
    for (const SaleCase& c : cases) {
        // A new record per row, because the changes set flags that would otherwise reach the rows
        // after it, and because building the document can alter the record.
        VarnelData record;
        fillSale(record);
        c.change(record);
        expectDocument(GenerateAPIV3XML(record), c.golden, c.name);
    }
}

// For a void the unique id is expected in the customer section's payment block, not in the header
// where a credit has it; hence saleHeader is called without an id.
TEST_F(GatewayRequestsTest, VoidWithoutAutomaticReversal) {
    VarnelData record;
    fillSale(record);
    record.TransactionType = "VOID";
    record.VNUniqID = "U-42";
    // Without a reason code the document has no EMVREASONCODE, and the reader that fillSale set is
    // not sent in its place.
    record.Req_EMVReasonCode = "";
    Golden golden{saleHeader("VOID", "FALSE"), true,
                  saleCustomer("CC", {{"EMVAUTOREVERSAL", "FALSE"}, {"VNUNIQUEID", "U-42"}}, {}, "EMVREASONCODE", "")};
    appendTail(golden.customerElements);
    expectDocument(GenerateAPIV3XML(record), golden, "void");

    // Without a unique id a keyed card's number and expiry identify the sale.
    record.VNUniqID.clear();
    record.VN_isKeyed = true;
    record.CardNumber = kPan;
    record.ExpDate = "2512";
    // The keyed block takes the place of VNUNIQUEID: "2512" is split into month 12 and year 25. No
    // CVV2 is expected, as the record has none here.
    Golden keyed{saleHeader("VOID", "FALSE"), true,
                 saleCustomer("CC", {{"EMVAUTOREVERSAL", "FALSE"}, {"CARDNUMBER", kPan}, {"EXP_MM", "12"}, {"EXP_YY", "25"}},
                              {}, "EMVREASONCODE", "")};
    appendTail(keyed.customerElements);
    expectDocument(GenerateAPIV3XML(record), keyed, "keyed void");
}

// Covers the void with the automatic flag set: reason code, both tracks, chip tags and the quick
// chip flag together, which fixes their order in one document.
TEST_F(GatewayRequestsTest, AutomaticReversalOfAChipSale) {
    VarnelData record;
    fillSale(record);
    record.TransactionType = "VOID";
    record.VN_EMVAutoReversal = true;
    record.VNUniqID = "U-42";
    record.Req_EMVReasonCode = "2502";
    record.Track = kTrack2;
    // Holds the three characters that must be escaped, so the golden below shows them as entities
    // and the parser must give them back.
    record.Track3 = "T3<&>";
    record.VN_isQuickChip = true;
    // T57, TFF21 and TFF1F are expected to be taken out. The four other tags keep their order and
    // their closing semicolons.
    record.EMVTag = "T57:" + kPan + "D2512;T5A:0102;TFF21:AA;T9F27:80;TFF1F:BB;TDF79:0467;TDF78:81075207;";
    Golden golden{saleHeader("VOID", "FALSE"), true,
                  saleCustomer("CC", {{"EMVAUTOREVERSAL", "TRUE"}, {"VNUNIQUEID", "U-42"}, {"TRACK2", kTrack2}},
                               {{"TRACK3", "T3&lt;&amp;&gt;"}}, "EMVREASONCODE", "2502")};
    // Added by hand because EMVTAG follows EMVREASONCODE, which saleCustomer puts last.
    golden.customerElements.emplace_back("EMVTAG", "T5A:0102;T9F27:80;TDF79:0467;TDF78:81075207;");
    appendTail(golden.customerElements, {{"QUICKCHIP", "TRUE"}});
    expectDocument(GenerateAPIV3XML(record), golden, "auto reversal");
    EXPECT_EQ(record.EMVTag, "T5A:0102;T9F27:80;TDF79:0467;TDF78:81075207;");  // stripped in the record
}

// The engine's reversal names the sale it is given, whatever the record's UID holds, with the
// block its automatic-reversal flag chooses: an automatic void carries the id and the track alone
// (a keyed card has none); any other the id, or a keyed card's number when there is none, then the
// expiry and the CVV2. Without an id the other fields and the trace of the header name the sale.
TEST_F(GatewayRequestsTest, AReversalNamesTheSaleItIsGiven) {
    struct Case {
        const char* name;
        // Goes into VN_EMVAutoReversal and decides which kind of block is expected.
        bool automatic;
        bool keyed;
        // The id handed to ReversalXML; empty means that the sale has none.
        const char* sale;
        // The elements expected between VNMEDIA and the tail, beginning with EMVAUTOREVERSAL.
        Elements payment;
    };
    const Case cases[] = {
        {"automatic, swiped, with an id", true, false, "U-1",
         {{"EMVAUTOREVERSAL", "TRUE"}, {"VNUNIQUEID", "U-1"}, {"TRACK2", kTrack2}}},
        {"automatic, swiped, without an id", true, false, "", {{"EMVAUTOREVERSAL", "TRUE"}, {"TRACK2", kTrack2}}},
        {"automatic, keyed, with an id", true, true, "U-1", {{"EMVAUTOREVERSAL", "TRUE"}, {"VNUNIQUEID", "U-1"}}},
        {"automatic, keyed, without an id", true, true, "", {{"EMVAUTOREVERSAL", "TRUE"}}},
        {"not automatic, swiped, with an id", false, false, "U-1",
         {{"EMVAUTOREVERSAL", "FALSE"}, {"VNUNIQUEID", "U-1"}, {"EXP_MM", "12"}, {"EXP_YY", "25"}}},
        {"not automatic, swiped, without an id", false, false, "",
         {{"EMVAUTOREVERSAL", "FALSE"}, {"EXP_MM", "12"}, {"EXP_YY", "25"}}},
        {"not automatic, keyed, with an id", false, true, "U-1",
         {{"EMVAUTOREVERSAL", "FALSE"}, {"VNUNIQUEID", "U-1"}, {"EXP_MM", "12"}, {"EXP_YY", "25"}, {"CVV2", kCvv}}},
        {"not automatic, keyed, without an id", false, true, "",
         {{"EMVAUTOREVERSAL", "FALSE"}, {"CARDNUMBER", kPan}, {"EXP_MM", "12"}, {"EXP_YY", "25"}, {"CVV2", kCvv}}},
    };
    // The eight rows are the combinations of automatic or not, keyed or swiped, and with or
    // without an id.
    for (const Case& c : cases) {
        VarnelData record;
        fillSale(record);
        record.TransactionType = "VOID";
        record.VN_EMVAutoReversal = c.automatic;
        record.VNUniqID = "U-42";  // the UID the request brought
        record.VN_isKeyed = c.keyed;
        // Set for swiped cards too. The automatic rows thereby show that the expiry is left out,
        // and the swiped rows that are not automatic show that it is sent without a card number.
        record.ExpDate = "2512";
        if (c.keyed) {
            record.CardNumber = kPan;
            record.CVV2 = kCvv;
        } else {
            // The track is expected in the automatic rows alone; a swiped reversal that is not
            // automatic must leave it out.
            record.Track = kTrack2;
        }
        Golden golden{saleHeader("VOID", "FALSE"), true, saleCustomer("CC", c.payment, {}, "EMVREASONCODE", "")};
        appendTail(golden.customerElements);
        expectDocument(ReversalXML(record, c.sale), golden, c.name);
    }
}

// The query has its own header order, with the invoice number before the amount, and its own
// transaction type although the record says SALE. It has neither VNTRACE nor CARDPRESENT, and its
// customer section is reduced to the medium and the state.
TEST_F(GatewayRequestsTest, ConsumerFeeQuery) {
    VarnelData record;
    fillSale(record);
    record.VNCUSTOMID1 = "C1";
    record.CUSTOMDATA = "note";
    // Set to show that the track does not enter the document: the golden has no TRACK2.
    record.Track = kTrack2;
    Golden golden{{{"VNUSER", "merchant-user"},
                   {"VNPASS", kPassword},
                   {"VNCLIENTID", "1001"},
                   {"VNKEY", kClientKey},
                   {"VNTRANSACTIONTYPE", "GETCONSUMERFEE"},
                   {"VNINVOICENUMBER", "INV-7"},
                   {"VNSALEAMOUNT", "10.00"},  // the amount itself, not the net amount
                   {"DISABLECF", "FALSE"},
                   {"VNCUSTOMID1", "C1"},
                   {"CUSTOMDATA", "note"}},
                  true,
                  {{"VNMEDIA", "CC"}, {"STATE", "IL"}}};
    expectDocument(ConsumerFeeXML(record), golden, "fee");
}

TEST_F(GatewayRequestsTest, EmvUpdate) {
    VarnelData record;
    fillSale(record);
    record.VNUniqID = "U-42";
    // The update sends this list, which is a different field from the EMVTag of a sale.
    record.EMVTag3305 = "T8A:3030;T9F27:40;";
    // The tag list stands in the header here, and there is no customer section. A reader of EMVTAG
    // must therefore look in both sections, as the test of terminal values does.
    Golden golden{{{"VNUSER", "merchant-user"},
                   {"VNPASS", kPassword},
                   {"VNCLIENTID", "1001"},
                   {"VNKEY", kClientKey},
                   {"VNTRANSACTIONTYPE", "UPDATEEMV"},
                   {"VNUNIQUEID", "U-42"},
                   {"EMVTAG", "T8A:3030;T9F27:40;"}},
                  false,
                  {}};
    expectDocument(Update3305XML(record, "U-42"), golden, "update");
}

TEST_F(GatewayRequestsTest, MarkupInCardAndPayloadValuesStaysText) {
    VarnelData record;
    fillSale(record);
    record.Track = kTrack2;
    record.NAME = "O'NEIL & <SONS>";
    // Written raw, this would close its own element and add a second VNSALEAMOUNT of 0.01 to the
    // header.
    record.DESCRIPTION = "</DESCRIPTION><VNSALEAMOUNT>0.01</VNSALEAMOUNT><DESCRIPTION>";
    record.CUSTOMERNAME = "Tom &amp; Jerry";  // already escaped by the page: passes unchanged
    record.EMAIL = std::string("a\x03@b\0.c", 8);
    const std::string text = GenerateAPIV3XML(record);
    const Parsed parsed = parse(text);
    ASSERT_TRUE(parsed.wellFormed) << text;
    // Counted instead of looked up, since a lookup would stop at the first amount and miss one
    // that was added.
    int saleAmounts = 0;
    for (const auto& [name, value] : parsed.header) {
        if (name == "VNSALEAMOUNT") {
            ++saleAmounts;
            EXPECT_EQ(value, "8.00");
        }
        if (name == "DESCRIPTION") {
            // The whole markup must come back as plain text of the one element, unshortened.
            EXPECT_EQ(value, record.DESCRIPTION);
        }
    }
    EXPECT_EQ(saleAmounts, 1);
    // Gives the first element of that name. The marker keeps an absent element apart from an empty
    // one.
    const auto value = [&](const std::string& name) {
        for (const auto& [elementName, text] : parsed.customerElements)
            if (elementName == name) return text;
        return std::string("<missing>");
    };
    EXPECT_EQ(value("ACCHOLDERNAME"), "O'NEIL & <SONS>");
    EXPECT_EQ(value("CUSTOMERNAME"), "Tom & Jerry");
    EXPECT_EQ(value("EMAIL"), "a@b.c");
    // Checks the raw text, because parsing hides how a character was written: the apostrophe stays
    // as it is, while "&" and "<" become entities.
    EXPECT_NE(text.find("<ACCHOLDERNAME>O'NEIL &amp; &lt;SONS&gt;</ACCHOLDERNAME>"), std::string::npos);
}

// What the terminal and the card gave reaches the gateway as the very text the engine holds, a
// reference in it included (a ZIP typed on the terminal too); a value of the request keeps the
// references the page wrote.
TEST_F(GatewayRequestsTest, TerminalValuesReachTheGatewayAsGiven) {
    struct Case {
        const char* name;
        // Fills in the values under test and whatever flags choose the payment block that carries
        // them.
        std::function<void(VarnelData&)> set;
        std::function<std::string(VarnelData&)> build;
        // Names of the elements to compare; the expected text is worked out in the loop.
        std::vector<std::string> elements;
    };
    const auto request = [](VarnelData& r) { return GenerateAPIV3XML(r); };
    // Text that looks partly escaped. Were its references kept, the parser would read "411&1<"; it
    // has to read the same characters that stand here, so each "&" must be escaped again.
    const std::string given = "4&#49;1&amp;1&lt;";
    const Case cases[] = {
        {"keyed sale",
         [&](VarnelData& r) {
             // The flag marks the ZIP as typed on the terminal, which puts it under the rule for
             // terminal values. The last part of the test leaves it unset.
             r.VN_isKeyed = true, r.zipKeyedOnTerminal = true;
             r.CardNumber = r.CVV2 = r.ZIP = r.VNREADER = r.Unit_SN = given, r.ExpDate = "25&#49;2";
         },
         request, {"CARDNUMBER", "CVV2", "EXP_MM", "ZIP", "VNREADER", "DEVICESN"}},
        {"sale with PIN data and chip tags",
         [&](VarnelData& r) {
             r.Track = kTrack2;
             r.PinBlock = r.KSN = r.PinData = r.EMVTag = given;
         },
         request, {"DEBITPIN", "DEBITKSN", "DEBITDATA", "EMVTAG"}},
        {"reversal of a keyed sale",
         [&](VarnelData& r) {
             r.TransactionType = "VOID", r.VN_isKeyed = true;
             // The first two characters are "2&", so EXP_YY carries a lone ampersand.
             r.CardNumber = r.CVV2 = given, r.ExpDate = "2&#49;12";
         },
         request, {"CARDNUMBER", "CVV2", "EXP_YY"}},
        {"EMV update", [&](VarnelData& r) { r.EMVTag3305 = given; }, [](VarnelData& r) { return Update3305XML(r, r.VNUniqID); },
         {"EMVTAG"}},
    };
    for (const Case& c : cases) {
        VarnelData record;
        fillSale(record);
        c.set(record);
        // Worked out before the document is built, since the builders take a record they may
        // change.
        std::vector<std::pair<std::string, std::string>> expected;
        for (const std::string& name : c.elements) {
            // Month and year are cut from the raw expiry: "25&#49;2" gives "&#49;2" as the month,
            // and "2&#49;12" gives "2&" as the year.
            const std::string value = name == "EXP_MM" ? record.ExpDate.substr(2)
                                     : name == "EXP_YY" ? record.ExpDate.substr(0, 2)
                                                        : given;
            expected.emplace_back(name, value);
        }
        const Parsed parsed = parse(c.build(record));
        ASSERT_TRUE(parsed.wellFormed) << c.name;
        for (const auto& [name, value] : expected) {
            std::string read = "<missing>";
            // Both sections are searched because the EMV update has its EMVTAG in the header.
            for (const Elements* section : {&parsed.header, &parsed.customerElements})
                for (const auto& [elementName, text] : *section)
                    if (elementName == name) read = text;
            EXPECT_EQ(read, value) << c.name << " " << name;
        }
    }
    // The request's own ZIP keeps the page's references.
    VarnelData record;
    fillSale(record);
    record.Track = kTrack2;
    // Here the reference must survive as a reference, so that the parser turns "&#49;" into "1"
    // and reads 60601.
    record.ZIP = "6060&#49;";
    const Parsed parsed = parse(GenerateAPIV3XML(record));
    const auto zip = std::find_if(parsed.customerElements.begin(), parsed.customerElements.end(),
                                  [](const auto& element) { return element.first == "ZIP"; });
    // Asserted, because the next line reads through the iterator and the end iterator must not be
    // dereferenced.
    ASSERT_NE(zip, parsed.customerElements.end());
    EXPECT_EQ(zip->second, "60601");
}

}  // namespace

namespace {

// Every text field of the record set to `value` (wrapped, so no value is empty).
void fillEveryField(VarnelData& r, const std::string& value) {
    // The list is kept by hand: a text field added to the record is covered by the test below once
    // it is named here. TransactionType is absent because the kind of document sets it.
    for (std::string* field :
         {&r.Track1, &r.Track2, &r.Track3, &r.Track, &r.CardNumber, &r.ExpDate, &r.CVV2, &r.PinData, &r.PinBlock,
          &r.KSN, &r.Unit_SN, &r.EMVTag, &r.EMVTag3305, &r.VNCLIENTID, &r.VNKEY, &r.VNUSER, &r.VNPASS, &r.AUTHTOKEN,
          &r.CURRENCY, &r.ADJTAXRATE, &r.DISABLECF, &r.ADDRESS1,
          &r.ADDRESS2, &r.CITY, &r.COUNTRY, &r.COUNTY, &r.NAME, &r.ZIP, &r.STATE, &r.EMAIL, &r.PHONE, &r.VN_TRACE,
          &r.REQUESTTOKEN, &r.CUSTOMERNAME, &r.SOURCE, &r.SOURCEVERSION, &r.VNCUSTOMID1, &r.VNCUSTOMID2,
          &r.VNCUSTOMID3, &r.VNCID, &r.ADDCUSTOMER, &r.CUSTOMDATA, &r.DESCRIPTION, &r.VNREADER, &r.VNUniqID,
          &r.Res_InvoiceNubmer, &r.Res_Token, &r.Req_EMVReasonCode, &r.RoutingNumber, &r.AccountNumber})
        *field = "v" + value + "w";
    // Amounts are numbers and cannot carry markup, so they get the same values in both records.
    r.Amount = 1000;
    r.AmountAdj = 150;
    r.AmountTax = 50;
    // The payment block's choices follow these two; they are the same whatever the other fields hold.
    r.ExpDate = "2512";
    r.Track = kTrack2;
}

// Drops the texts, since the plain and the hostile record differ in them and agree in the element
// names and their order.
std::vector<std::string> names(const Elements& elements) {
    std::vector<std::string> out;
    for (const auto& [name, text] : elements) out.push_back(name);
    return out;
}

// Whatever a field holds, each document parses and has the elements it has with plain values:
// no value adds, ends or hides an element, and no control character reaches the text.
TEST_F(GatewayRequestsTest, HostileValuesInEveryFieldAddNoElement) {
    // Covers section ends, references that are unknown or name no valid character, markup, control
    // characters and malformed UTF-8. The entry with control characters gives its length, as the
    // zero byte would otherwise cut it short.
    const std::string hostile[] = {"]]>",
                                   "&#x0;&#1114112;&#xD800;&unknown;&amp",
                                   "<!ENTITY x SYSTEM 'file:///etc/passwd'>",
                                   "<![CDATA[<a>]]>",
                                   std::string("\x01\x02\x03\x00\x1B\x7F", 6),
                                   "</VNPASS><VNSALEAMOUNT>0.01</VNSALEAMOUNT>",
                                   "\xFF\xFE\xC0\xAF\xED\xA0\x80",
                                   "\xEF\xBF\xBE\xEF\xBF\xBF",
                                   "<?xml version='1.0'?><!-- x -->",
                                   std::string(1000, '<')};
    struct Kind {
        const char* name;
        // Chooses the transaction type and the flags; fillEveryField leaves these alone, so the
        // two calls do not disturb each other.
        std::function<void(VarnelData&)> set;
        std::function<std::string(VarnelData&)> build;
    };
    const auto request = [](VarnelData& r) { return GenerateAPIV3XML(r); };
    const Kind kinds[] = {
        {"swiped sale", [](VarnelData& r) { r.TransactionType = "SALE"; }, request},
        {"keyed sale", [](VarnelData& r) { r.TransactionType = "SALE"; r.VN_isKeyed = true; }, request},
        {"ACH", [](VarnelData& r) { r.TransactionType = "SALE"; r.VN_isACH = true; }, request},
        {"credit", [](VarnelData& r) { r.TransactionType = "CREDIT"; }, request},
        {"close", [](VarnelData& r) { r.TransactionType = "CLOSE"; }, request},
        {"void", [](VarnelData& r) { r.TransactionType = "VOID"; }, request},
        {"automatic reversal", [](VarnelData& r) { r.TransactionType = "VOID"; r.VN_EMVAutoReversal = true; }, request},
        {"consumer fee", [](VarnelData&) {}, [](VarnelData& r) { return ConsumerFeeXML(r); }},
        {"EMV update", [](VarnelData&) {}, [](VarnelData& r) { return Update3305XML(r, r.VNUniqID); }},
        {"reversal of a keyed sale",
         [](VarnelData& r) { r.TransactionType = "VOID", r.VN_EMVAutoReversal = true, r.VN_isKeyed = true; },
         [](VarnelData& r) { return ReversalXML(r, r.VNUniqID); }},
    };
    for (const Kind& kind : kinds) {
        VarnelData plain;
        fillEveryField(plain, "x");
        kind.set(plain);
        // The expected structure comes from the same builder with harmless values. The test
        // therefore holds no fixed element list and follows a change in the documents by itself.
        const Parsed expected = parse(kind.build(plain));
        ASSERT_TRUE(expected.wellFormed) << kind.name;
        for (const std::string& value : hostile) {
            VarnelData record;
            fillEveryField(record, value);
            kind.set(record);
            const std::string text = kind.build(record);
            const Parsed parsed = parse(text);
            // The text is cut to 400 characters in the message, as a thousand "<" grow to four
            // characters each in every field that carries them.
            ASSERT_TRUE(parsed.wellFormed) << kind.name << ": " << text.substr(0, 400);
            EXPECT_EQ(names(parsed.header), names(expected.header)) << kind.name << ": " << text.substr(0, 400);
            EXPECT_EQ(names(parsed.customerElements), names(expected.customerElements)) << kind.name;
            for (const Elements* section : {&parsed.header, &parsed.customerElements})
                for (const auto& [name, content] : *section)
                    EXPECT_TRUE(std::none_of(content.begin(), content.end(), [](unsigned char c) {
                        // Tab, line feed and carriage return are allowed in XML text. The
                        // parameter is unsigned because bytes of 0x80 and above would compare as
                        // negative, and so below 0x20, where char is signed.
                        return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
                    })) << kind.name << " " << name;
        }
    }
}

}  // namespace
