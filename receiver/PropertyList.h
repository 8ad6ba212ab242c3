// Owning handle of a libplist node, and the conversions the settings need.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Parses a property list in the binary or the XML form; null when the bytes are not one.
PlistPtr parsePropertyList(std::string_view bytes);

// The XML and binary forms of `node`; empty when libplist cannot write it.
std::string propertyListXml(plist_t node);
std::string propertyListBinary(plist_t node);

// Values of nodes of the named type; nullopt for a null node or a node of another type.
std::optional<std::string> plistString(plist_t node);
std::optional<std::string> plistData(plist_t node);
