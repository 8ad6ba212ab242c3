#include "engine/RequestTags.h"

#include <cstdio>
#include <ctime>

#include "engine/EngineConfig.h"
#include "engine/EngineFailure.h"
#include "engine/Money.h"
#include "engine/TagText.h"
#include "engine/VarnelData.h"
#include "engine/XmlEscape.h"

namespace {

enum class Conversion {
    AsIs,
    Amount,       // cents; empty is none (0), anything but a plain decimal is refused
    PostTimeout,  // seconds, 120 below 1
    EntryTimeout, // passes, 60 below 1
    Flag,         // true for exactly "1"
    TrueFalse,    // "TRUE" for exactly "1", else "FALSE"
};

// Where one tag's value goes: a text, a flag, an integer or an amount member of the record.
struct TagRow {
    const char* tag;
    Conversion conversion;
    std::string VarnelData::*text = nullptr;
    bool VarnelData::*flag = nullptr;
    std::int64_t VarnelData::*number = nullptr;
    std::optional<Cents> VarnelData::*amount = nullptr;
};

// The tags in the order they are read; SOURCE is set between CUSTOMERNAME and SOURCEVERSION.
// clang-format off
const TagRow kTags[] = {
    {"TRANSTYPE",      Conversion::AsIs,         &VarnelData::TransactionType},
    {"CONNECTTO",      Conversion::AsIs,         &VarnelData::ConnectTo},
    {"VNCLIENTID",     Conversion::AsIs,         &VarnelData::VNCLIENTID},
    {"VNKEY",          Conversion::AsIs,         &VarnelData::VNKEY},
    {"VNUSER",         Conversion::AsIs,         &VarnelData::VNUSER},
    {"VNPASS",         Conversion::AsIs,         &VarnelData::VNPASS},
    {"AUTHTOKEN",      Conversion::AsIs,         &VarnelData::AUTHTOKEN},
    {"AMOUNT",         Conversion::Amount,       nullptr, nullptr, nullptr, &VarnelData::Amount},
    {"ADJAMOUNT",      Conversion::Amount,       nullptr, nullptr, nullptr, &VarnelData::AmountAdj},
    {"TAXAMOUNT",      Conversion::Amount,       nullptr, nullptr, nullptr, &VarnelData::AmountTax},
    {"HASCONSUMERFEE", Conversion::Flag,         nullptr, &VarnelData::HASCONSUMERFEE},
    {"ADJTAXRATE",     Conversion::AsIs,         &VarnelData::ADJTAXRATE},
    {"DISABLECF",      Conversion::TrueFalse,    &VarnelData::DISABLECF},
    {"DESCRIPTION",    Conversion::AsIs,         &VarnelData::DESCRIPTION},
    {"POSTTIMEOUT",    Conversion::PostTimeout,  nullptr, nullptr, &VarnelData::postTimeout},
    {"ENTRYTIMEOUT",   Conversion::EntryTimeout, nullptr, nullptr, &VarnelData::entryTimeout},
    {"ISDEBIT",        Conversion::Flag,         nullptr, &VarnelData::VN_isDebit},
    {"ISACH",          Conversion::Flag,         nullptr, &VarnelData::VN_isACH},
    {"ISEMVFALLBACK",  Conversion::Flag,         nullptr, &VarnelData::VN_EMVFallback},
    {"ALLOWZIP",       Conversion::Flag,         nullptr, &VarnelData::allowZip},
    {"INVOICE",        Conversion::AsIs,         &VarnelData::Res_InvoiceNubmer},
    {"AUTHCODE",       Conversion::AsIs,         &VarnelData::Res_AuthCode},
    {"UID",            Conversion::AsIs,         &VarnelData::VNUniqID},
    {"TOKEN",          Conversion::AsIs,         &VarnelData::Res_Token},
    {"ADDRESS1",       Conversion::AsIs,         &VarnelData::ADDRESS1},
    {"ADDRESS2",       Conversion::AsIs,         &VarnelData::ADDRESS2},
    {"CITY",           Conversion::AsIs,         &VarnelData::CITY},
    {"COUNTRY",        Conversion::AsIs,         &VarnelData::COUNTRY},
    {"NAME",           Conversion::AsIs,         &VarnelData::NAME},
    {"ZIP",            Conversion::AsIs,         &VarnelData::ZIP},
    {"STATE",          Conversion::AsIs,         &VarnelData::STATE},
    {"EMAIL",          Conversion::AsIs,         &VarnelData::EMAIL},
    {"PHONE",          Conversion::AsIs,         &VarnelData::PHONE},
    {"REQUESTTOKEN",   Conversion::TrueFalse,    &VarnelData::REQUESTTOKEN},
    {"CUSTOMERNAME",   Conversion::AsIs,         &VarnelData::CUSTOMERNAME},
    {"SOURCEVERSION",  Conversion::AsIs,         &VarnelData::SOURCEVERSION},
    {"VNCUSTOMID1",    Conversion::AsIs,         &VarnelData::VNCUSTOMID1},
    {"VNCUSTOMID2",    Conversion::AsIs,         &VarnelData::VNCUSTOMID2},
    {"VNCUSTOMID3",    Conversion::AsIs,         &VarnelData::VNCUSTOMID3},
    {"VNCID",          Conversion::AsIs,         &VarnelData::VNCID},
    {"ADDCUSTOMER",    Conversion::TrueFalse,    &VarnelData::ADDCUSTOMER},
    {"CUSTOMDATA",     Conversion::AsIs,         &VarnelData::CUSTOMDATA},
    {"CURRENCY",       Conversion::AsIs,         &VarnelData::CURRENCY},
    {"VNTRACE",        Conversion::AsIs,         &VarnelData::VN_TRACE},
};
// clang-format on

// The tags that decide what the request does, where the money goes and which earlier transaction
// or stored card it names, each with the failure text of a request that holds it misplaced.
const MisplacedTag kDecidingTags[] = {
    {"TRANSTYPE", "INVALID TRANSTYPE"},
    {"URL", "INVALID URL"},
    {"UID", DataFormatFailure::kText},
    {"TOKEN", DataFormatFailure::kText},
};

bool isLabelCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Letters, digits and "-" in non-empty pieces joined by single points.
bool isHostLabel(std::string_view tag) {
    if (tag.empty() || tag.front() == '.' || tag.back() == '.') return false;
    for (size_t i = 0; i < tag.size(); ++i) {
        if (tag[i] == '.') {
            if (tag[i + 1] == '.') return false;
        } else if (!isLabelCharacter(tag[i])) {
            return false;
        }
    }
    return true;
}

// The longest label a host name may hold.
constexpr size_t kMaxLabel = 63;

bool isHttpsURL(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() <= kScheme.size()) return false;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> readRequestTags(std::string_view payload, VarnelData& record) {
    std::vector<std::string> refused;
    record.VNREADER = "DELTERIX";
    record.VN_PaymentTypeSelector = true;
    for (const TagRow& row : kTags) {
        const std::string value = GetXMLValuefromString(payload, row.tag);
        switch (row.conversion) {
            case Conversion::AsIs:
                record.*row.text = value;
                break;
            case Conversion::Amount:
                // An amount a reader of the request could find elsewhere (twice, or in a comment,
                // CDATA section, processing instruction, declaration or attribute value) is none
                // the engine takes; one holding markup or a reference is no plain decimal.
                if (isMisplacedElement(payload, row.tag))
                    refused.push_back(row.tag);
                else if (isBlankAmount(value))
                    record.*row.amount = 0;
                else if (const std::optional<Cents> cents = parseAmount(value))
                    record.*row.amount = cents;
                else
                    refused.push_back(row.tag);
                break;
            case Conversion::PostTimeout: {
                const int seconds = intValue(value);
                record.*row.number = seconds < 1 ? 120 : seconds;
                break;
            }
            case Conversion::EntryTimeout: {
                const int passes = intValue(value);
                record.*row.number = passes < 1 ? 60 : passes;
                break;
            }
            case Conversion::Flag:
                record.*row.flag = value == "1";
                break;
            case Conversion::TrueFalse:
                record.*row.text = value == "1" ? "TRUE" : "FALSE";
                break;
        }
        if (std::string_view(row.tag) == "CUSTOMERNAME") record.SOURCE = "MOBILE";
    }
    return refused;
}

std::optional<MisplacedTag> misplacedRequestTag(std::string_view payload) {
    for (const MisplacedTag& deciding : kDecidingTags)
        if (isMisplacedElement(payload, deciding.tag)) return deciding;
    for (const TagRow& row : kTags) {
        if (row.conversion == Conversion::Amount) continue;
        if (isMisplacedElement(payload, row.tag)) return MisplacedTag{row.tag, DataFormatFailure::kText};
    }
    return std::nullopt;
}

GatewayTarget gatewayURL(std::string_view urlTag, const EngineConfig& config) {
    if (urlTag == "LOCAL") {
        if (!isHttpsURL(config.localTestURL)) return {{}, "LOCAL URL NOT CONFIGURED"};
        return {config.localTestURL, {}};
    }
    if (!isHostLabel(urlTag) || urlTag.size() > kMaxLabel) return {{}, "INVALID URL"};
    if (config.gatewayDomain.empty()) return {{}, "GATEWAY NOT CONFIGURED"};
    std::string label(urlTag);
    for (char& c : label)
        if (c == '.') c = '_';
    return {"https://" + label + "." + config.gatewayDomain + "/API/vnapi.aspx", {}};
}

std::string traceNumber(std::chrono::system_clock::time_point now, unsigned random) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%d%03d%02d%02d%02d%03d", local.tm_year + 1900, local.tm_yday + 1, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(millis < 0 ? millis + 1000 : millis));
    const std::string stamp = text;
    std::snprintf(text, sizeof text, "%03u", random % 1000);
    return (stamp.size() > 3 ? stamp.substr(3) : std::string()) + text;
}

std::string ErrorReply(std::string_view text) {
    // The text can come from the gateway (a consumer fee's RESTEXT, read with its references
    // decoded) or the terminal (a chip's completion status): it may add no markup, control byte or
    // line break to the reply, and a reader of the reply reads it as the terminal shows it (an "&"
    // is always escaped, so "&lt;" stays that text).
    std::string restext = escapeXmlText(text);
    for (char& c : restext)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return "<PAYMENTRESPONSE><RESULT>ERROR</RESULT><RESTEXT>" + restext + "</RESTEXT></PAYMENTRESPONSE>";
}
