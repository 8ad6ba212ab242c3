/*
 * Turns amount texts into integer cents and back without floating point. parseAmount strips the
 * blanks, then moves one index through the whole units, an optional point and the decimals, and
 * takes the text only when that index reaches its end. The padded and optional forms build on the
 * two-decimal formatAmount, as does calculateVNSaleAmount with the result of netAmount. Nothing
 * here keeps state between calls.
 */
#include "engine/Money.h"

#include <climits>
#include <cstdio>

#include "common/AsciiText.h"
#include "engine/VarnelData.h"

namespace {

// The blanks an amount may stand between.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view withoutBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<Cents> parseAmount(std::string_view text) {
    text = withoutBlanks(text);
    size_t at = 0;
    bool anyDigit = false;
    // Whole units; beyond the largest amount the text is refused before it could overflow.
    Cents units = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        anyDigit = true;
        units = units * 10 + (text[at] - '0');
        // Tested after each digit: 9999999 units pass, and an eighth significant digit ends the
        // parse here.
        if (units > kMaxAmountCents / 100) return std::nullopt;
    }
    // Cents from the first two decimals; the third rounds half up; later ones only have to be digits.
    Cents fraction = 0;
    size_t places = 0;
    bool roundUp = false;
    if (at < text.size() && text[at] == '.') {
        for (++at; at < text.size() && isDigit(text[at]); ++at, ++places) {
            anyDigit = true;
            const int digit = text[at] - '0';
            if (places < 2)
                fraction = fraction * 10 + digit;
            else if (places == 2)
                roundUp = digit >= 5;
        }
        // A lone decimal stands for tenths: "1.5" leaves fraction at 5, which has to become 50
        // cents.
        if (places == 1) fraction *= 10;
    }
    // Refuses an empty text, a lone "." and whatever stopped the index early, such as a sign or
    // the second point of "1.2.3". "5." and ".5" pass, since one digit on either side is enough.
    if (!anyDigit || at != text.size()) return std::nullopt;
    const Cents cents = units * 100 + fraction + (roundUp ? 1 : 0);
    // Rounding can still pass the limit: "9999999.995" gets through the units check and becomes
    // 1000000000 cents.
    if (cents > kMaxAmountCents) return std::nullopt;
    return cents;
}

bool isBlankAmount(std::string_view text) {
    return withoutBlanks(text).empty();
}

std::string formatAmount(Cents cents) {
    const bool negative = cents < 0;
    // The unsigned form also covers INT64_MIN.
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(cents)
                                            : static_cast<unsigned long long>(cents);
    // The sign is kept apart because a whole part of 0 could not carry it: -5 has magnitude 5,
    // fraction "05" and whole "0", giving "-0.05".
    std::string fraction = {static_cast<char>('0' + (magnitude / 10) % 10), static_cast<char>('0' + magnitude % 10)};
    std::string whole = std::to_string(magnitude / 100);
    return (negative ? "-" : "") + whole + "." + fraction;
}

std::string formatAmount(Cents cents, int width, bool blankSign) {
    std::string text = formatAmount(cents);
    if (blankSign && cents >= 0) text.insert(text.begin(), ' ');
    // Width is a minimum: a longer text is returned whole, never cut.
    if (width > 0 && text.size() < static_cast<size_t>(width))
        text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
    return text;
}

std::string amountText(const std::optional<Cents>& amount) {
    return amount ? formatAmount(*amount) : std::string();
}

std::string centsDigits(Cents cents) {
    return std::to_string(cents);
}

std::string centsDigits(Cents cents, int width) {
    char text[48];
    std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(cents));
    return text;
}

int intValue(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && asciiIsBlank(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        value = value * 10 + (text[at] - '0');
        // Held at one above INT_MAX after every digit, so a long run of digits cannot overflow and
        // the returns below can still tell that the range was passed.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

Cents netAmount(const VarnelData& record) {
    // Turns negative when adjustment and tax exceed the amount: 1000 - 900 - 200 gives -100.
    return record.Amount.value_or(0) - record.AmountAdj.value_or(0) - record.AmountTax.value_or(0);
}

std::string calculateVNSaleAmount(const VarnelData& record) {
    return formatAmount(netAmount(record));
}
