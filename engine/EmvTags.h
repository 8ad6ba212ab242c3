// The EMV tags the engine reads from or writes to a chip exchange, named by what they hold. Each is
// kept by its number, as the SDK adds and reports tags; key() is its lookup key in the engine's EMV
// tag list text ("T" and the number in upper-case hex, at least two digits: "T9F27"; TagText.h).
#pragma once

#include <cstddef>
#include <string_view>

class EmvTag {
  public:
    constexpr explicit EmvTag(int number) : number_(number) {
        int digits = 2;
        while (digits < 8 && (number >> (4 * digits)) != 0) ++digits;
        key_[0] = 'T';
        for (int i = 0; i < digits; ++i)
            key_[1 + i] = "0123456789ABCDEF"[(number >> (4 * (digits - 1 - i))) & 0xF];
        length_ = static_cast<std::size_t>(1 + digits);
    }

    constexpr int number() const { return number_; }
    constexpr std::string_view key() const { return {key_, length_}; }

  private:
    int number_;
    char key_[9] = {};
    std::size_t length_ = 0;
};

namespace emv {

// ---- Tags of the EMV books --------------------------------------------------------------------------

// The card's track 2 as the chip holds it: "D" separates the fields, "F" pads.
inline constexpr EmvTag kTrack2EquivalentData{0x57};
// The issuer's scripts for the card, before and after the final decision.
inline constexpr EmvTag kIssuerScriptTemplate1{0x71};
inline constexpr EmvTag kIssuerScriptTemplate2{0x72};
// The authorisation response code, two characters: the host's ("00" approved) or, in a 33.05, the
// card's own decision ("Y1", "Z3", ...).
inline constexpr EmvTag kAuthorisationResponseCode{0x8A};
// The issuer's data the card checks the host's answer with.
inline constexpr EmvTag kIssuerAuthenticationData{0x91};
// The encrypted PIN: the PIN block and the key serial number (TransactionFlow::takeEmvPinData).
inline constexpr EmvTag kTransactionPinData{0x99};
inline constexpr EmvTag kCardholderName{0x5F20};
// The kind of cryptogram the card returned: "00" is the card's decline.
inline constexpr EmvTag kCryptogramInformationData{0x9F27};

// ---- The terminal's own ----------------------------------------------------------------------------

// 33.04: "1" when the host was asked, "0" when the engine decided without it (a test card).
inline constexpr EmvTag kHostCode{0x1004};
// 33.05: the terminal's completion status ("CAN", "CRPRE", ...), empty when the exchange completed.
inline constexpr EmvTag kCompletionStatus{0x1010};
// The card data the gateway takes as track 3: FF21, or FF1F when the reader encrypts with Tavrix.
inline constexpr EmvTag kTrack3Data{0xFF21};
inline constexpr EmvTag kTavrixTrack3Data{0xFF1F};

// ---- Added by the engine to the list the gateway receives (plain text values) -----------------------

// The reader's EMV kernel type (P07_RES_EMV_DC_KERNEL_TYPE).
inline constexpr EmvTag kKernelType{0xDF79};
// The reader's manufacturing serial number (P07_RES_MANUFACTURING_SERIAL_NUMBER).
inline constexpr EmvTag kDeviceSerialNumber{0xDF78};

}  // namespace emv

static_assert(emv::kCryptogramInformationData.key() == "T9F27");
static_assert(emv::kAuthorisationResponseCode.key() == "T8A");
