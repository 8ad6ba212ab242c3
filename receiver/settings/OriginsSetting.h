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

    Kind kind() const { return kind_; }
    // The list's entries as stored (listed only).
    const std::vector<std::string>& origins() const { return origins_; }
    // The file that could not be read (unreadable only).
    const std::string& settingsFile() const { return settingsFile_; }

    bool operator==(const OriginsSetting&) const = default;

  private:
    explicit OriginsSetting(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::vector<std::string> origins_;
    std::string settingsFile_;
};
