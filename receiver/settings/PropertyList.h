// Owning handle of a libplist node, and the conversions the settings need.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <plist/plist.h>

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Arrays, dictionaries and sets nest at most this deep in a property list that is read; the
// settings and the connection record use two levels. libplist's binary reader, its writers, its
// copy and its free recurse once per level, so a list nested tens of thousands deep (900 KB of
// nested arrays) would overflow the stack in one of them.
inline constexpr int kMaxPropertyListNesting = 32;

// libplist copies a text or data value of the binary form anew at every reference to it, so a few
// bytes that refer to one long text many times unfold into gigabytes. A binary property list whose
// texts and data, counted at every reference, come to more than this many times its own size is
// refused.
inline constexpr int kMaxPropertyListUnfolding = 32;

// An XML property list holds at most this many arrays and dictionaries (counted as spelled, in
// comments and values too), so libplist's free of a tree it could not finish never recurses deeper;
// a settings file holds a handful.
inline constexpr int kMaxXmlContainers = 1024;

enum class PlistProblem {
    none,
    notAPropertyList,
    tooDeep,
    tooManyValues,
    unfoldsTooFar,
    keysNotRead,
    tooManyContainers,
    holdsNul,
};

// Parses a property list in the binary or the XML form; null when the bytes are not one, nest
// deeper than kMaxPropertyListNesting, hold a key or text with U+0000 (in the XML form, a NUL byte
// anywhere) or a dictionary with one key twice, (binary form) unfold into more values than they
// have bytes or into texts and data past kMaxPropertyListUnfolding times their size, or (XML form)
// hold more than kMaxXmlContainers arrays and dictionaries or keys that libplist passes over
// without an error (a key without a value, the earlier of two equal keys, entries after the top
// value), with the reason in `problem` when given. No tree it gives holds a key or text that
// libplist's assertions refuse, so walking, reading and writing it never aborts. Both forms are
// measured before libplist reads them (libplist frees the partial tree of an XML document that
// ends too early by recursing once per level); the XML form's tree is measured again exactly, and
// a tree too deep is taken apart without recursing.
PlistPtr parsePropertyList(std::string_view bytes, PlistProblem* problem = nullptr);

// The XML and binary forms of `node`; empty when libplist cannot write it.
std::string propertyListXml(plist_t node);
std::string propertyListBinary(plist_t node);

// The entries of an array node in order, in one pass; empty for a null node or another type.
// libplist finds an entry by its index by walking from the first one in a list it read from the
// binary form, so reading a long list index by index takes a time that grows with its square.
std::vector<plist_t> plistArrayItems(plist_t node);

// Values of nodes of the named type; nullopt for a null node or a node of another type.
std::optional<std::string> plistString(plist_t node);
std::optional<std::string> plistData(plist_t node);
