// Exact amounts and locale-free number texts.
//
// Amounts are held as integer cents and never pass through binary floating point. A money field is
// read once, from its text, and carried as cents; it is formatted only where it leaves the engine
// (a terminal message field, a gateway element).
//
// An amount text is a plain decimal: ASCII digits with at most one "." among them, at least one
// digit, blanks (space, tab, line breaks) allowed around it and nowhere else. No sign, no exponent,
// no thousands separator, no character reference, no other digits than ASCII ones. More than two
// decimals round half up to cents ("2.675" gives 2.68). Amounts beyond kMaxAmountCents are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using Cents = std::int64_t;

class VarnelData;

// Largest amount the engine takes, in cents (9,999,999.99): the widest amount every terminal field
// carries whole (the payment type message holds nine digits of cents).
inline constexpr Cents kMaxAmountCents = 999'999'999;

// The amount the text spells, or nothing when the text is not a plain decimal in range.
std::optional<Cents> parseAmount(std::string_view text);

// True when the text holds nothing but blanks: an amount field left empty.
bool isBlankAmount(std::string_view text);

// Two decimals, a "-" for negative amounts: 1234 gives "12.34", -5 gives "-0.05".
std::string formatAmount(Cents cents);

// formatAmount right-aligned in `width` characters; with `blankSign` a positive amount gets a
// blank where a "-" would stand (printf's "% 14.2f" and "%14.2f").
std::string formatAmount(Cents cents, int width, bool blankSign);

// formatAmount of the amount, or the empty text when there is none.
std::string amountText(const std::optional<Cents>& amount);

// The cents as digits for the terminal: 1250 gives "1250"; a "-" for negative amounts.
std::string centsDigits(Cents cents);

// centsDigits zero-padded to `width` digits (printf's "%0*lld"): 1234 with 9 gives "000001234".
std::string centsDigits(Cents cents, int width);

// The text's leading integer: leading white space, an optional sign, digits; 0 when there is
// none; saturated at INT_MIN and INT_MAX.
int intValue(std::string_view text);

// The record's Amount minus AmountAdj minus AmountTax (a field without an amount counts as 0).
Cents netAmount(const VarnelData& record);

// netAmount with two decimals.
std::string calculateVNSaleAmount(const VarnelData& record);
