// The gateway's XML request documents, built from the transaction record.
//
// Each document is "<?xml version="1.0" encoding="UTF-8"?>", "<PAYMENTREQUEST>", a
// "<TRANSACTIONHEADER>" with "<VNVERSION>3</VNVERSION>" and its elements, for most kinds a
// "<CUSTOMER>" section, and "</PAYMENTREQUEST>". An element whose value is empty is left out.
// What the terminal and the card gave (card holder's name, tracks, card number, expiry, CVV2, PIN
// data, the chip's tags, the terminal's name and serial number, a ZIP typed on the terminal) and
// the ids the engine acts on (VNUNIQUEID, VNTOKEN) are escaped in full (XmlEscape.h
// escapeXmlText), so the gateway reads the very text the engine held; every other value, from the
// request, in the form that keeps references the page already wrote (escapeXmlValue).
// Amounts are written from cents; the transaction type holds no reference, markup or character the
// document cannot carry (the entry refuses such a type).
#pragma once

#include <string>
#include <string_view>

class VarnelData;

// True for the request kinds that move no money of their own: the voids (VOID, VOIDEMV),
// REMOVETOKEN, BATCHINQUIRY and CLOSE. Such a request is never reversed.
bool movesNoMoney(std::string_view type);

// The transaction request of the record's TransactionType (sale, pre-authorisation, credit, void,
// token and batch operations); a void names the sale of the record's VNUniqID (the page's UID).
// Removes the items 57, FF21 and FF1F from the record's EMVTag.
std::string GenerateAPIV3XML(VarnelData& record);

// The void of a record whose TransactionType is "VOID" that names the sale `sale` (its unique id;
// when empty, the void names the sale by the other fields of its block and the trace), whatever
// the record's VNUniqID holds. An automatic void (VN_EMVAutoReversal) carries the track; any other
// carries a keyed card's number when there is no id, the expiry and the CVV2.
std::string ReversalXML(VarnelData& record, std::string_view sale);

// The consumer-fee query GETCONSUMERFEE.
std::string ConsumerFeeXML(const VarnelData& record);

// The EMV update UPDATEEMV of the sale `sale` (its unique id) with the record's EMVTag3305 (callers
// remove 57 and FF21 first).
std::string Update3305XML(const VarnelData& record, std::string_view sale);
