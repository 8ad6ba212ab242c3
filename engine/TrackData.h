// Fields of magnetic-stripe track texts.
//
// Track 1: "B" (format code), account number, "^", name, "^", expiry YYMM, service code (3
// digits), discretionary data; sentinels may be present. Track 2: account number, "=", expiry,
// service code, discretionary data; a leading ";" may be present. Keyed track 2: account number,
// "=" and the keyed fields, with the card verification value 11 characters behind the "=".
#pragma once

#include <string>
#include <string_view>

// The account number: track 2 (no "^"): the text before the first "=" once every ";" is removed;
// track 1: the text between the first "B" and the first "^". Empty when it cannot be cut.
std::string GetCardNumberFromTrackData(std::string_view track);

// The 4 characters after the last "=" (or, with none, the last "^"); empty when too short.
std::string GetExpFromTrackDataYYMM(std::string_view track);

// The 3 characters 5 after the last "=" (or "^"); empty when too short.
std::string GetServiceCodeFromTrackData(std::string_view track);

// The rest starting 12 characters after the last "=" (past the "=" and 11 keyed characters): its
// first 3 characters when it is exactly 6 long, else its first 4. "000" and "0000" mean none was
// keyed. Empty for a null-or-empty text or one without "="; throws DataFormatFailure when the text
// is too short for the cut.
std::string GetCVVFromKeyedTrack2(std::string_view track);
