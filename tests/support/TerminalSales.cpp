/*
 * Builds the texts a simulated payment terminal sends and registers them with the simulator as
 * answers to the host's requests. Small builders turn a tag and raw bytes into one item, and the
 * scripting functions join items with separators. The basic script holds answers that do not
 * depend on a card; the card script adds rules for one kind of sale, where steps that wait for the
 * customer carry the given duration.
 */
#include "TerminalSales.h"

#include <cstdio>
#include <vector>

namespace zem_test_support {

namespace {

const std::string kFs = "\x1C";
const std::string kGs = "\x1D";

// Takes digits in pairs and drops an odd one at the end: "123" gives the single byte 0x12.
std::string bytesOfHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

std::string unitDataAnswer(const std::string& device) {
    std::vector<std::string> fields(28, "");
    fields[0] = "DELTERIX";
    fields[1] = device;
    fields[13] = "81075207";
    fields[14] = "0467";
    std::string text = "07.";
    // The separator goes between fields only, so 28 fields give 27 separators, and empty fields
    // still hold their place.
    for (size_t i = 0; i < fields.size(); ++i) text += fields[i] + (i + 1 < fields.size() ? kFs : "");
    return text;
}

// The length counts bytes, not the characters written: tag 0x9F27 with byte 0x40 gives
// "T9F27:0001:a@", and with 0x80 it gives "T9F27:0001:h80". An empty value takes the "h" form with
// no digits.
std::string emvItem(unsigned tag, const std::string& bytes, bool emv) {
    char head[32];
    std::snprintf(head, sizeof head, "%c%04X:%04X:", emv ? 'T' : 'D', tag, static_cast<unsigned>(bytes.size()));
    bool printable = !bytes.empty();
    for (unsigned char byte : bytes) printable &= byte >= 0x20 && byte <= 0x7E;
    if (printable) return head + ("a" + bytes);
    std::string hex = head + std::string("h");
    for (unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        hex += digits;
    }
    return hex;
}

std::string chipTrack2Bytes(const std::string& pan) {
    // The suffix has 18 digits, so the card number needs an even count to keep the final "F": 16
    // digits make 17 bytes.
    return bytesOfHex(pan + "D2512201123456789F");
}

std::string chipTrack2Text(const std::string& pan) {
    return pan + "=2512201123456789";
}

void scriptTerminalBasics(TerminalSimulator& sim) {
    sim.answer("07.", {unitDataAnswer()});
    sim.answer("61.0091" + kGs + "0001" + kFs, {"61.20091" + kGs + "0001" + kGs + "0"});
    // The card read's source check, asked by the event-queue thread while it parses a card read
    // whose first character is outside "C" to "M".
    sim.answer("61.0013" + kGs + "0014" + kFs, {"61.20013" + kGs + "0014" + kGs + "1"});
    sim.answerPrefix("28.", {"28.0X000111"});
}

void scriptTerminalCard(TerminalSimulator& sim, SaleKind kind, const SaleCard& card, TerminalSimulator::Duration customer) {
    const std::string track2 = emvItem(0x57, chipTrack2Bytes(card.pan));
    const std::string name = emvItem(0x5F20, card.holderName);
    const std::string approved = emvItem(0x8A, "00") + kFs + emvItem(0x9F27, "\x40");
    const auto on = [&](const std::string& request, std::vector<TerminalSimulator::Answer> answers) {
        sim.addRule({.request = request, .prefix = true, .answers = std::move(answers)});
    };
    switch (kind) {
        case SaleKind::Swipe:
            // Track 2 gets its ";" and "?" here, so the card must hold it without them; track 1 is
            // sent as it stands.
            on("23.", {{"23.0" + card.track1 + kFs + ";" + card.track2 + "?", customer}});
            break;
        case SaleKind::Chip:
            // "S" with three empty fields after it: the source check runs.
            on("23.", {{"23.0S" + kFs + kFs + kFs, customer}});
            on("33.00.", {{"33.00.0000"},
                          {"33.02.0000" + kFs + emvItem(0x5A, bytesOfHex(card.pan)) + kFs + track2 + kFs + name, customer}});
            // The authorisation request at once: the amount messages that follow 04 wait for answers
            // the simulator would queue behind a delayed one.
            on("04.", {{"04.0B"},
                       {"33.03.0000" + kFs + emvItem(0x9F26, bytesOfHex("8E2741369C0B152F")) + kFs + emvItem(0x9F27, "\x80") +
                        kFs + emvItem(0x99, card.pinData, false)}});
            on("33.04.", {{"33.05.0000" + kFs + approved, customer}});
            break;
        case SaleKind::QuickChip:
            // The single "23." request brings the whole sale, with no "33.00." or "33.04." step as
            // for a chip card; only the first and last answers wait for the customer.
            on("23.", {{"23.0Q" + kFs + kFs + kFs, customer},
                       {"33.05.0000" + kFs + track2 + kFs + name + kFs + approved},
                       {"09.000000R", customer}});
            break;
    }
}

}  // namespace zem_test_support
