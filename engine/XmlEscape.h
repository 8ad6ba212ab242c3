// Values written into the gateway's XML request documents.
//
// Both forms keep the document well-formed whatever the value holds: control characters other
// than tab, line feed and carriage return are dropped (XML cannot carry them), U+FFFE and U+FFFF
// too, and a byte that is not part of well-formed UTF-8 is taken as the Latin-1 character of
// that code (track and name bytes read from a card).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// True for a character XML lets a document hold: tab, line feed, carriage return and every code
// point from U+0020 but the surrogates, U+FFFE and U+FFFF.
bool isXmlCharacter(std::uint32_t code);

// Card data (the card holder's name, tracks): "&", "<" and ">" always become "&amp;", "&lt;" and
// "&gt;".
std::string escapeXmlText(std::string_view text);

// Values from the payment request: "<" and ">" become entities, and so does an "&" that does not
// start a well-formed reference (&amp; &lt; &gt; &quot; &apos; &#N; &#xH;), so markup cannot add
// elements while a value the page already escaped passes unchanged.
std::string escapeXmlValue(std::string_view text);

// True when the text holds a reference that escapeXmlValue keeps, so that a reader of the written
// value gets another text than this one ("CREDI&#84;" reads as "CREDIT").
bool holdsReference(std::string_view text);

// True when the text holds a character that both forms leave out (a control character such as
// ETX or NUL, U+FFFE, U+FFFF), so that the written value is another text than this one.
bool holdsDroppedCharacter(std::string_view text);
