// Scripts of the terminal simulator for whole sales as the payment engine runs them: the unit
// data, the configuration reads (the encryption mode, and the card read's source check), the
// variables, and the card's own answers for a swipe, a chip sale (33.00 to 33.05) and a quick-chip
// sale (33.05 with the card data, then the card's status).
#pragma once

#include <string>

#include "TerminalSimulator.h"

namespace zem_test_support {

struct SaleCard {
    std::string pan;         // digits
    std::string track1;      // as the terminal reads it, sentinel "%" first
    std::string track2;      // digits, "=", expiry, service code, discretionary data
    std::string holderName;  // tag 5F20 of the chip
    std::string pinData;     // tag 99 of the chip: PIN block, 4 characters, key serial number (36)
};

enum class SaleKind { Swipe, Chip, QuickChip };

// Unit Data's answer of 28 fields: the device (2nd), manufacturing serial number "81075207" (14th)
// and EMV kernel "0467" (15th).
std::string unitDataAnswer(const std::string& device = "DX-9");
// Unit data of device "DX-9", the configuration reads and the variables.
void scriptTerminalBasics(TerminalSimulator& sim);
// The card's answers of one sale of that kind (the chip's track 2 equivalent uses the card's
// number with expiry 2512 and service code 201). The answers that wait for the customer (the card
// presented, the chip's card data and final decision, the card taken out) come `customer` after
// the request or the answer before them.
void scriptTerminalCard(TerminalSimulator& sim, SaleKind kind, const SaleCard& card,
                        TerminalSimulator::Duration customer = TerminalSimulator::Duration{0});

// One EMV tag item of a terminal text: "T" (or "D"), tag and length as 4 hex digits, then "a" and
// the characters when all are printable, else "h" and the bytes in hex.
std::string emvItem(unsigned tag, const std::string& bytes, bool emv = true);
// The chip's track 2 equivalent of the card: number, "D2512201123456789F", as bytes.
std::string chipTrack2Bytes(const std::string& pan);
// The same as the engine reads it: "D" becomes "=", "F" padding goes.
std::string chipTrack2Text(const std::string& pan);

}  // namespace zem_test_support
