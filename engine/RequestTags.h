// The payment request's text as the engine reads it: its tags into the transaction record, the
// gateway URL, the trace number and the error reply.
//
// The payload is flat tag text (TagText.h): a tag's value lies between its first "<TAG>" and the
// first "</TAG>", names match exactly, a missing tag reads as the empty text. Nothing here throws
// on any payload.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class VarnelData;
struct EngineConfig;

// Fills the record from the payload's tags, in the order the engine reads them, with their
// conversions: AMOUNT, ADJAMOUNT and TAXAMOUNT in cents (a missing or blank tag is 0; a text that
// is no plain decimal in range, Money.h, or a tag that is misplaced in the payload,
// isMisplacedElement of TagText.h, leaves its field without an amount and is named in the
// result), POSTTIMEOUT below 1 gives 120 s and ENTRYTIMEOUT below 1 gives 60 passes, the flags
// hold only for exactly "1", DISABLECF, REQUESTTOKEN and ADDCUSTOMER become "TRUE" or "FALSE".
// Also sets VNREADER "DELTERIX", VN_PaymentTypeSelector and SOURCE "MOBILE". The URL tag is not
// read here (gatewayURL). Returns the names of the amount tags refused, in the order read.
std::vector<std::string> readRequestTags(std::string_view payload, VarnelData& record);

// A tag the engine reads that a reader of the request could find elsewhere or in another form than
// the engine does, and the failure text of the request that holds it.
struct MisplacedTag {
    const char* tag;
    const char* failure;
};

// The first tag the engine reads, the URL tag included, that the payload gives twice, in another
// form or where a reader of the request sees no element (isMisplacedElement of TagText.h): the
// engine would act on another value than the page wrote. Only the tag's placement is judged, not
// its value, so a name or description may hold references or a CDATA section of its own. The tags
// that decide what the request does, where the money goes and which earlier transaction or stored
// card it names come first: TRANSTYPE "INVALID TRANSTYPE", URL "INVALID URL", UID and TOKEN "DATA
// FORMAT ERROR"; then every other tag in the order read, with "DATA FORMAT ERROR". The amount tags
// are judged by readRequestTags, which refuses an ambiguous one as an amount it cannot read.
std::optional<MisplacedTag> misplacedRequestTag(std::string_view payload);

// Where the request's gateway posts go, or why they cannot go anywhere.
struct GatewayTarget {
    std::string url;      // "https://" label "." gatewayDomain "/API/vnapi.aspx", or localTestURL
    std::string failure;  // the failure text when there is no URL
};

// The URL tag must be a host label: letters, digits and "-" in pieces joined by single "."
// (each "." becomes "_"), at most 63 characters; anything else fails "INVALID URL", so the page
// cannot steer card data to a host of its choosing. "LOCAL" is the configured localTestURL, which
// must be an https URL ("LOCAL URL NOT CONFIGURED" otherwise). A label without a configured
// gatewayDomain fails "GATEWAY NOT CONFIGURED".
GatewayTarget gatewayURL(std::string_view urlTag, const EngineConfig& config);

// The trace number of a request that has none: the local time as year, day of the year (3 digits)
// and the time to the millisecond ("yDDDHHmmssSSS") without its first 3 characters, then `random`
// (0 to 999) with 3 digits; 16 digits for a four-digit year.
std::string traceNumber(std::chrono::system_clock::time_point now, unsigned random);

// "<PAYMENTRESPONSE><RESULT>ERROR</RESULT><RESTEXT>text</RESTEXT></PAYMENTRESPONSE>" on one line.
// The text is written as XML text: "&", "<" and ">" become entities (so a reader of the reply reads
// the text itself, "&lt;" included), control bytes are dropped, line breaks and tabs become blanks,
// and a byte that is not UTF-8 is read as Latin-1.
std::string ErrorReply(std::string_view text);
