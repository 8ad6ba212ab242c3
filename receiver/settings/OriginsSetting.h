// The AllowedOrigins setting as the settings store holds it: which web pages may open a WebSocket.
#pragma once

#include <string>
#include <utility>
#include <vector>

class OriginsSetting {
  public:
    enum class Kind {
        absent,      // no such setting: every page may connect
        listed,      // a list of texts: only the pages it names (an empty list names none)
        notAList,    // a value of another kind: no page
        unreadable,  // the settings file could not be read: no page, until the settings read again
        misspelled,  // absent, but another key names it in another spelling: no page
    };

    static OriginsSetting absent() { return OriginsSetting(Kind::absent); }
    static OriginsSetting listed(std::vector<std::string> origins) {
        OriginsSetting setting(Kind::listed);
        setting.origins_ = std::move(origins);
        return setting;
    }
    static OriginsSetting notAList() { return OriginsSetting(Kind::notAList); }
    static OriginsSetting unreadable(std::string settingsFile) {
        OriginsSetting setting(Kind::unreadable);
        setting.settingsFile_ = std::move(settingsFile);
        return setting;
    }

    // A key that names the setting in another spelling ("allowedOrigins", "Allowed Origins "): the
    // merchant meant to list the pages, so the setting refuses every page rather than none.
    static OriginsSetting misspelled(std::string key) {
        OriginsSetting setting(Kind::misspelled);
        setting.misspelledKey_ = std::move(key);
        return setting;
    }

    Kind kind() const { return kind_; }
    // The list's entries as stored (listed only).
    const std::vector<std::string>& origins() const { return origins_; }
    // The file that could not be read (unreadable only).
    const std::string& settingsFile() const { return settingsFile_; }
    // The key as the file spells it (misspelled only).
    const std::string& misspelledKey() const { return misspelledKey_; }

    bool operator==(const OriginsSetting&) const = default;

  private:
    explicit OriginsSetting(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::vector<std::string> origins_;
    std::string settingsFile_;
    std::string misspelledKey_;
};
