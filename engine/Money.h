// Exact amounts and locale-free number texts.
//
// Amounts are held as integer cents and never pass through binary floating point. A text is read
// like a leading decimal number: leading white space, an optional sign, digits with an optional
// point and fraction, an optional exponent ("1e3"); reading stops at the first other character.
// More than two decimals round half away from zero to cents ("2.675" gives 2.68). A text with no
// leading number, "inf", "nan" and amounts beyond kMaxAmountCents are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using Cents = std::int64_t;

class VarnelData;

// Largest amount the engine takes, in cents (10^13 units).
inline constexpr Cents kMaxAmountCents = 1'000'000'000'000'000;

// The text's leading decimal number in cents, or nothing when refused.
std::optional<Cents> parseAmount(std::string_view text);

// Two decimals, a "-" for negative amounts: 1234 gives "12.34", -5 gives "-0.05".
std::string formatAmount(Cents cents);

// formatAmount right-aligned in `width` characters; with `blankSign` a positive amount gets a
// blank where a "-" would stand (printf's "% 14.2f" and "%14.2f").
std::string formatAmount(Cents cents, int width, bool blankSign);

// The amount's text as read and written back with two decimals; "0.00" when it is refused.
std::string amountText(std::string_view text);

// The cents as digits for the terminal: 1250 gives "1250"; a "-" for negative amounts.
std::string centsDigits(Cents cents);

// The text's leading integer: leading white space, an optional sign, digits; 0 when there is
// none; saturated at INT_MIN and INT_MAX.
int intValue(std::string_view text);

// The record's Amount minus AmountAdj minus AmountTax, with two decimals (each missing or refused
// amount counts as 0).
std::string calculateVNSaleAmount(const VarnelData& record);
