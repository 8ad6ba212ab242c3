/*
 * Builds the XML requests the engine posts to the gateway, each from one transaction record. A
 * builder appends elements to a Document in the order the request holds them, header first and
 * then the customer part where there is one, and takes the finished text out as its last step.
 * Sales, voids and reversals share one builder, and the public functions for them differ only in
 * which sale id a void names. That builder also strips track tags from the record's chip data, so
 * it changes the record, while the fee query and the EMV update leave theirs as it was.
 */
#include "engine/GatewayRequests.h"

#include <initializer_list>
#include <string_view>

#include "engine/EmvTags.h"
#include "engine/Money.h"
#include "engine/StringQX.h"
#include "engine/TagText.h"
#include "engine/VarnelData.h"
#include "engine/XmlEscape.h"

namespace {

// Leaves PAYMENTREQUEST and TRANSACTIONHEADER open, so every builder must close both through raw()
// before finish().
constexpr const char* kDocumentStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PAYMENTREQUEST><TRANSACTIONHEADER><VNVERSION>3</VNVERSION>";

using TextField = std::string VarnelData::*;

// An element written with the value of a record field.
struct Element {
    const char* name;
    TextField field;
};

// Collects the request text in call order. Nothing checks that tags balance, so that is up to the
// builder.
class Document {
  public:
    Document() : text_(kDocumentStart) {}
    // An element with a value from the request (or fixed by the engine).
    Document& add(const char* name, const std::string& value) {
        appendXMLTag(text_, name, escapeXmlValue(value));
        return *this;
    }
    // An element a reader gets back as the very text the record holds: what the terminal and the
    // card gave (card and PIN data, the chip's tags, the terminal's name and serial number, a ZIP
    // typed on it), and the ids the engine acts on (the unique id, the token), in which a reference
    // would read as another value.
    Document& addExact(const char* name, const std::string& value) {
        appendXMLTag(text_, name, escapeXmlText(value));
        return *this;
    }
    // An element written exactly or as a request value.
    Document& add(const char* name, const std::string& value, bool exact) {
        return exact ? addExact(name, value) : add(name, value);
    }
    // Each listed field goes through the two-argument add and is escaped as a request value. A
    // field that must read back exactly belongs in addExact, not in such a list.
    Document& add(const VarnelData& record, std::initializer_list<Element> elements) {
        for (const Element& element : elements) add(element.name, record.*element.field);
        return *this;
    }
    // Appended without escaping, so pass only fixed markup here, never a value from the record.
    Document& raw(const char* text) {
        text_ += text;
        return *this;
    }
    // Moves the text out, so this must be the last call on the document.
    std::string finish() { return std::move(text_); }

  private:
    std::string text_;
};

const char* flag(bool value) {
    return value ? "TRUE" : "FALSE";
}

// Track 2 separates the card number from the expiry with "=", which track 1 does not use there, so
// that one character picks the element. A track without it, an empty one included, goes under
// TRACK1.
void addTrack(Document& document, const std::string& track) {
    document.addExact(track.find('=') != std::string::npos ? "TRACK2" : "TRACK1", track);
}

// Expects the year first, as on a card's track: "2712" gives EXP_MM 12 and EXP_YY 27. A text of
// three characters or fewer writes neither element.
void addExpiry(Document& document, const std::string& expiry) {
    if (expiry.size() <= 3) return;
    document.addExact("EXP_MM", expiry.substr(2));
    document.addExact("EXP_YY", expiry.substr(0, 2));
}

// The payment block; a void names the sale `voided` (its unique id, when there is one).
void addPaymentBlock(Document& document, const VarnelData& record, std::string_view voided) {
    const std::string& type = record.TransactionType;
    // Voids are tested before the ACH and keyed cases, so a void of a keyed sale never takes the
    // sale branches below. An automatic reversal sends the id and the track, but no expiry or
    // CVV2.
    if (type == "VOID" && record.VN_EMVAutoReversal) {
        document.add("EMVAUTOREVERSAL", "TRUE").addExact("VNUNIQUEID", std::string(voided));
        addTrack(document, record.Track);
    } else if (type == "VOID") {
        document.add("EMVAUTOREVERSAL", "FALSE");
        // The id takes precedence over the card number, which is the fallback for a keyed sale
        // only. A void with neither goes out naming no sale and no card.
        if (hasValue(voided))
            document.addExact("VNUNIQUEID", std::string(voided));
        else if (record.VN_isKeyed)
            document.addExact("CARDNUMBER", record.CardNumber);
        addExpiry(document, record.ExpDate);
        document.addExact("CVV2", record.CVV2);
    } else if (record.VN_isACH) {
        // ACH is tested before keyed, so a record with both flags sends the bank account and no
        // card number.
        document.add("BANKACCTTYPE", "CHECKING")
            .add(record, {{"ROUTINGNUMBER", &VarnelData::RoutingNumber}, {"ACCOUNTNUMBER", &VarnelData::AccountNumber}});
    } else if (record.VN_isKeyed) {
        document.addExact("CARDNUMBER", record.CardNumber);
        addExpiry(document, record.ExpDate);
        document.addExact("CVV2", record.CVV2);
    } else {
        addTrack(document, record.Track);
        document.addExact("DEBITPIN", record.PinBlock)
            .addExact("DEBITKSN", record.KSN)
            .addExact("DEBITDATA", record.PinData);
    }
}

Document& addCredentials(Document& document, const VarnelData& record) {
    return document.add(record, {{"VNUSER", &VarnelData::VNUSER},
                                 {"VNPASS", &VarnelData::VNPASS},
                                 {"VNCLIENTID", &VarnelData::VNCLIENTID},
                                 {"VNKEY", &VarnelData::VNKEY}});
}

// The transaction request; a void names the sale `voided`.
std::string transactionXML(VarnelData& record, std::string_view voided) {
    // A reference into the record, not a copy: the type must stay unchanged while the request is
    // built.
    const std::string& type = record.TransactionType;
    Document document;
    addCredentials(document, record)
        .add(record, {{"AUTHTOKEN", &VarnelData::AUTHTOKEN}, {"VNTRANSACTIONTYPE", &VarnelData::TransactionType}});
    document.add("VNSALEAMOUNT", calculateVNSaleAmount(record));
    document.add("VNADJAMOUNT", amountText(record.AmountAdj)).add("VNSALETAX", amountText(record.AmountTax));
    document.add(record, {{"DESCRIPTION", &VarnelData::DESCRIPTION},
                          {"VNINVOICENUMBER", &VarnelData::Res_InvoiceNubmer},
                          {"VNTRACE", &VarnelData::VN_TRACE}});
    // A credit names its sale here in the header by the record's own id; `voided` is used by voids
    // alone, in the payment block.
    if (type == "CREDIT") document.addExact("VNUNIQUEID", record.VNUniqID);
    // For example, a swiped sale without a token gives TRUE, while the same record as a CREDIT, or
    // with a token, gives FALSE.
    const bool cardPresent = !record.VN_isKeyed && isNullOrEmpty(record.Res_Token) && type != "VOID" &&
                             type != "BATCHINQUIRY" && type != "CLOSE" && type != "CREDIT";
    document.add("CARDPRESENT", flag(cardPresent));
    document.add(record, {{"ADJTAXRATE", &VarnelData::ADJTAXRATE},
                          {"DISABLECF", &VarnelData::DISABLECF},
                          {"CURRENCY", &VarnelData::CURRENCY}});
    document.raw("</TRANSACTIONHEADER>");
    // Batch requests end after the header, so they carry no customer part and leave the record's
    // chip data untouched.
    if (type == "BATCHINQUIRY" || type == "CLOSE") return document.raw("</PAYMENTREQUEST>").finish();

    document.raw("<CUSTOMER>");
    if (hasValue(record.NAME)) document.addExact("ACCHOLDERNAME", record.NAME);
    document.add(record, {{"VNCID", &VarnelData::VNCID},
                          {"ADDCUSTOMER", &VarnelData::ADDCUSTOMER},
                          {"REQUESTTOKEN", &VarnelData::REQUESTTOKEN}});
    document.add("VNMEDIA", record.VN_isACH ? "ECHECK" : "CC");
    document.addExact("VNTOKEN", record.Res_Token);
    addPaymentBlock(document, record, voided);
    document.addExact("TRACK3", record.Track3);
    if (type == "VOID")
        document.add("EMVREASONCODE", record.Req_EMVReasonCode);
    else
        document.addExact("VNREADER", record.VNREADER);
    // The result is written back to the record, so a later request built from it, such as a
    // reversal, starts from the stripped data.
    for (const EmvTag& tag : {emv::kTrack2EquivalentData, emv::kTrack3Data, emv::kTavrixTrack3Data})
        record.EMVTag = RemoveTagFromEMVData(record.EMVTag, tag.key());
    // Tested after the stripping, which may have left nothing to send.
    if (hasValue(record.EMVTag)) document.addExact("EMVTAG", record.EMVTag);
    if (record.TavrixEnabled) document.add("ENCTYPE", "TAVRIX");
    if (record.VN_isContactless) document.add("CONTACTLESS", "TRUE");
    if (record.VN_EMVFallback) document.add("EMVFALLBACK", "TRUE");
    if (record.VN_isQuickChip) document.add("QUICKCHIP", "TRUE");
    document.add(record, {{"EMAIL", &VarnelData::EMAIL},
                          {"ADDRESS1", &VarnelData::ADDRESS1},
                          {"ADDRESS2", &VarnelData::ADDRESS2},
                          {"CITY", &VarnelData::CITY},
                          {"COUNTRY", &VarnelData::COUNTRY},
                          {"COUNTY", &VarnelData::COUNTY},
                          {"STATE", &VarnelData::STATE}});
    // The same field has two origins: typed on the terminal it must read back exactly, otherwise
    // it is escaped like any request value.
    document.add("ZIP", record.ZIP, record.zipKeyedOnTerminal);
    document.add(record, {{"PRIMARYPHONE", &VarnelData::PHONE},
                          {"CUSTOMERNAME", &VarnelData::CUSTOMERNAME},
                          {"DESCRIPTION", &VarnelData::DESCRIPTION},
                          {"SOURCE", &VarnelData::SOURCE},
                          {"SOURCEVERSION", &VarnelData::SOURCEVERSION}});
    document.addExact("DEVICESN", record.Unit_SN);
    document.add(record, {{"CUSTOMDATA", &VarnelData::CUSTOMDATA},
                          {"VNCUSTOMID1", &VarnelData::VNCUSTOMID1},
                          {"VNCUSTOMID2", &VarnelData::VNCUSTOMID2},
                          {"VNCUSTOMID3", &VarnelData::VNCUSTOMID3}});
    return document.raw("</CUSTOMER></PAYMENTREQUEST>").finish();
}

}  // namespace

// The comparison is exact, so an empty, unknown or lower-case type counts as moving money, and so
// does CREDIT.
bool movesNoMoney(std::string_view type) {
    return type == "VOID" || type == "VOIDEMV" || type == "REMOVETOKEN" || type == "BATCHINQUIRY" ||
           type == "CLOSE";
}

// The id is passed as a view of the record's own string, so VNUniqID must not change before the
// payment block is written.
std::string GenerateAPIV3XML(VarnelData& record) {
    return transactionXML(record, record.VNUniqID);
}

// `sale` has an effect only when the record's TransactionType is VOID, so the caller sets that
// first; for other types it is ignored.
std::string ReversalXML(VarnelData& record, std::string_view sale) {
    return transactionXML(record, sale);
}

// Sends no card data, and the sale amount is the record's Amount alone, not the figure
// calculateVNSaleAmount gives a transaction.
std::string ConsumerFeeXML(const VarnelData& record) {
    Document document;
    addCredentials(document, record).add("VNTRANSACTIONTYPE", "GETCONSUMERFEE");
    document.add("VNINVOICENUMBER", record.Res_InvoiceNubmer).add("VNSALEAMOUNT", amountText(record.Amount));
    document.add(record, {{"ADJTAXRATE", &VarnelData::ADJTAXRATE},
                          {"DISABLECF", &VarnelData::DISABLECF},
                          {"VNCUSTOMID1", &VarnelData::VNCUSTOMID1},
                          {"VNCUSTOMID2", &VarnelData::VNCUSTOMID2},
                          {"VNCUSTOMID3", &VarnelData::VNCUSTOMID3},
                          {"CUSTOMDATA", &VarnelData::CUSTOMDATA}});
    document.raw("</TRANSACTIONHEADER><CUSTOMER>").add("VNMEDIA", "CC").add("STATE", record.STATE);
    return document.raw("</CUSTOMER></PAYMENTREQUEST>").finish();
}

// Takes its chip data from EMVTag3305, not EMVTag, and sends it without the tag stripping a
// transaction does. All of it sits in the header, with no customer part.
std::string Update3305XML(const VarnelData& record, std::string_view sale) {
    Document document;
    addCredentials(document, record).add("VNTRANSACTIONTYPE", "UPDATEEMV");
    document.addExact("VNUNIQUEID", std::string(sale)).addExact("EMVTAG", record.EMVTag3305);
    return document.raw("</TRANSACTIONHEADER></PAYMENTREQUEST>").finish();
}
