// The application's settings domain: defaults registered at launch, kept in memory for this
// process, and user values kept in a property-list file (XML form, mode 0600).
//
// Every write stores its values and writes the whole file at once (temporary file, flush, rename),
// so the file on disk is always a complete earlier or later state; setValues stores many values
// with one such write. Loading first removes the temporary files that writes cut short by a crash
// left beside the file.
//
// A settings file that is there but cannot be read leaves the user values unknown: every read
// yields its default, a warning names the file, and isUnreadable() answers true until save() has
// written the file anew. A file whose content is broken (over 1 MiB, not a property list, nested
// too deeply or unfolding too far, holding keys that are not read, not a dictionary) is set aside
// as "<name>.corrupt"; one that cannot be opened or read at all (not a regular file, no
// permission, a link to nothing) is left where it is. A copy set aside with no settings file
// written after it is unreadable settings as well, at every load. While the settings are
// unreadable only save() writes the file: the other writes hold their values in memory, so
// nothing but the merchant's own Save replaces the merchant's file.
//
// Reads are typed, as the platform's user defaults read: a user value, else a registered default,
// converted to the asked type; a key with neither reads false, 0 or nothing.
//
// Safe for concurrent use from any thread. Locks: the write lock is taken before the data lock;
// readers take only the data lock, which is never held during file input or output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/Logger.h"
#include "receiver/settings/PropertyList.h"

struct RegularFileRead;

class UserDefaults {
  public:
    // A registered default: boolean, integer, text, data (bytes) or a list of texts.
    struct Data {
        std::string bytes;
    };
    using Value = std::variant<bool, int64_t, std::string, Data, std::vector<std::string>>;

    // Loads the user values of `file`; a missing file is an empty domain.
    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process-wide domain in the application's config folder (VarnelReceiver.plist); created on
    // first use and never destroyed.
    static UserDefaults& standard();

    // Boolean: a boolean value; a number, true when not zero; a text "YES" or "true" in any letter
    // case, or a decimal integer text other than 0.
    bool boolForKey(std::string_view key) const;
    // Integer: an integer; a boolean as 0 or 1; a real number cut towards zero; a text that starts
    // with a decimal integer (optional blanks and sign). Values beyond 64 bits saturate.
    int64_t integerForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    // Only a data value; any other kind reads as nothing.
    std::optional<std::string> dataForKey(std::string_view key) const;
    // Only a list whose entries are all texts; anything else reads as nothing.
    std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;
    // True when the key has a user value (registered defaults do not count).
    bool hasUserValue(std::string_view key) const;
    // The keys that have a user value, in the file's order.
    std::vector<std::string> userKeys() const;

    // A change of one key: a value to store, or nothing to remove its user value.
    using Change = std::pair<std::string, std::optional<Value>>;

    // Each setter returns false when the file could not be written, or was not because the
    // settings are unreadable; the value is then held in memory for this process and written with
    // the next successful write.
    bool setBool(std::string_view key, bool value);
    bool setInteger(std::string_view key, int64_t value);
    bool setData(std::string_view key, std::string_view bytes);
    bool setStringArray(std::string_view key, const std::vector<std::string>& values);
    bool removeObject(std::string_view key);
    // Every change, in order, with one write of the file: readers and the file see all of them
    // or none.
    bool setValues(const std::vector<Change>& changes);
    // The merchant's own store of settings: as setValues, and while the settings are unreadable it
    // writes the file all the same, first setting aside whatever stands at its path as
    // "<name>.corrupt"; once written, the settings read again.
    bool save(const std::vector<Change>& changes);

    // True while the settings file could not be read (see above) and save() has not written it.
    bool isUnreadable() const;

    // Adds to the registered defaults (memory only; user values take precedence).
    void registerDefaults(std::initializer_list<std::pair<std::string, Value>> defaults);

    // Writes the file now (not while the settings are unreadable).
    bool synchronize();

    const std::filesystem::path& file() const { return file_; }

  private:
    // The node a read sees: the user value, else the registered default (data lock held).
    plist_t lookup(std::string_view key) const;
    bool writeFile(const std::string& xml);
    void load();
    // The steps of load without a file to read, and with one that holds no settings (`reason`):
    // whether the merchant's settings are unknown, and setting the file aside as `kept`.
    void loadWithoutFile(const RegularFileRead& file, const std::string& kept);
    void keepUnreadableFile(const std::string& reason, const std::string& kept);
    // Stores `changes` in memory (data lock held); the file's new content, or nothing when the
    // settings are unreadable and `evenIfUnreadable` is false.
    std::optional<std::string> store(const std::vector<Change>& changes, bool evenIfUnreadable);
    // Moves whatever stands at the file's path to "<name>.corrupt" (write lock held).
    void setAsideUnreadable();

    const std::filesystem::path file_;
    const Logger logger_{kApplicationIdentifier, "UserDefaults"};
    std::mutex writeMutex_;
    mutable std::mutex dataMutex_;
    PlistPtr user_;
    PlistPtr registered_;
    bool unreadable_ = false;  // guarded by the data lock, changed under the write lock too
};
