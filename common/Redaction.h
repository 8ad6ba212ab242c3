// Masking of credentials and card data in texts that go to log lines: payment requests, payloads
// and gateway replies. One table serves the engine and the receiver.
#pragma once

#include <array>
#include <string>
#include <string_view>

// Elements whose content never reaches a log line: the gateway credentials and tokens, the card
// number, expiry, CVV2 and tracks, the PIN block, key serial number and PIN data, the bank account,
// the EMV tag list (it can hold the card number and the track 2 equivalent), the card holder's name,
// and the engine's result-slot elements that carry tracks, card data, PIN data or EMV tags.
inline constexpr std::array<std::string_view, 36> kRedactedElements = {
    "VNUSER",         "VNPASS",          "VNKEY",           "VNCLIENTID",
    "AUTHTOKEN",      "TOKEN",           "VNTOKEN",         "CARDNUMBER",
    "EXP_MM",         "EXP_YY",          "CVV2",            "TRACK1",
    "TRACK2",         "TRACK3",          "DEBITPIN",        "DEBITKSN",
    "DEBITDATA",      "ACCOUNTNUMBER",   "ROUTINGNUMBER",   "EMVTAG",
    "ACCHOLDERNAME",  "NAME",            "P23_RES_TRACK1",  "P23_RES_TRACK2",
    "P23_RES_TRACK3", "P87_RES_CARD_DATA", "P31_RES_PIN_DATA", "P31_RES_PIN_DATA_PINBLOCK",
    "P31_RES_PIN_DATA_KSI", "P31_RES_PIN_DATA_KSN", "P33_02_EMV_TAGS", "P33_03_EMV_TAGS",
    "P33_05_EMV_TAGS", "P50_REQ_MAG_SWIPE_INFO", "P50_REQ_PIN_ENCRYPTED_BLOCK", "P50_REQ_PIN_ENCRYPTION_COUNTER"};

// What stands in place of a masked content, whatever its length.
inline constexpr std::string_view kRedactionMask = "********";

// The text with the content of every element of the table replaced by the mask. Element names
// match in any letter case, and an opening tag may carry blanks or attributes ("<VNPASS >",
// "<vnpass x='1'>"). The content runs to the next closing tag of the same name; an opening tag
// that is never closed masks the rest of the text. All other text is unchanged. Linear in the
// length of the text.
std::string redactedForLog(std::string_view text);

// True when `name` is in the table, in any letter case.
bool isRedactedElement(std::string_view name);
