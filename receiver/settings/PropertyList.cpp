#include "PropertyList.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

enum class Nesting { withinLimit, tooDeep, tooManyValues, malformed };

// ---- The binary form, measured before it is read -------------------------------------------------
//
// "bplist00", the objects, a table of their offsets and a 32-byte trailer: 6 unused bytes, the
// size of an offset, the size of an object reference, the number of objects, the top object and
// the offset of the table (big-endian). An array or set (marker 0xA_ or 0xC_) holds references to
// its entries, a dictionary (0xD_) to its keys and then its values; a count of 15 or more follows
// the marker as an integer object (0x1n, 2^n bytes).
//
// libplist reads an object anew at every reference to it, so a list referenced twice at each of 30
// levels unfolds into 2^30 lists. Writers share equal texts, numbers and the like, never lists or
// dictionaries: then each value of the unfolded tree but the top stands for one reference, of at
// least one byte, and the tree has fewer values than the form has bytes.

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr size_t kTrailerSize = 32;

class BinaryList {
  public:
    explicit BinaryList(std::string_view bytes) : bytes_(bytes) {}

    // Whether the tree nests at most `limit` levels deep and unfolds into at most `maxValues` values.
    Nesting measure(int limit, uint64_t maxValues) {
        if (bytes_.size() < kBinaryMagic.size() + kTrailerSize) return Nesting::malformed;
        const size_t trailer = bytes_.size() - kTrailerSize;
        offsetSize_ = static_cast<unsigned char>(bytes_[trailer + 6]);
        refSize_ = static_cast<unsigned char>(bytes_[trailer + 7]);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return Nesting::malformed;
        count_ = number(trailer + 8, 8);
        const uint64_t top = number(trailer + 16, 8);
        table_ = number(trailer + 24, 8);
        if (count_ == 0 || count_ > trailer || top >= count_ || table_ > trailer ||
            count_ > (trailer - table_) / offsetSize_)
            return Nesting::malformed;

        // Depth-first over the objects, each measured once (entries may be shared): the height of
        // a container is one more than its highest entry's, its values one more than its entries'.
        enum : uint8_t { unseen, open, measured };
        std::vector<uint8_t> state(count_, unseen);
        std::vector<uint8_t> height(count_, 0);
        std::vector<uint64_t> values(count_, 1);
        struct Frame {
            uint64_t object;
            Container container;
            uint64_t next = 0;
            uint8_t highest = 0;
            uint64_t values = 1;  // the container and its entries measured so far
        };
        std::vector<Frame> path;
        const size_t levels = static_cast<size_t>(limit);
        // Passes the height and the values of a measured object to the path's last container; the
        // count saturates past maxValues, and its excess ends the measure (a container's count
        // only grows).
        const auto add = [&](uint64_t object) {
            if (path.empty())
                return values[object] > maxValues ? Nesting::tooManyValues : Nesting::withinLimit;
            Frame& last = path.back();
            last.highest = std::max(last.highest, height[object]);
            last.values = std::min(last.values + values[object], maxValues + 1);
            return last.values > maxValues ? Nesting::tooManyValues : Nesting::withinLimit;
        };
        // Enters `object` below the path: a container not measured yet joins the path, one
        // measured before (and every other object) passes its measures to the path's last.
        const auto enter = [&](uint64_t object) {
            if (object >= count_ || state[object] == open) return Nesting::malformed;  // open: a cycle
            if (state[object] == unseen) {
                const std::optional<Container> container = containerAt(object);
                if (!container) return Nesting::malformed;
                if (container->isContainer) {
                    if (path.size() + 1 > levels) return Nesting::tooDeep;
                    state[object] = open;
                    path.push_back(Frame{object, *container});
                    return Nesting::withinLimit;
                }
                state[object] = measured;
            }
            if (path.size() + height[object] > levels) return Nesting::tooDeep;
            return add(object);
        };
        if (const Nesting verdict = enter(top); verdict != Nesting::withinLimit) return verdict;
        while (!path.empty()) {
            Frame& frame = path.back();
            if (frame.next == frame.container.entries) {
                const uint64_t done = frame.object;
                height[done] = static_cast<uint8_t>(frame.highest + 1);
                values[done] = frame.values;
                state[done] = measured;
                path.pop_back();
                if (const Nesting verdict = add(done); verdict != Nesting::withinLimit) return verdict;
                continue;
            }
            const uint64_t entry = number(frame.container.references + frame.next * refSize_, refSize_);
            ++frame.next;
            if (const Nesting verdict = enter(entry); verdict != Nesting::withinLimit) return verdict;
        }
        return Nesting::withinLimit;
    }

  private:
    struct Container {
        bool isContainer = false;
        uint64_t entries = 0;   // references to follow (keys and values of a dictionary)
        size_t references = 0;  // where they start
    };

    uint64_t number(size_t at, size_t size) const {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
        return value;
    }

    // What the object holds; nullopt when it lies outside the bytes.
    std::optional<Container> containerAt(uint64_t object) const {
        const size_t end = bytes_.size() - kTrailerSize;
        const uint64_t offset = number(table_ + object * offsetSize_, offsetSize_);
        if (offset < kBinaryMagic.size() || offset >= end) return std::nullopt;
        const auto marker = static_cast<unsigned char>(bytes_[offset]);
        const unsigned kind = marker >> 4;
        Container container;
        if (kind != 0xA && kind != 0xC && kind != 0xD) return container;  // no entries
        container.isContainer = true;
        uint64_t count = marker & 0x0F;
        size_t at = offset + 1;
        if (count == 0x0F) {
            if (at >= end) return std::nullopt;
            const auto sizeMarker = static_cast<unsigned char>(bytes_[at]);
            if ((sizeMarker >> 4) != 0x1 || (sizeMarker & 0x0F) > 3) return std::nullopt;
            const size_t countSize = size_t(1) << (sizeMarker & 0x0F);
            if (end - at - 1 < countSize) return std::nullopt;
            count = number(at + 1, countSize);
            at += 1 + countSize;
        }
        if (kind == 0xD) {
            if (count > end) return std::nullopt;
            count *= 2;
        }
        if (count > (end - at) / refSize_) return std::nullopt;
        container.entries = count;
        container.references = at;
        return container;
    }

    std::string_view bytes_;
    size_t offsetSize_ = 0;
    size_t refSize_ = 0;
    uint64_t count_ = 0;
    uint64_t table_ = 0;
};

// ---- Trees, measured and taken apart without recursion -------------------------------------------

bool isContainer(plist_t node) {
    const plist_type type = plist_get_node_type(node);
    return type == PLIST_ARRAY || type == PLIST_DICT;
}

// The entries of a container node, in order.
std::vector<plist_t> entriesOf(plist_t node) {
    std::vector<plist_t> entries;
    if (plist_get_node_type(node) == PLIST_ARRAY) {
        entries = plistArrayItems(node);
    } else if (plist_get_node_type(node) == PLIST_DICT) {
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            std::free(key);
            if (!value) break;
            entries.push_back(value);
        }
        std::free(iterator);
    }
    return entries;
}

bool deeperThan(plist_t root, int limit) {
    std::vector<std::pair<plist_t, int>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!isContainer(node)) continue;
        if (depth > limit) return true;
        for (plist_t entry : entriesOf(node)) pending.emplace_back(entry, depth + 1);
    }
    return false;
}

// Frees a tree of any depth: entries are removed deepest first, so every free that libplist makes
// is of a node without nested entries.
void takeApart(PlistPtr root) {
    std::vector<plist_t> path{root.get()};
    while (!path.empty()) {
        plist_t node = path.back();
        plist_t last = nullptr;
        std::string key;
        if (plist_get_node_type(node) == PLIST_ARRAY) {
            if (const uint32_t size = plist_array_get_size(node)) last = plist_array_get_item(node, size - 1);
        } else if (plist_get_node_type(node) == PLIST_DICT) {
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            char* name = nullptr;
            plist_dict_next_item(node, iterator, &name, &last);
            if (name) key = name;
            std::free(name);
            std::free(iterator);
        }
        if (!last) {
            path.pop_back();
            continue;
        }
        const bool nested = (plist_get_node_type(last) == PLIST_ARRAY && plist_array_get_size(last) > 0) ||
                            (plist_get_node_type(last) == PLIST_DICT && plist_dict_get_size(last) > 0);
        if (nested) {
            path.push_back(last);
        } else if (plist_get_node_type(node) == PLIST_ARRAY) {
            plist_array_remove_item(node, plist_array_get_size(node) - 1);
        } else {
            plist_dict_remove_item(node, key.c_str());
        }
    }
}

}  // namespace

PlistPtr parsePropertyList(std::string_view bytes, PlistProblem* problem) {
    PlistProblem ignored;
    PlistProblem& why = problem ? *problem : ignored;
    why = PlistProblem::notAPropertyList;
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return nullptr;
    // libplist takes exactly these bytes as the binary form.
    if (bytes.substr(0, kBinaryMagic.size()) == kBinaryMagic) {
        const Nesting nesting = BinaryList(bytes).measure(kMaxPropertyListNesting, bytes.size());
        if (nesting == Nesting::malformed) return nullptr;
        if (nesting == Nesting::tooDeep) {
            why = PlistProblem::tooDeep;
            return nullptr;
        }
        if (nesting == Nesting::tooManyValues) {
            why = PlistProblem::tooManyValues;
            return nullptr;
        }
    }
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    PlistPtr root(node);
    if (!root) return nullptr;
    if (deeperThan(root.get(), kMaxPropertyListNesting)) {
        takeApart(std::move(root));
        why = PlistProblem::tooDeep;
        return nullptr;
    }
    why = PlistProblem::none;
    return root;
}

std::string propertyListXml(plist_t node) {
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &text, &length);
    std::string out = text ? std::string(text, length) : std::string();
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

std::vector<plist_t> plistArrayItems(plist_t node) {
    std::vector<plist_t> items;
    if (!node || plist_get_node_type(node) != PLIST_ARRAY) return items;
    items.reserve(plist_array_get_size(node));
    plist_array_iter iterator = nullptr;
    plist_array_new_iter(node, &iterator);
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(node, iterator, &item);
        if (!item) break;
        items.push_back(item);
    }
    std::free(iterator);
    return items;
}

std::optional<std::string> plistString(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text ? std::string(text, length) : std::string();
}

std::optional<std::string> plistData(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_DATA) return std::nullopt;
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    return bytes ? std::string(bytes, length) : std::string();
}
