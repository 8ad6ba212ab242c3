#include "receiver/settings/PropertyList.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

enum class Nesting { withinLimit, tooDeep, tooManyValues, unfoldsTooFar, holdsNul, malformed };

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
// least one byte, and the tree has fewer values than the form has bytes. A text or data value is
// copied at each reference too: one 20,000-byte text referred to 20,000 times is 400 MB once read,
// so the bytes of the texts and data are counted at every reference as well.
//
// A text holding U+0000 is refused. libplist cuts a one-byte text at its first NUL, so it reads
// another key or value than the file holds (two keys can read as one), and keeps the NUL of a
// UTF-16 text, whose length then differs from what strlen gives: its assertions on that abort the
// process at the first walk of such a key, whether it is the walk of a read or of a write.

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr size_t kTrailerSize = 32;

class BinaryList {
  public:
    explicit BinaryList(std::string_view bytes) : bytes_(bytes) {}

    // Whether the tree nests at most `limit` levels deep and unfolds into at most `maxValues` values
    // whose texts and data hold at most `maxBytes` bytes.
    Nesting measure(int limit, uint64_t maxValues, uint64_t maxBytes) {
        const std::optional<uint64_t> top = readTrailer();
        if (!top) return Nesting::malformed;
        return Walk(*this, limit, maxValues, maxBytes).from(*top);
    }

  private:
    struct Container {
        bool isContainer = false;
        uint64_t entries = 0;   // references to follow (keys and values of a dictionary)
        size_t references = 0;  // where they start
        uint64_t payload = 0;   // bytes libplist makes of a text or data value
        bool holdsNul = false;  // a text holding U+0000
    };

    uint64_t number(size_t at, size_t size) const {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
        return value;
    }

    // The count of an object whose marker is at `at` - 1: the marker's low four bits, or for 15 an
    // integer object (0x1n, 2^n bytes) after it. Moves `at` past what it read; nullopt when that
    // lies outside the bytes before `end`.
    std::optional<uint64_t> countAfter(unsigned char marker, size_t& at, size_t end) const {
        if ((marker & 0x0F) != 0x0F) return marker & 0x0F;
        if (at >= end) return std::nullopt;
        const auto sizeMarker = static_cast<unsigned char>(bytes_[at]);
        if ((sizeMarker >> 4) != 0x1 || (sizeMarker & 0x0F) > 3) return std::nullopt;
        const size_t countSize = size_t(1) << (sizeMarker & 0x0F);
        if (end - at - 1 < countSize) return std::nullopt;
        const uint64_t count = number(at + 1, countSize);
        at += 1 + countSize;
        return count;
    }

    // Whether the `length` units of `unitSize` bytes from `at` hold a unit of zero; units past
    // `end` fail libplist's read and are not looked at.
    bool holdsZeroUnit(size_t at, uint64_t length, size_t unitSize, size_t end) const {
        const uint64_t units = std::min<uint64_t>(length, (end - at) / unitSize);
        for (uint64_t i = 0; i < units; ++i) {
            const size_t unit = at + i * unitSize;
            if (bytes_[unit] == '\0' && bytes_[unit + unitSize - 1] == '\0') return true;
        }
        return false;
    }

    // What the object holds; nullopt when it lies outside the bytes.
    std::optional<Container> containerAt(uint64_t object) const {
        const size_t end = bytes_.size() - kTrailerSize;
        const uint64_t offset = number(table_ + object * offsetSize_, offsetSize_);
        if (offset < kBinaryMagic.size() || offset >= end) return std::nullopt;
        const auto marker = static_cast<unsigned char>(bytes_[offset]);
        const unsigned kind = marker >> 4;
        Container container;
        // Data (0x4_), a text in ASCII or UTF-8 (0x5_, 0x7_) or in UTF-16 (0x6_, two bytes a unit,
        // up to three bytes a unit once libplist has made UTF-8 of it). The length is taken as the
        // object gives it: a length past the bytes fails libplist's read, and counts here.
        size_t at = offset + 1;
        if (kind == 0x4 || kind == 0x5 || kind == 0x6 || kind == 0x7) {
            const std::optional<uint64_t> length = countAfter(marker, at, end);
            if (!length) return std::nullopt;
            const uint64_t cap = std::numeric_limits<uint64_t>::max() / 4;
            container.payload = std::min(*length, cap) * (kind == 0x6 ? 3 : 1);
            if (kind == 0x5 || kind == 0x6) container.holdsNul = holdsZeroUnit(at, *length, kind == 0x6 ? 2 : 1, end);
            return container;
        }
        if (kind != 0xA && kind != 0xC && kind != 0xD) return container;  // no entries
        container.isContainer = true;
        const std::optional<uint64_t> entries = countAfter(marker, at, end);
        if (!entries) return std::nullopt;
        uint64_t count = *entries;
        if (kind == 0xD) {
            if (count > end) return std::nullopt;
            count *= 2;
        }
        if (count > (end - at) / refSize_) return std::nullopt;
        container.entries = count;
        container.references = at;
        return container;
    }

    // Reads the trailer: the top object, or nullopt when the form is malformed.
    std::optional<uint64_t> readTrailer() {
        if (bytes_.size() < kBinaryMagic.size() + kTrailerSize) return std::nullopt;
        const size_t trailer = bytes_.size() - kTrailerSize;
        offsetSize_ = static_cast<unsigned char>(bytes_[trailer + 6]);
        refSize_ = static_cast<unsigned char>(bytes_[trailer + 7]);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return std::nullopt;
        count_ = number(trailer + 8, 8);
        const uint64_t top = number(trailer + 16, 8);
        table_ = number(trailer + 24, 8);
        if (count_ == 0 || count_ > trailer || top >= count_ || table_ > trailer ||
            count_ > (trailer - table_) / offsetSize_)
            return std::nullopt;
        return top;
    }

    // The walk of measure, depth-first over the objects, each measured once (entries may be
    // shared): the height of a container is one more than its highest entry's, its values one more
    // than its entries', its bytes those of its entries.
    class Walk {
      public:
        Walk(const BinaryList& list, int limit, uint64_t maxValues, uint64_t maxBytes)
            : list_(list),
              levels_(static_cast<size_t>(limit)),
              maxValues_(maxValues),
              maxBytes_(maxBytes),
              state_(list.count_, unseen),
              height_(list.count_, 0),
              values_(list.count_, 1),
              bytes_(list.count_, 0) {}

        Nesting from(uint64_t top) {
            if (const Nesting verdict = enter(top); verdict != Nesting::withinLimit) return verdict;
            while (!path_.empty()) {
                if (const Nesting verdict = step(); verdict != Nesting::withinLimit) return verdict;
            }
            return Nesting::withinLimit;
        }

      private:
        enum : uint8_t { unseen, open, measured };
        struct Frame {
            uint64_t object;
            Container container;
            uint64_t next = 0;
            uint8_t highest = 0;
            uint64_t values = 1;  // the container and its entries measured so far
            uint64_t bytes = 0;   // the texts and data of those entries
        };

        // The path's last container: its next entry entered, or, with none left, it is measured.
        Nesting step() {
            Frame& frame = path_.back();
            if (frame.next == frame.container.entries) return leave();
            const uint64_t entry =
                list_.number(frame.container.references + frame.next * list_.refSize_, list_.refSize_);
            ++frame.next;
            return enter(entry);
        }

        // The path's last container is measured: it leaves the path and passes its measures on.
        Nesting leave() {
            const Frame& frame = path_.back();
            const uint64_t done = frame.object;
            height_[done] = static_cast<uint8_t>(frame.highest + 1);
            values_[done] = frame.values;
            bytes_[done] = frame.bytes;
            state_[done] = measured;
            path_.pop_back();
            return add(done);
        }

        Nesting judge(uint64_t valueCount, uint64_t byteCount) const {
            if (valueCount > maxValues_) return Nesting::tooManyValues;
            if (byteCount > maxBytes_) return Nesting::unfoldsTooFar;
            return Nesting::withinLimit;
        }

        // Passes the height, the values and the bytes of a measured object to the path's last
        // container; the counts saturate past their bounds, and an excess ends the measure (a
        // container's counts only grow).
        Nesting add(uint64_t object) {
            if (path_.empty()) return judge(values_[object], bytes_[object]);
            Frame& last = path_.back();
            last.highest = std::max(last.highest, height_[object]);
            last.values = std::min(last.values + values_[object], maxValues_ + 1);
            last.bytes = std::min(last.bytes + bytes_[object], maxBytes_ + 1);
            return judge(last.values, last.bytes);
        }

        // Enters `object` below the path: a container not measured yet joins the path, one
        // measured before (and every other object) passes its measures to the path's last.
        Nesting enter(uint64_t object) {
            if (object >= list_.count_ || state_[object] == open) return Nesting::malformed;  // open: a cycle
            if (state_[object] == unseen) {
                const std::optional<Container> container = list_.containerAt(object);
                if (!container) return Nesting::malformed;
                if (container->isContainer) {
                    if (path_.size() + 1 > levels_) return Nesting::tooDeep;
                    state_[object] = open;
                    path_.push_back(Frame{object, *container});
                    return Nesting::withinLimit;
                }
                if (container->holdsNul) return Nesting::holdsNul;
                bytes_[object] = std::min(container->payload, maxBytes_ + 1);
                state_[object] = measured;
            }
            if (path_.size() + height_[object] > levels_) return Nesting::tooDeep;
            return add(object);
        }

        const BinaryList& list_;
        const size_t levels_;
        const uint64_t maxValues_;
        const uint64_t maxBytes_;
        std::vector<uint8_t> state_;
        std::vector<uint8_t> height_;
        std::vector<uint64_t> values_;
        std::vector<uint64_t> bytes_;
        std::vector<Frame> path_;
    };

    std::string_view bytes_;
    size_t offsetSize_ = 0;
    size_t refSize_ = 0;
    uint64_t count_ = 0;
    uint64_t table_ = 0;
};

// ---- The XML form, measured before it is read ----------------------------------------------------
//
// Elements open and close; a container's entries are elements inside it, inside the plist element.
// Comments, CDATA sections, processing instructions and declarations hold no elements. libplist
// reads the form without recursing but frees what it read of a document that ends too early by
// recursing once per open element, so the elements are counted before it reads them: every element
// counts, whatever its name (a document nested to its end holds only open elements). The exact
// depth of the containers is measured on the tree that libplist makes.
//
// libplist also passes over what it does not take into the tree, without an error: a key with no
// value before the end of its dictionary, the earlier of two equal keys, and everything after the
// top value (a second dictionary, entries after "</dict>" or after "</plist>"). So the key
// elements are counted too: a document with more of them than its tree has entries says something
// the tree does not.

// The plist element, the containers and a value inside the innermost one.
constexpr size_t kMaxXmlElementNesting = kMaxPropertyListNesting + 2;

// Where the measure and libplist differ on what is an element (a processing instruction "<?>"
// that ends where it starts, a quote in a tag that libplist takes for no quote), arrays that
// libplist reads can lie in what the measure skips, and a close it counts can lie in what libplist
// skips. A count of every spelling of an array or dictionary start, wherever it stands, bounds the
// depth libplist can reach whatever it reads as an element: libplist spells them "<array" and
// "<dict" and no other way.
uint64_t containerSpellings(std::string_view text) {
    uint64_t count = 0;
    for (const std::string_view spelling : {std::string_view("<array"), std::string_view("<dict")})
        for (size_t at = text.find(spelling); at != std::string_view::npos; at = text.find(spelling, at + 1))
            ++count;
    return count;
}

struct XmlElements {
    bool tooDeep = false;  // deeper than the limit (the count of keys then stops)
    uint64_t keys = 0;     // key elements
};

XmlElements measureXmlElements(std::string_view text, size_t limit) {
    const auto skipPast = [&text](size_t from, std::string_view end) {
        const size_t at = text.find(end, from);
        return at == std::string_view::npos ? text.size() : at + end.size();
    };
    XmlElements measured;
    size_t depth = 0;
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        if (rest.substr(0, 4) == "<!--") {
            at = skipPast(at + 4, "-->");
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            at = skipPast(at + 9, "]]>");
        } else if (rest.substr(0, 2) == "<?") {
            at = skipPast(at + 2, "?>");
        } else if (rest.substr(0, 2) == "<!") {
            at = skipPast(at + 2, ">");
        } else if (rest.substr(0, 2) == "</") {
            if (depth > 0) --depth;
            at = skipPast(at + 2, ">");
        } else {
            // A start tag ends at the first ">" outside a quoted attribute value; "/>" closes it.
            size_t end = at + 1;
            char quote = 0;
            for (; end < text.size(); ++end) {
                const char c = text[end];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (end == text.size()) break;
            const std::string_view name = rest.substr(1, rest.find_first_of(" \t\r\n/>", 1) - 1);
            if (name == "key") ++measured.keys;
            if (text[end - 1] != '/' && ++depth > limit) {
                measured.tooDeep = true;
                return measured;
            }
            at = end + 1;
        }
    }
    return measured;
}

// ---- Trees, measured and taken apart without recursion -------------------------------------------

bool isContainer(plist_t node) {
    const plist_type type = plist_get_node_type(node);
    return type == PLIST_ARRAY || type == PLIST_DICT;
}

// The entries of a container node, in order, and the keys of a dictionary's when `keys` is given.
std::vector<plist_t> entriesOf(plist_t node, std::vector<std::string>* keys = nullptr) {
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
            if (key && keys) keys->emplace_back(key);
            std::free(key);
            if (!value) break;
            entries.push_back(value);
        }
        std::free(iterator);
    }
    return entries;
}

struct TreeMeasure {
    bool tooDeep = false;       // deeper than the limit (the count of entries then stops)
    bool keyGivenTwice = false;  // a dictionary holding one key twice (the measure then stops)
    uint64_t entries = 0;       // entries of its dictionaries
};

TreeMeasure measureTree(plist_t root, int limit) {
    TreeMeasure measured;
    std::vector<std::pair<plist_t, int>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        // libplist makes a dictionary of the one key "CF$UID" and a number into a UID value.
        if (plist_get_node_type(node) == PLIST_UID) ++measured.entries;
        if (!isContainer(node)) continue;
        if (depth > limit) {
            measured.tooDeep = true;
            return measured;
        }
        std::vector<std::string> keys;
        for (plist_t entry : entriesOf(node, &keys)) pending.emplace_back(entry, depth + 1);
        measured.entries += keys.size();
        // libplist keeps both entries of a key given twice in the binary form; the XML form it
        // writes of them would be refused at the next read, as a key given twice in that form is.
        std::sort(keys.begin(), keys.end());
        if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
            measured.keyGivenTwice = true;
            return measured;
        }
    }
    return measured;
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
    // libplist takes exactly these bytes as the binary form, and anything else as XML.
    const bool binary = bytes.substr(0, kBinaryMagic.size()) == kBinaryMagic;
    XmlElements elements;
    if (binary) {
        const Nesting nesting = BinaryList(bytes).measure(kMaxPropertyListNesting, bytes.size(),
                                                          uint64_t{kMaxPropertyListUnfolding} * bytes.size());
        switch (nesting) {
            case Nesting::withinLimit:
                break;
            case Nesting::malformed:
                return nullptr;
            case Nesting::tooDeep:
                why = PlistProblem::tooDeep;
                return nullptr;
            case Nesting::tooManyValues:
                why = PlistProblem::tooManyValues;
                return nullptr;
            case Nesting::unfoldsTooFar:
                why = PlistProblem::unfoldsTooFar;
                return nullptr;
            case Nesting::holdsNul:
                why = PlistProblem::holdsNul;
                return nullptr;
        }
    } else {
        // No XML document holds a NUL byte; libplist would keep it and what follows it in a text.
        if (bytes.find('\0') != std::string_view::npos) {
            why = PlistProblem::holdsNul;
            return nullptr;
        }
        elements = measureXmlElements(bytes, kMaxXmlElementNesting);
        if (elements.tooDeep) {
            why = PlistProblem::tooDeep;
            return nullptr;
        }
        if (containerSpellings(bytes) > kMaxXmlContainers) {
            why = PlistProblem::tooManyContainers;
            return nullptr;
        }
    }
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    PlistPtr root(node);
    if (!root) return nullptr;
    const TreeMeasure tree = measureTree(root.get(), kMaxPropertyListNesting);
    if (tree.tooDeep) {
        takeApart(std::move(root));
        why = PlistProblem::tooDeep;
        return nullptr;
    }
    if (tree.keyGivenTwice || (!binary && elements.keys > tree.entries)) {
        why = PlistProblem::keysNotRead;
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
