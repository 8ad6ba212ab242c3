/*
 * Tests, compares, rewrites and erases byte strings without any locale. The tolerant comparisons
 * build on one another: isSpelledOtherwise asks readsAlike, which trims both texts before it folds
 * ASCII case. The rewriting functions return new strings, while wipe works in place on the
 * caller's.
 */
#include "engine/StringQX.h"

#include <openssl/crypto.h>

#include "common/AsciiText.h"
#include "engine/TagText.h"

bool isSuccess(std::string_view text) {
    return text.find("ERROR") == std::string_view::npos;
}

bool isNullOrEmpty(std::string_view text) {
    return text.empty() || text == "(null)";
}

bool hasValue(std::string_view text) {
    return !isNullOrEmpty(text);
}

std::string GetXMLValueForTag(std::string_view text, std::string_view tag) {
    return GetXMLValuefromString(text, tag);
}

namespace {

// A byte a reader may drop at the ends of a value: blanks, control characters, and every byte
// outside ASCII (the Unicode blanks a trim removes among them).
bool isDroppableEnd(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code <= 0x20 || code >= 0x7F;
}

// Works byte by byte, so a multi-byte letter at either end goes too: "Caf\xC3\xA9" becomes "Caf".
// The result is a view into the caller's text.
std::string_view withoutDroppableEnds(std::string_view text) {
    while (!text.empty() && isDroppableEnd(text.front())) text.remove_prefix(1);
    while (!text.empty() && isDroppableEnd(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool readsAlike(std::string_view a, std::string_view b) {
    return asciiEqualsIgnoringCase(withoutDroppableEnds(a), withoutDroppableEnds(b));
}

bool isSpelledOtherwise(std::string_view text, std::string_view word) {
    return text != word && readsAlike(text, word);
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` would be found at the same place again and again, and the loop would not
    // end.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
        out.append(text.substr(at, hit - at));
        out.append(to);
        // The search resumes behind the match, so inserted text is not searched again: "aaa" with
        // "aa" replaced by "b" gives "ba".
        at = hit + from.size();
    }
    out.append(text.substr(at));
    return out;
}

std::string removeCharacters(std::string_view text, std::string_view characters) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (characters.find(c) == std::string_view::npos) out.push_back(c);
    return out;
}

void wipe(std::string& text) {
    // Must run before clear(), which sets the size to 0; unlike a plain memset, OPENSSL_cleanse is
    // not optimized away.
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}
