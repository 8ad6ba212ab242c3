/*
 * Wraps libplist's C calls so that nodes and buffers have clear owners: a parsed tree goes into a
 * handle that frees it, and text or bytes are copied into a std::string.
 */
#include "PropertyList.h"

#include <cstdlib>
#include <limits>

PlistPtr parsePropertyList(std::string_view bytes) {
    // The parser takes a 32-bit length, so a larger size would be cut by the cast below.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return nullptr;
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    return PlistPtr(node);
}

std::string propertyListXml(plist_t node) {
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &text, &length);
    std::string out = text ? std::string(text, length) : std::string();
    // The buffer was allocated by libplist and goes back through its own free function, after the
    // copy.
    if (text) plist_to_xml_free(text);
    return out;
}

std::string propertyListBinary(plist_t node) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    std::string out = bytes ? std::string(bytes, length) : std::string();
    if (bytes) plist_to_bin_free(bytes);
    return out;
}

std::optional<std::string> plistString(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    // The pointer refers to memory the node still owns, so it is copied and not freed here.
    const char* text = plist_get_string_ptr(node, &length);
    return text ? std::string(text, length) : std::string();
}

std::optional<std::string> plistData(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_DATA) return std::nullopt;
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    return bytes ? std::string(bytes, length) : std::string();
}
