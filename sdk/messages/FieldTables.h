// What the message family files share to write their field tables: short names for the table
// types, the separators as texts, and the request rows of the card reads.
#pragma once

#include <array>

#include "messages/CMessage.h"
#include "base/WireProtocol.h"

namespace field_tables {

namespace F = message_layout;
using Layout = F::MessageLayout;
using Request = F::RequestLayout;
using Answer = F::AnswerLayout;

inline constexpr const char* kFs = Wire::kFsText;
inline constexpr const char* kGs = Wire::kGsText;

// The request of the card reads 23 and 87: the prompt index, then the positional form name,
// options (at most 1 character) and devices (at most 40, both read with a limit of 41); their
// parameter ids follow each other from `first`.
constexpr std::array<F::RequestField, 4> CardReadRequest(int first) {
    return {F::Whole(first).NotEmpty(), F::Whole(first + 1).SkipWhenAbsent().Slot(),
            F::Range(first + 2, 0, 1, 41).Slot().TooLongAsWrongSize(),
            F::Range(first + 3, 0, 40, 41).Slot().TooLongAsWrongSize()};
}

}  // namespace field_tables
