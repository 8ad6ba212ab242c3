// VarnelData: the record of one payment request inside the engine.
//
// The request entry creates one record per request and hands it through the card flow, the EMV
// flows and the gateway client, which read and extend it. Only the request's thread uses it; the
// SDK's callback thread never does (terminal answers travel through the engine's result slots).
//
// A plain data holder: each field is a public member named as the field (reading it is its getter,
// assigning it its setter). Texts hold their own copies; a text that was never set is the empty
// text, an amount that was never set holds none. The record holds card data, PIN data and
// credentials: it has no copy, no stream operator and no dump, and its destructor overwrites the
// texts that hold such data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/Money.h"

class VarnelData {
  public:
    VarnelData() = default;
    ~VarnelData();
    VarnelData(const VarnelData&) = delete;
    VarnelData& operator=(const VarnelData&) = delete;

    // Card data (set from the terminal's answers by the card flow, the card checks and the EMV flows).
    std::string Track1;         // 1: track 1 of the card read
    std::string Track2;         // 2: track 2, or EMV tag 57
    std::string Track3;         // 3: track 3, or EMV tag FF1F / FF21
    std::string Track;          // 4: the track used for the transaction
    std::string CardNumber;     // 5
    std::string ExpDate;        // 6: YYMM
    std::string CVV2;           // 7
    std::string ServiceCode;    // 8
    std::string PinData;        // 9
    std::string PinBlock;       // 10
    std::string KSN;            // 11
    std::string RoutingNumber;  // 12: nothing sets it
    std::string AccountNumber;  // 13: nothing sets it
    std::string Unit_SN;        // 14: manufacturing serial number from Unit Data (07)
    std::string EMV_Kernel;     // 15: EMV kernel type from Unit Data (07)
    std::string EMVTag;         // 16: EMV tag list of 33.02 / 33.03 with DF79 and DF78
    std::string EMVTag3305;     // 17: EMV tag list of 33.05
    std::string TransactionCode;  // 18: unused

    // Request identity, credentials and control.
    std::string TransactionType;  // 19: TRANSTYPE; rewritten for token types and by a reversal
    std::string VNCLIENTID;       // 20
    std::string VNKEY;            // 21
    std::string VNUSER;           // 22
    std::string VNPASS;           // 23
    std::string AUTHTOKEN;        // 24

    // Amounts in cents, read once from their texts (Money.h); none until set.
    std::optional<Cents> Amount;     // 25
    std::optional<Cents> AmountAdj;  // 26
    std::optional<Cents> AmountTax;  // 27
    std::optional<Cents> AmountTip;  // 28: unused
    std::string CURRENCY;            // 29
    bool HASCONSUMERFEE = false;     // 30
    std::optional<Cents> CCAmount;   // 31: amount shown and charged on the terminal; none: "NO CC AMOUNT"
    std::string ADJTAXRATE;       // 32
    std::string DISABLECF = "FALSE";  // 33: "TRUE" or "FALSE"

    // Customer data.
    std::string ADDRESS1;       // 34
    std::string ADDRESS2;       // 35
    std::string CITY;           // 36
    std::string COUNTRY;        // 37
    std::string COUNTY;         // 38: nothing sets it
    std::string NAME;           // 39: card holder's name
    std::string ZIP;            // 40
    std::string STATE;          // 41
    std::string EMAIL;          // 42
    std::string PHONE;          // 43
    std::string VN_TRACE;       // 44
    std::string REQUESTTOKEN;   // 45: "TRUE" or "FALSE"
    std::string CUSTOMERNAME;   // 46
    std::string SOURCE;         // 47: always "MOBILE"
    std::string SOURCEVERSION;  // 48
    std::string VNCUSTOMID1;    // 49
    std::string VNCUSTOMID2;    // 50
    std::string VNCUSTOMID3;    // 51
    std::string VNCID;          // 52
    std::string ADDCUSTOMER;    // 53: "TRUE" or "FALSE"
    std::string CUSTOMDATA;     // 54
    std::string DESCRIPTION;    // 55

    // Terminal and payment mode.
    std::string VNREADER;               // 56: "DELTERIX", then the terminal's device name
    bool VN_isContactless = false;      // 57
    bool VN_isEMV = false;              // 58
    bool VN_isDebit = false;            // 59
    bool VN_EMVFallback = false;        // 60
    bool VN_isKeyed = false;            // 61
    bool VN_isQuickChip = false;        // 62
    bool VN_EMVAutoReversal = false;    // 63
    bool VN_PaymentTypeSelector = false;  // 64
    bool VN_isACH = false;              // 65
    bool allowZip = false;              // 66
    bool zipKeyedOnTerminal = false;    // ZIP holds the ZIP typed on the terminal, not the request's
    bool TavrixEnabled = false;         // 67: the terminal encrypts card data end to end

    // Results and gateway.
    std::string ErrMsg;             // 68
    std::string PostURL;            // 69
    std::string MID;                // 70: unused
    std::string TID;                // 71: unused
    std::string MerchantName;       // 72: unused
    std::string DEVICEID;           // 73: unused
    std::string DBCRMVERSION;       // 74: unused
    std::string DBCRMUSER;          // 75: unused
    // 76: UID, the sale a credit refunds or the page's void names. The reply's unique id of the
    // sale a request posts is never stored here: its EMV update and reversals are given it.
    std::string VNUniqID;
    std::string Res_AuthCode;       // 77: nothing reads it
    std::string Res_InvoiceNubmer;  // 78 (so spelled): INVOICE
    std::string Res_ResponseText;   // 79: unused
    std::string Res_ResultStatus;   // 80: unused
    std::string Res_Token;          // 81: TOKEN
    std::string Req_EMVReasonCode;  // 82
    std::string FinalStrResult;     // 83: the reply text
    std::int64_t postTimeout = 120;   // 84: seconds
    std::int64_t entryTimeout = 60;   // 85: polls of 0.8 s
    std::string ConnectTo;            // 86
    std::string QXZEM_RESULT_TEXT;    // 87
    std::int64_t QXZEM_ERROR_CODE = 0;  // 88

    // Unused conditions, receipt data and signature (89 to 105).
    std::string COND_DATEFROM;
    std::string COND_DATETO;
    std::string COND_UNIQUEID;
    std::string COND_BATCHID;
    std::string COND_TRANSAMT;
    std::string COND_TRANSTYPE;
    std::string COND_RESULT;
    std::string COND_CARDTYPE;
    std::string COND_LASTFOUR;
    std::string CUST_RECEIPTDATA1;
    std::string CUST_RECEIPTDATA2;
    std::string CUST_RECEIPTDATA3;
    std::string CUST_RECEIPTDATA4;
    std::string CUST_RECEIPTDATA5;
    std::string CUST_RECEIPTDATA6;
    std::string CUST_ADJDESCRIPTION;
    std::string SIGNATUREDATA;
};
