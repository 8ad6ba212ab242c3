// clang-format off
#include "engine/Money.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/RequestTags.h"
#include "engine/VarnelData.h"

namespace {

struct AmountCase {
    std::string text;
    std::optional<Cents> cents;
};

// An amount is a plain decimal read whole: every other form is refused, never read in part.
TEST(AmountsTest, OnlyPlainDecimalsInRangeAreAmounts) {
    const AmountCase cases[] = {
        {"12.34", 1234},
        {"12", 1200},
        {"12.5", 1250},
        {"0.01", 1},
        {"12.344", 1234},
        {"12.3449", 1234},  // only the third decimal rounds
        {"12.995", 1300},
        {"12.340000000000000000000000001", 1234},
        {"0000000000000000000012.34", 1234},
        {"\r\n 12.34\t ", 1234},
        {"9999999.99", 999999999},
        {"9999999.994", 999999999},
        {"9999999.995", std::nullopt},  // rounds beyond the largest amount
        {"10000000", std::nullopt},
        {"99999999999999999999999.99", std::nullopt},
        {"1,234.56", std::nullopt},
        {"1.234,56", std::nullopt},
        {"12,34", std::nullopt},
        {"1 234.56", std::nullopt},
        {"1e5", std::nullopt},
        {"1E5", std::nullopt},
        {"0x10", std::nullopt},
        {"1.2.3", std::nullopt},
        {"12..3", std::nullopt},
        {"&#57;9.00", std::nullopt},
        {"\xEF\xBC\x91\xEF\xBC\x92.00", std::nullopt},  // full-width digits
        {"\xD9\xA1\xD9\xA2", std::nullopt},             // Arabic-Indic digits
        {"12.34\xC2\xA0", std::nullopt},                // a no-break space is no blank
        {"\v12.34", std::nullopt},
        {"$12.34", std::nullopt},
        {"12.34 USD", std::nullopt},
        {"- 5", std::nullopt},
        {"NaN", std::nullopt},
        {std::string("12\0.34", 6), std::nullopt},
        {"   ", std::nullopt},
    };
    for (const AmountCase& c : cases) EXPECT_EQ(parseAmount(c.text), c.cents) << c.text;
    EXPECT_TRUE(isBlankAmount(""));
    EXPECT_TRUE(isBlankAmount(" \t\r\n"));
    EXPECT_FALSE(isBlankAmount(" 0 "));
}

// The request's amount tags are read once into cents; a refused one is named and left without an
// amount, an empty one is none.
TEST(AmountsTest, RequestAmountsAreReadOnce) {
    struct Case {
        const char* payload;
        std::vector<std::string> refused;
        std::optional<Cents> amount;
        std::optional<Cents> adjustment;
        std::optional<Cents> tax;
    };
    const Case cases[] = {
        {"<AMOUNT>12.34</AMOUNT><ADJAMOUNT>1.5</ADJAMOUNT><TAXAMOUNT>0.25</TAXAMOUNT>", {}, 1234, 150, 25},
        {"<AMOUNT>12.34</AMOUNT><ADJAMOUNT></ADJAMOUNT><TAXAMOUNT> </TAXAMOUNT>", {}, 1234, 0, 0},
        {"", {}, 0, 0, 0},
        {"<AMOUNT>1,234.56</AMOUNT><TAXAMOUNT>-1</TAXAMOUNT>", {"AMOUNT", "TAXAMOUNT"}, std::nullopt, 0, std::nullopt},
        {"<AMOUNT>1.00</AMOUNT><ADJAMOUNT>-500</ADJAMOUNT>", {"ADJAMOUNT"}, 100, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        VarnelData record;
        EXPECT_EQ(readRequestTags(c.payload, record), c.refused) << c.payload;
        EXPECT_EQ(record.Amount, c.amount) << c.payload;
        EXPECT_EQ(record.AmountAdj, c.adjustment) << c.payload;
        EXPECT_EQ(record.AmountTax, c.tax) << c.payload;
    }
}

}  // namespace
