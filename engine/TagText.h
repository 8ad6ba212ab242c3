// Flat tag text, the engine's EMV tag lists and hex conversions.
//
// Flat tag text is a run of elements "<NAME>value</NAME>". Names are exact and case-sensitive, and
// nothing is escaped. A lookup takes the first opening tag and the first closing tag of the name,
// anywhere in the text. The engine reads the page's request this way. It reads the gateway's reply
// with libxml2 instead. GatewayReply.h sets the readings side by side.
//
// An EMV tag list is a run of items "T" + tag + ":" + value + ";", in the order they were appended:
// "T9F27:80;T57:4111;". The tag is the tag number in upper-case hex, at least two digits. The value
// is the tag's bytes in upper-case hex, or plain text for an item the engine adds itself. A lookup
// key is the item's tag with its "T" ("T8A"). An item with an empty tag or value is never written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The value between the first "<tag>" and the first "</tag>" of the text; empty when the opening
// tag is missing, does not start before that closing tag, or the closing tag is missing.
std::string GetXMLValuefromString(std::string_view text, std::string_view tag);

// The request's placement check. It is true when the text holds the element:
// - more than once;
// - with a closing tag but no opening tag, or the other way round;
// - with text between its tags that is not the value GetXMLValuefromString finds: "<tag a='1'>x</tag>",
//   "<tag>x</tag >", or a lookup that takes a tag from a comment, a CDATA section, a processing
//   instruction or an attribute value.
// It is also true when the text holds markup the check does not place at all:
// - a "<" inside a tag, outside quotes or in a quoted value;
// - a tag not written name="value" by name="value" ("<x a=1>", "<x 'a'>");
// - a tag or "<?" whose name holds a character XML allows in no name (a no-break space);
// - a "</" without a name, a "<?" without its target, or a "--" inside a comment;
// - a document type after a tag or after another one, or one not written "<!DOCTYPE name>",
//   "... SYSTEM 'uri'>" or "... PUBLIC 'id' 'uri'>";
// - any other declaration, an internal subset among them;
// - a character XML does not allow (a control byte, U+FFFE) in any markup.
// "<tag/>" and "<tag />" are the empty element. A tag whose name has a prefix ("<p:tag>") counts as
// one of the element. The check is a list of these rules, not an XML reader. It judges only where
// the element stands, never its value. A text it passes may still be one that no XML reader reads,
// such as one with an unescaped "&" in a value.
bool isMisplacedElement(std::string_view text, std::string_view tag);

// Appends "<name>value</name>" to `text` (nothing when the name or the value is empty), so a
// document built element by element is copied only as it grows. The value is written as given:
// callers that write outside data escape it first (XmlEscape.h).
void appendXMLTag(std::string& text, std::string_view name, std::string_view value);

// The list with "tag:value;" appended; unchanged when the tag text or the value is null-or-empty.
std::string AddValuePair(std::string_view tag, std::string_view value, std::string_view list);

// The list with item "T%02X" of the tag number and the bytes in upper-case hex appended; unchanged
// when there are no bytes.
std::string AppendEMVTagWithTagID(std::uint32_t tagId, const Bytes& data, std::string_view list);

// The upper-cased value of the first item that contains the key (upper-cased); empty when none.
std::string GetEMVTagValuePair(std::string_view list, std::string_view key);

// The list's item tags without their values, for log lines: "T9F27;T57;" of "T9F27:80;T57:4111;"
// (a piece without ":" is left out).
std::string EMVTagKeys(std::string_view list);

// The list without the item of that key; unchanged when the key is absent.
std::string RemoveTagFromEMVData(std::string_view list, std::string_view key);

// The item's hex value decoded one character per digit pair (a pair that is not hex gives a
// blank); empty when the key is absent. Throws DataFormatFailure for an odd number of digits.
std::string GetAsciiCharFromEMVTag(std::string_view list, std::string_view key);

// The text decoded one character per hex digit pair (a pair that is not hex gives code 0); an
// odd-length text comes back unchanged.
std::string stringFromHexString(std::string_view hex);

// The bytes the hex text spells, one per digit pair (non-hex characters end a pair's number, an
// empty number is 0); a trailing odd character is ignored.
Bytes fromHexStrToData(std::string_view hex);

// Each byte as two upper-case hex digits.
std::string hexText(const std::uint8_t* data, size_t size);
