/*
 * Cuts card fields out of track text purely by position around its separators, without checking
 * that the characters are digits. The cuts share no state; a failed one gives an empty string,
 * except that the keyed cut throws when its text ends too early.
 */
#include "engine/TrackData.h"

#include "engine/EngineFailure.h"
#include "engine/StringQX.h"

std::string GetCardNumberFromTrackData(std::string_view track) {
    if (track.empty()) return {};
    if (track.find('^') == std::string_view::npos) {
        const std::string cleaned = removeCharacters(track, ";");
        const size_t equals = cleaned.find('=');
        if (equals == std::string::npos) return {};
        return cleaned.substr(0, equals);
    }
    const size_t b = track.find('B');
    const size_t caret = track.find('^');
    // A "B" behind the caret would make the unsigned length below wrap around.
    if (b == std::string_view::npos || b > caret) return {};
    return std::string(track.substr(b + 1, caret - b - 1));
}

namespace {

// The `count` characters `offset` after the anchor (last "=", else last "^"); empty when they are
// not all there.
std::string afterAnchor(std::string_view track, size_t offset, size_t count) {
    if (isNullOrEmpty(track)) return {};
    size_t anchor = track.rfind('=');
    if (anchor == std::string_view::npos) anchor = track.rfind('^');
    if (anchor == std::string_view::npos) return {};
    const size_t start = anchor + offset;
    // The first test must come first, or the unsigned subtraction could wrap and pass.
    if (start > track.size() || track.size() - start < count) return {};
    return std::string(track.substr(start, count));
}

}  // namespace

std::string GetExpFromTrackDataYYMM(std::string_view track) {
    return afterAnchor(track, 1, 4);
}

std::string GetServiceCodeFromTrackData(std::string_view track) {
    // In ";123=2512101" the anchor is 4, so the cut starts at 9 and gives "101".
    return afterAnchor(track, 5, 3);
}

std::string GetCVVFromKeyedTrack2(std::string_view track) {
    if (isNullOrEmpty(track)) return {};
    const size_t equals = track.rfind('=');
    if (equals == std::string_view::npos) return {};
    const size_t start = equals + 12;
    if (start > track.size()) throw DataFormatFailure();
    const std::string_view rest = track.substr(start);
    // A rest of "123456" gives "123"; "12345" gives "1234", and "123" throws.
    const size_t length = rest.size() == 6 ? 3 : 4;
    if (rest.size() < length) throw DataFormatFailure();
    std::string cvv(rest.substr(0, length));
    if (cvv == "000" || cvv == "0000") return {};
    return cvv;
}
