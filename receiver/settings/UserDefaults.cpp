/*
 * Keeps an application's settings in memory as two libplist dictionaries, the user's values and
 * the registered defaults, and writes the user's values to one XML property list. The file is
 * loaded once, at construction; a typed read looks in the user's dictionary first, then in the
 * defaults, and converts the node it finds. Changes are applied and serialized under dataMutex_,
 * then written to disk under writeMutex_ alone, which is taken first where both are needed. While
 * unreadable_ is set, ordinary changes stay in memory; a successful save() clears it and so
 * resumes writing.
 */
#include "receiver/settings/UserDefaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/AsciiText.h"
#include "common/RegularFile.h"
#include "receiver/settings/AtomicFile.h"
#include "receiver/settings/ConfigPaths.h"

namespace {

constexpr mode_t kFileMode = 0600;

// The leading decimal integer of a text (blanks, an optional sign, digits), saturating at the
// limits of 64 bits; nullopt when the text does not start with one.
std::optional<int64_t> leadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    bool negative = false;
    // Steps past the sign in the same expression that tests it; a sign with no digit after it,
    // such as "-", then gives nullopt.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    // The largest magnitude the sign allows: 9223372036854775808 for a negative number, one less
    // for a positive one.
    const uint64_t limit = negative ? uint64_t(1) << 63 : uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, because magnitude * 10 + digit could wrap around. For a
        // positive number and digit 8, (limit - 8) / 10 is 922337203685477579, so
        // 922337203685477580 followed by 8 becomes the limit, and further digits keep it there.
        magnitude = (magnitude > (limit - digit) / 10) ? limit : magnitude * 10 + digit;
    }
    // A magnitude of 2^63 does not fit a positive int64_t, so the minimum is returned directly
    // instead of being negated.
    if (negative)
        return magnitude == (uint64_t(1) << 63) ? std::numeric_limits<int64_t>::min()
                                                : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
}

// Settings files are a few kilobytes; anything larger is not one.
constexpr size_t kLargestFile = 1 << 20;

// Builds a new node that the caller owns. A dictionary takes over the node it is given, so
// registerDefaults and store pass it on with release(); otherwise it would be freed twice.
PlistPtr nodeFor(const UserDefaults::Value& value) {
    struct Maker {
        plist_t operator()(bool v) const { return plist_new_bool(v ? 1 : 0); }
        // A negative number is stored as its 64-bit pattern, and integerForKey casts it back: -1
        // goes in as 18446744073709551615 and is read as -1.
        plist_t operator()(int64_t v) const { return plist_new_uint(static_cast<uint64_t>(v)); }
        // Text goes in as a C string, which ends at its first NUL; data, below, is passed with its
        // length and keeps such bytes.
        plist_t operator()(const std::string& v) const { return plist_new_string(v.c_str()); }
        plist_t operator()(const UserDefaults::Data& v) const {
            return plist_new_data(v.bytes.data(), v.bytes.size());
        }
        plist_t operator()(const std::vector<std::string>& v) const {
            plist_t array = plist_new_array();
            // The array takes ownership of each appended node, so freeing the array frees the
            // entries too.
            for (const std::string& entry : v)
                plist_array_append_item(array, plist_new_string(entry.c_str()));
            return array;
        }
    };
    return PlistPtr(std::visit(Maker{}, value));
}

// Why a file's bytes that libplist did not read are no settings, for a log line.
std::string problemText(PlistProblem problem) {
    switch (problem) {
        case PlistProblem::tooDeep:
            return "nested deeper than " + std::to_string(kMaxPropertyListNesting) + " levels";
        case PlistProblem::tooManyValues:
            return "unfolding into more values than it has bytes";
        case PlistProblem::unfoldsTooFar:
            return "its texts and data unfolding into more than " + std::to_string(kMaxPropertyListUnfolding) +
                   " times its size";
        case PlistProblem::tooManyContainers:
            return "holding more than " + std::to_string(kMaxXmlContainers) + " arrays and dictionaries";
        case PlistProblem::holdsNul:
            return "holding a key or text with the character U+0000";
        case PlistProblem::keysNotRead:
            return "holding keys that are not read: one without a value, one given twice, or entries after "
                   "the end of its dictionary";
        default:
            return "not a property list";
    }
}

// The settings of a file's bytes: its top dictionary, or null with the reason it has none.
PlistPtr settingsDictionary(const std::string& bytes, std::string& reason) {
    PlistProblem problem = PlistProblem::none;
    PlistPtr root = parsePropertyList(bytes, &problem);
    if (!root) {
        reason = problemText(problem);
        return nullptr;
    }
    // Lookups and changes treat the root as a dictionary, so a valid list with, say, an array at
    // the top is refused here; `root` frees it on return.
    if (plist_get_node_type(root.get()) != PLIST_DICT) {
        reason = "not a dictionary";
        return nullptr;
    }
    return root;
}

}  // namespace

// Both dictionaries exist before load() runs, so a load that fails leaves an empty user dictionary
// and reads fall through to the defaults. load() takes no lock, since no other thread can hold the
// object yet.
UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)), user_(plist_new_dict()), registered_(plist_new_dict()) {
    load();
}

// The instance is created at the first call and never deleted, so it stays usable by code that
// runs while static objects are destroyed at exit.
UserDefaults& UserDefaults::standard() {
    static auto* instance =
        new UserDefaults(applicationConfigFolder() / (std::string(kApplicationIdentifier) + ".plist"));
    return *instance;
}

void UserDefaults::load() {
    // Temporaries of writes that a crash or a kill cut short; no write of ours runs yet.
    if (const size_t removed = removeStaleTemporaries(file_))
        logger_.info("Removed %zu stale temporary settings files beside %s", removed, file_.c_str());

    // A FIFO, a device or any other kind of file (a link to one included) is not read: it could
    // block the launch or never end.
    const RegularFileRead file = readRegularFile(file_, kLargestFile);
    // setAsideUnreadable builds the same name. The two must stay alike, because loadWithoutFile
    // looks for this name at the next start.
    const std::string kept = file_.string() + ".corrupt";
    // No file at all, or a folder on the way that is a file: nothing of the merchant's is there.
    if (file.outcome == RegularFileRead::Outcome::missing ||
        (file.outcome == RegularFileRead::Outcome::failed && file.error == ENOTDIR)) {
        loadWithoutFile(file, kept);
        return;
    }
    if (file.outcome == RegularFileRead::Outcome::notRegular ||
        file.outcome == RegularFileRead::Outcome::failed) {
        // Not opened or not read (no permission, a FIFO, a device): the file may be sound, so it
        // stays as it is.
        unreadable_ = true;
        logger_.warning(
            "Settings file %s is unreadable (%s): using the defaults; the file is left where it is",
            file_.c_str(), file.reason().c_str());
        return;
    }
    std::string reason;
    // Here the read either succeeded or was refused for a reason other than those handled above.
    // Both a refused read and bytes that give no dictionary end in keepUnreadableFile, with
    // `reason` filled in.
    if (!file) {
        reason = file.reason();
    } else if (PlistPtr root = settingsDictionary(file.bytes, reason)) {
        user_ = std::move(root);
        return;
    }
    keepUnreadableFile(reason, kept);
}

void UserDefaults::loadWithoutFile(const RegularFileRead& file, const std::string& kept) {
    struct stat info {};
    // lstat does not follow a link, so it succeeds for a link whose target is gone, where stat
    // would fail.
    if (lstat(file_.c_str(), &info) == 0) {
        // A link to nothing: the merchant's file may be on a disk that is not there now.
        unreadable_ = true;
        logger_.warning(
            "Settings file %s is unreadable (%s): using the defaults; the file is left where it is",
            file_.c_str(), file.reason().c_str());
    } else if (lstat(kept.c_str(), &info) == 0) {
        // Set aside at an earlier start, and no Save since: the merchant's settings are still
        // unknown.
        unreadable_ = true;
        logger_.warning(
            "Settings file %s is missing and %s, set aside as unreadable, has no settings saved "
            "after it: using the defaults",
            file_.c_str(), kept.c_str());
    }
}

// Moves the file out of the way at load. At the next start the settings file is missing but the
// kept one exists, so loadWithoutFile sets unreadable_ again until a save() has written a new
// file.
void UserDefaults::keepUnreadableFile(const std::string& reason, const std::string& kept) {
    unreadable_ = true;
    if (rename(file_.c_str(), kept.c_str()) == 0) {
        logger_.warning("Settings file %s is unreadable (%s): using the defaults; the file is kept as %s",
                        file_.c_str(), reason.c_str(), kept.c_str());
    } else {
        logger_.warning("Settings file %s is unreadable (%s): using the defaults; it could not be kept (%s)",
                        file_.c_str(), reason.c_str(), std::strerror(errno));
    }
}

// The node returned still belongs to its dictionary, and a later change may free it, so callers
// hold dataMutex_ until they have copied the value out. Null means neither dictionary has the key.
plist_t UserDefaults::lookup(std::string_view key) const {
    // The dictionaries take keys that end in NUL; the usual key is copied to the stack, not to a
    // new string (a read happens for every request).
    char stackName[64];
    std::string longName;
    const char* name = stackName;
    // The buffer needs one byte for the NUL, so keys of up to 63 bytes fit and one of 64 takes the
    // string.
    if (key.size() < sizeof stackName) {
        if (!key.empty()) std::memcpy(stackName, key.data(), key.size());
        stackName[key.size()] = '\0';
    } else {
        longName.assign(key);
        name = longName.c_str();
    }
    // A user's value wins whatever its type: one that a reader cannot convert hides the registered
    // default instead of falling back to it.
    if (plist_t node = plist_dict_get_item(user_.get(), name)) return node;
    return plist_dict_get_item(registered_.get(), name);
}

bool UserDefaults::boolForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    plist_t node = lookup(key);
    if (!node) return false;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return value != 0;
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return value != 0;
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return value != 0;
        }
        // "yes" and "TRUE" count as true; other text counts by its leading integer, so "2 items"
        // is true while "0", "on" and "" are false.
        case PLIST_STRING: {
            const std::string text = plistString(node).value_or("");
            if (asciiEqualsIgnoringCase(text, "YES") || asciiEqualsIgnoringCase(text, "true")) return true;
            return leadingInteger(text).value_or(0) != 0;
        }
        default:
            return false;
    }
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    plist_t node = lookup(key);
    if (!node) return 0;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return value ? 1 : 0;
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return static_cast<int64_t>(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            // Casting NaN or a number out of range to an integer is undefined, so these are
            // settled first. The bound is 2^63, as a double cannot hold the int64_t maximum
            // exactly. What remains is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
            if (std::isnan(value)) return 0;
            if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
            if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
            return static_cast<int64_t>(value);
        }
        case PLIST_STRING:
            return leadingInteger(plistString(node).value_or("")).value_or(0);
        default:
            return 0;
    }
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return plistString(lookup(key));
}

std::optional<std::string> UserDefaults::dataForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return plistData(lookup(key));
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    plist_t node = lookup(key);
    if (!node || plist_get_node_type(node) != PLIST_ARRAY) return std::nullopt;
    std::vector<std::string> values;
    for (plist_t item : plistArrayItems(node)) {
        std::optional<std::string> entry = plistString(item);
        // One entry that is not text voids the whole list, so a caller never gets a shortened one;
        // an empty array still gives an empty list, not nullopt.
        if (!entry) return std::nullopt;
        values.push_back(std::move(*entry));
    }
    return values;
}

// Looks past the registered defaults, so it tells a value the user has set from one that merely
// has a default.
bool UserDefaults::hasUserValue(std::string_view key) const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return plist_dict_get_item(user_.get(), std::string(key).c_str()) != nullptr;
}

std::vector<std::string> UserDefaults::userKeys() const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    std::vector<std::string> keys;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(user_.get(), &iterator);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(user_.get(), iterator, &key, &value);
        if (key) keys.emplace_back(key);
        // libplist allocates each key for the caller, who must free it. A null value marks the
        // end, and free accepts the null key that comes with it.
        std::free(key);
        if (!value) break;
    }
    std::free(iterator);
    return keys;
}

// This and the setters below are batches of one change; setValues does the locking, the storing
// and the writing.
bool UserDefaults::setBool(std::string_view key, bool value) {
    return setValues({{std::string(key), value}});
}
bool UserDefaults::setInteger(std::string_view key, int64_t value) {
    return setValues({{std::string(key), value}});
}
bool UserDefaults::setData(std::string_view key, std::string_view bytes) {
    return setValues({{std::string(key), Data{std::string(bytes)}}});
}
bool UserDefaults::setStringArray(std::string_view key, const std::vector<std::string>& values) {
    return setValues({{std::string(key), values}});
}
// An empty value means removal. Only the user's value goes, so a registered default for the key
// shows through again.
bool UserDefaults::removeObject(std::string_view key) {
    return setValues({{std::string(key), std::nullopt}});
}

// Defaults go into their own dictionary, which is never written to the file; registering a key
// again replaces its earlier default.
void UserDefaults::registerDefaults(std::initializer_list<std::pair<std::string, Value>> defaults) {
    std::lock_guard<std::mutex> lock(dataMutex_);
    for (const auto& [key, value] : defaults)
        plist_dict_set_item(registered_.get(), key.c_str(), nodeFor(value).release());
}

// Applies the changes in order and returns the XML of all the user's values, not just the changed
// ones. The caller must hold dataMutex_.
std::optional<std::string> UserDefaults::store(const std::vector<Change>& changes, bool evenIfUnreadable) {
    for (const auto& [key, value] : changes) {
        if (value) {
            plist_dict_set_item(user_.get(), key.c_str(), nodeFor(*value).release());
        } else {
            plist_dict_remove_item(user_.get(), key.c_str());
        }
    }
    // The changes above are already visible to readers; nullopt only holds back the write, so that
    // defaults and a few changes do not replace settings that could not be read.
    if (unreadable_ && !evenIfUnreadable) return std::nullopt;
    return propertyListXml(user_.get());
}

// writeMutex_ is held from the change to the end of the write, so files reach the disk in the
// order of their changes. dataMutex_ is released before the write, so readers do not wait for the
// disk. False means the file was not written; the values in memory have changed all the same.
bool UserDefaults::setValues(const std::vector<Change>& changes) {
    std::lock_guard<std::mutex> writeLock(writeMutex_);
    std::optional<std::string> xml;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        xml = store(changes, false);
    }
    return xml && writeFile(*xml);
}

// Unlike setValues, this writes even while the settings are unreadable, making the values in
// memory the settings from now on.
bool UserDefaults::save(const std::vector<Change>& changes) {
    std::lock_guard<std::mutex> writeLock(writeMutex_);
    std::optional<std::string> xml;
    bool wasUnreadable = false;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        xml = store(changes, true);
        wasUnreadable = unreadable_;
    }
    // Must come before the write, which would otherwise replace the unreadable file instead of
    // leaving it under its other name.
    if (wasUnreadable) setAsideUnreadable();
    // With `true`, store always returns a string, so `xml` holds one here.
    if (!writeFile(*xml)) return false;
    // Cleared only once the new file is written; after a failed write, ordinary changes are still
    // held back and a later save() can try again.
    if (wasUnreadable) {
        std::lock_guard<std::mutex> lock(dataMutex_);
        unreadable_ = false;
    }
    return true;
}

bool UserDefaults::isUnreadable() const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return unreadable_;
}

void UserDefaults::setAsideUnreadable() {
    struct stat info {};
    if (lstat(file_.c_str(), &info) != 0) return;  // set aside at load, or gone
    const std::string kept = file_.string() + ".corrupt";
    if (rename(file_.c_str(), kept.c_str()) == 0) {
        logger_.info("Settings file %s, unreadable, is kept as %s", file_.c_str(), kept.c_str());
    } else {
        logger_.warning("Settings file %s, unreadable, could not be kept as %s (%s)", file_.c_str(),
                        kept.c_str(), std::strerror(errno));
    }
}

// Writes the user's values as they stand, through an empty list of changes; false while the
// settings are unreadable or when the write fails.
bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> writeLock(writeMutex_);
    std::optional<std::string> xml;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        xml = store({}, false);
    }
    return xml && writeFile(*xml);
}

bool UserDefaults::writeFile(const std::string& xml) {
    // Empty XML means libplist could not write the tree. It is turned into an error, so the
    // existing file is not replaced by an empty one.
    const std::error_code error = xml.empty() ? std::make_error_code(std::errc::invalid_argument)
                                              : writeFileAtomically(file_, xml, kFileMode);
    if (error) logger_.error("Failed to write settings file %s: %s", file_.c_str(), error.message().c_str());
    return !error;
}
