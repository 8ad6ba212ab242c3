#include "Money.h"

#include <climits>

#include "VarnelData.h"

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits of 10^kMaxDigits cents and more are refused before they could overflow.
constexpr size_t kMaxDigits = 17;

}  // namespace

std::optional<Cents> parseAmount(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && isSpace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';

    // Significant digits without leading zeros, and the power of ten that scales them.
    std::string digits;
    long scale = 0;
    bool anyDigit = false;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        anyDigit = true;
        if (digits.empty() && text[at] == '0') continue;
        if (digits.size() > kMaxDigits) {
            ++scale;  // digits past what can matter only raise the magnitude
            continue;
        }
        digits.push_back(text[at]);
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        for (; at < text.size() && isDigit(text[at]); ++at) {
            anyDigit = true;
            if (digits.size() > kMaxDigits + 2) continue;  // beyond the rounding digit
            if (digits.empty() && text[at] == '0') {
                --scale;
                continue;
            }
            digits.push_back(text[at]);
            --scale;
        }
    }
    if (!anyDigit) return std::nullopt;
    if (at + 1 < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        size_t e = at + 1;
        bool negativeExponent = false;
        if (text[e] == '+' || text[e] == '-') negativeExponent = text[e++] == '-';
        if (e < text.size() && isDigit(text[e])) {
            long exponent = 0;
            for (; e < text.size() && isDigit(text[e]); ++e)
                if (exponent < 100000) exponent = exponent * 10 + (text[e] - '0');
            scale += negativeExponent ? -exponent : exponent;
        }
    }
    if (digits.empty()) return Cents{0};

    // cents = digits * 10^(scale + 2), rounded half up at the cent.
    const long shift = scale + 2;
    Cents cents = 0;
    if (shift >= 0) {
        if (static_cast<long>(digits.size()) + shift > static_cast<long>(kMaxDigits)) return std::nullopt;
        for (char d : digits) cents = cents * 10 + (d - '0');
        for (long i = 0; i < shift; ++i) cents *= 10;
    } else {
        const long keep = static_cast<long>(digits.size()) + shift;
        if (keep > static_cast<long>(kMaxDigits)) return std::nullopt;
        for (long i = 0; i < keep; ++i) cents = cents * 10 + (digits[static_cast<size_t>(i)] - '0');
        if (keep >= 0 && digits[static_cast<size_t>(keep)] >= '5') ++cents;
    }
    if (cents > kMaxAmountCents) return std::nullopt;
    return negative ? -cents : cents;
}

std::string formatAmount(Cents cents) {
    const bool negative = cents < 0;
    // kMaxAmountCents bounds what parseAmount gives; the unsigned form also covers INT64_MIN.
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(cents)
                                            : static_cast<unsigned long long>(cents);
    std::string fraction = {static_cast<char>('0' + (magnitude / 10) % 10), static_cast<char>('0' + magnitude % 10)};
    std::string whole = std::to_string(magnitude / 100);
    return (negative ? "-" : "") + whole + "." + fraction;
}

std::string formatAmount(Cents cents, int width, bool blankSign) {
    std::string text = formatAmount(cents);
    if (blankSign && cents >= 0) text.insert(text.begin(), ' ');
    if (width > 0 && text.size() < static_cast<size_t>(width))
        text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
    return text;
}

std::string amountText(std::string_view text) {
    return formatAmount(parseAmount(text).value_or(0));
}

std::string centsDigits(Cents cents) {
    return std::to_string(cents);
}

int intValue(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && isSpace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::string calculateVNSaleAmount(const VarnelData& record) {
    const Cents amount = parseAmount(record.Amount).value_or(0);
    const Cents adjustment = parseAmount(record.AmountAdj).value_or(0);
    const Cents tax = parseAmount(record.AmountTax).value_or(0);
    return formatAmount(amount - adjustment - tax);
}
