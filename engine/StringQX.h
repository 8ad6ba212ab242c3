// Text predicates and byte-level text tools of the engine.
//
// Every text is a byte string; the engine's offsets fall on ASCII data. Cuts of display texts
// count UTF-8 characters so a multi-byte character is never split.
#pragma once

#include <string>
#include <string_view>

// True when the text does not contain "ERROR" (case-sensitive); the empty text counts as success.
bool isSuccess(std::string_view text);
// True when the text is empty or exactly "(null)".
bool isNullOrEmpty(std::string_view text);
// Exact negation of isNullOrEmpty.
bool hasValue(std::string_view text);
// Flat tag lookup, the same as GetXMLValuefromString (TagText.h).
std::string GetXMLValueForTag(std::string_view text, std::string_view tag);

// True when a reader that trims and folds case reads the two texts as one: they are equal once
// letter case is ignored and the blank, control and non-ASCII bytes at the ends of each are dropped
// (" U-7\n" and "u-7").
bool readsAlike(std::string_view a, std::string_view b);
// True when the text is `word` spelled another way: not `word` itself, but read alike (readsAlike:
// " approval ", "CREDIT\n", "Void\xC2\xA0").
bool isSpelledOtherwise(std::string_view text, std::string_view word);
// ASCII-only upper-casing (no locale).
std::string asciiUpper(std::string_view text);
// Every occurrence of `from` (non-empty) replaced by `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
// Every occurrence of any of the characters in `characters` removed.
std::string removeCharacters(std::string_view text, std::string_view characters);
// Overwrites the text's bytes with zeros and empties it.
void wipe(std::string& text);
