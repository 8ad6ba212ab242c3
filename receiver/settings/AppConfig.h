// The receiver's settings: keys, types and defaults over the user defaults, the stored form of the
// terminal connection, the clamping of the card-entry choices, the first-launch marker and the
// port-text check. Holds no state of its own: every read and write goes to the user defaults at
// the moment of the call, so it may be used from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/settings/OriginsSetting.h"
#include "receiver/settings/UserDefaults.h"

class LaunchAtLogin;

class AppConfig {
  public:
    // Keys in the user defaults.
    static constexpr const char* kIsServiceEnabledKey = "IsServiceEnabledKey";
    static constexpr const char* kWebSocketPort = "WebSocketPort";
    static constexpr const char* kDelterixConnection = "DelterixConnection";
    static constexpr const char* kAllowEMVFallback = "AllowEMVFallback";
    static constexpr const char* kAllowPINDebit = "AllowPINDebit";
    static constexpr const char* kKeyInZipCode = "KeyInZipCode";
    static constexpr const char* kKeyInCVV = "KeyInCVV";
    static constexpr const char* kWasLaunchedBeforeKey = "WasLaunchedBeforeKey";
    // Origins (scheme://host[:port]) whose pages may open a WebSocket; absent accepts every origin.
    static constexpr const char* kAllowedOrigins = "AllowedOrigins";

    static constexpr int64_t kDefaultWebSocketPort = 7778;
    // KeyInZipCode and KeyInCVV: 1 prompt, 0 no, 2 the terminal decides (no tag is injected).
    static constexpr int kKeyInDefault = 2;

    // How the terminal is reached: a USB serial device path (possibly empty) or an IPv4 address
    // text as the user typed it.
    struct DelterixConnection {
        enum class Base { usb, tcpIP };
        Base base = Base::usb;
        std::string value;  // the path for usb, the address for tcpIP

        static DelterixConnection usb(std::string path) { return {Base::usb, std::move(path)}; }
        static DelterixConnection tcpIP(std::string address) { return {Base::tcpIP, std::move(address)}; }
        bool operator==(const DelterixConnection&) const = default;
    };

    // Settings stored together, as Save stores them: each setter stands for AppConfig's setter of
    // the same name, and apply() stores them all with one write of the settings file, so a crash
    // or a kill leaves the file with all of them or none.
    class Changes {
      public:
        Changes& setServiceEnabled(bool on);
        Changes& setWebSocketPort(int64_t port);
        Changes& setDelterixConnection(const DelterixConnection& connection);
        Changes& setAllowEMVFallback(bool on);
        Changes& setAllowPINDebit(bool on);
        Changes& setKeyInZipCode(int value);
        Changes& setKeyInCVV(int value);

      private:
        friend class AppConfig;
        std::vector<UserDefaults::Change> changes_;
    };

    explicit AppConfig(UserDefaults& defaults);

    // False when the settings file could not be written; the values then hold for this process.
    // Every setter below stores through it. While the settings file is unreadable it writes the
    // file anew, so the settings read again; the settings that were there are unknown, so the file
    // also marks the domain as launched before and, when it holds no AllowedOrigins, lists none:
    // no page may connect until the merchant lists its pages (or removes the empty list).
    bool apply(const Changes& changes);

    bool isServiceEnabled() const;
    void setServiceEnabled(bool on);
    int64_t webSocketPort() const;
    void setWebSocketPort(int64_t port);  // stored unchanged: callers pass a checked port
    DelterixConnection delterixConnection() const;
    // A connection that cannot be stored (see encodeConnection) removes the user value, so the
    // registered default applies again.
    void setDelterixConnection(const DelterixConnection& connection);
    bool allowEMVFallback() const;
    void setAllowEMVFallback(bool on);
    bool allowPINDebit() const;
    void setAllowPINDebit(bool on);
    // 0, 1 or 2: any other stored value, negative ones included, reads as 2.
    int keyInZipCode() const;
    void setKeyInZipCode(int value);
    int keyInCVV() const;
    void setKeyInCVV(int value);
    // The setting as stored; unreadable while the settings file is (see UserDefaults).
    OriginsSetting allowedOrigins() const;
    // The settings file, as what the merchant is told names it.
    std::string settingsFile() const { return defaults_.file().string(); }
    void setAllowedOrigins(const std::vector<std::string>& origins);

    // True exactly once for a settings domain: the first call stores the marker (written to disk
    // at once) and answers true; every later call answers false. A settings file that is there but
    // cannot be read is no first launch: the answer is false and nothing is stored.
    bool isFirstLaunch();

    // At every launch: on the first launch turns launch at login on, then registers the defaults
    // (service on, port 7778, usb with an empty path, fallback and debit off, ZIP and CVV 2). True
    // when this launch turned launch at login on (LaunchAtLogin::enableAtFirstLaunch).
    bool registerDefaults(LaunchAtLogin& launchAtLogin);

    // A decimal integer (an optional "+" or "-", then ASCII digits and nothing else) whose value
    // lies in 0...65535.
    static bool isValidPort(std::string_view text);

    // The stored form of a connection: a binary property list of a dictionary with "base" ("usb"
    // or "tcpIP") and "path" or "ipAddress". Empty when the value would not read back as itself:
    // a text holding NUL (a property-list text ends there), a text that is not UTF-8 (libplist
    // writes such a text in a form that no reader takes back), and a text decodeConnection refuses.
    static std::string encodeConnection(const DelterixConnection& connection);
    // Any data that is not such a record (not a property list, another root, another base, the
    // needed entry missing or not a text) reads as usb with an empty path. Other entries are
    // ignored; an XML property list is read as well.
    static DelterixConnection decodeConnection(std::string_view bytes);

  private:
    static int clampKeyIn(int64_t stored);
    bool store(std::vector<UserDefaults::Change> changes);

    UserDefaults& defaults_;
};
