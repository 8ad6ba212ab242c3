// Starts the receiver when the user logs in, through an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/VarnelReceiver.desktop).
//
// Enabled means: the user's entry exists and is neither hidden nor switched off; without a user
// entry, a system entry of the same name in $XDG_CONFIG_DIRS/autostart counts. Turning it off
// deletes the user entry, or, when a system entry exists, writes a user entry with Hidden=true that
// overrides it. There is no legacy login item on Linux: it always reads as off, and the one-time
// migration only moves the settings keys.
//
// The entry the receiver writes starts the program by its absolute path (Exec) and names it in
// TryExec, so a program that is gone (a removed package, a deleted build folder) starts nothing.
// followExecutable, at each start, brings such an entry of the receiver's own to the program that
// runs; an entry in any other form, or a link at the entry's name, is the user's and is never
// rewritten.
//
// Failures to write or delete are logged ("Failed to %s launch at login: %s") and not returned.
// Used on the main thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/Logger.h"

class UserDefaults;

class LaunchAtLogin {
  public:
    static constexpr const char* kIsLaunchAtLoginMigrated = "IsLaunchAtLoginMigrated";
    static constexpr const char* kShouldLaunchOnStartup = "ShouldLaunchOnStartup";
    // The preferences' control of it.
    static constexpr const char* kPreferencesControl = "Start VarnelReceiver when I log in";

    struct Paths {
        std::filesystem::path userAutostart;                 // folder of the user's entries
        std::vector<std::filesystem::path> systemAutostart;  // folders of the system's entries, in order
        std::filesystem::path executable;                    // the program the entry starts

        // configHome()/autostart, each of configDirs()/autostart, and this process's executable.
        static Paths fromEnvironment();
    };

    LaunchAtLogin(UserDefaults& defaults, Paths paths);

    bool isEnabled() const;
    void setEnabled(bool on);
    // The first launch's registration: setEnabled(true), then, when the entry now starts the
    // receiver, the line "Launch at login is on. " followed by firstLaunchNotice() and true.
    bool enableAtFirstLaunch();
    // What the first launch did and how to undo it: the entry it wrote, the program it starts, the
    // preferences' control and the file.
    std::string firstLaunchNotice() const;
    // The legacy helper item does not exist here: always false.
    bool isLegacyEnabled() const;
    // When the user's entry is a regular file the receiver wrote (isOwnEntry) and differs from the
    // one it writes for this executable (another program, or no TryExec yet), writes it anew and
    // logs "Launch at login now starts %s". Any other entry, a link or an unreadable one included,
    // is left alone.
    void followExecutable();
    // Once per settings domain: marks the migration done, switches the legacy state over (never
    // on here) and removes the key of earlier releases.
    void migrateIfNeeded();

    // The application identifier followed by "Helper".
    static const std::string& legacyIdentifier();

    // The user's entry file.
    std::filesystem::path entryPath() const;

    // The Exec= value that starts `program` with no arguments: quoted, with '"', '`', '$' and '\'
    // escaped inside the quotes, '%' doubled, and then the string escapes of a desktop entry value
    // applied ('\' as "\\", newline, tab and carriage return as "\n", "\t", "\r"). A program
    // whose path holds '%' is started through /usr/bin/env.
    static std::string execValue(const std::string& program);
    // The string escapes of a desktop entry value: '\' as "\\", newline, tab and carriage return
    // as "\n", "\t", "\r".
    static std::string stringValue(const std::string& text);
    // True when `text` is an entry exactly as the receiver writes it for some program, or as it
    // wrote it before the TryExec line.
    static bool isOwnEntry(const std::string& text);

  private:
    static constexpr const char* kEntryName = "VarnelReceiver.desktop";
    // The entry the receiver writes: the head, "Exec=" and its value, "TryExec=" and its value,
    // then the tail.
    static constexpr const char* kEntryHead = "[Desktop Entry]\nType=Application\nName=VarnelReceiver\nExec=";
    static constexpr const char* kEntryTail = "Terminal=false\nX-GNOME-Autostart-enabled=true\n";

    std::string entryText() const;
    bool writeEntry(const std::string& text, const char* action) const;

    UserDefaults& defaults_;
    Paths paths_;
    const Logger logger_{kApplicationIdentifier, "LaunchAtLogin"};
};
