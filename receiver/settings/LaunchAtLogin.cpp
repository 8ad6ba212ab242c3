#include "LaunchAtLogin.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "AtomicFile.h"
#include "ConfigPaths.h"
#include "RegularFile.h"
#include "UserDefaults.h"

namespace {

constexpr mode_t kEntryMode = 0644;

// Autostart entries are a few hundred bytes; anything larger is not one.
constexpr size_t kLargestEntry = 64 * 1024;

std::string trim(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) return std::string();
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

// The keys that decide whether an entry starts anything, from its "[Desktop Entry]" group;
// nullopt when the file cannot be read or has no such group.
struct EntryState {
    bool hidden = false;
    bool autostartEnabled = true;
};

std::optional<EntryState> readEntry(const std::filesystem::path& path, const Logger& logger) {
    // A FIFO, a device or any other kind of file (a link to one included) is not read: it could
    // block the launch or the preferences window, or never end.
    const RegularFileRead file = readRegularFile(path, kLargestEntry);
    if (!file) {
        if (file.outcome != RegularFileRead::Outcome::missing)
            logger.warning("Autostart entry %s is unreadable (%s): it starts nothing", path.c_str(),
                           file.reason().c_str());
        return std::nullopt;
    }
    std::istringstream in(file.bytes);
    std::string line;
    bool inGroup = false;
    bool sawGroup = false;
    EntryState state;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        if (key == "Hidden") state.hidden = value == "true";
        if (key == "X-GNOME-Autostart-enabled") state.autostartEnabled = value != "false";
    }
    if (!sawGroup) return std::nullopt;
    return state;
}

bool startsSomething(const std::optional<EntryState>& state) {
    return state && !state->hidden && state->autostartEnabled;
}

std::filesystem::path thisExecutable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace

LaunchAtLogin::Paths LaunchAtLogin::Paths::fromEnvironment() {
    Paths paths;
    paths.userAutostart = configHome() / "autostart";
    for (const std::filesystem::path& dir : configDirs()) paths.systemAutostart.push_back(dir / "autostart");
    paths.executable = thisExecutable();
    return paths;
}

LaunchAtLogin::LaunchAtLogin(UserDefaults& defaults, Paths paths)
    : defaults_(defaults), paths_(std::move(paths)) {}

std::filesystem::path LaunchAtLogin::entryPath() const {
    return paths_.userAutostart / kEntryName;
}

const std::string& LaunchAtLogin::legacyIdentifier() {
    static const std::string identifier = std::string(kApplicationIdentifier) + "Helper";
    return identifier;
}

bool LaunchAtLogin::isEnabled() const {
    std::error_code error;
    if (std::filesystem::exists(entryPath(), error)) return startsSomething(readEntry(entryPath(), logger_));
    for (const std::filesystem::path& folder : paths_.systemAutostart) {
        const std::filesystem::path system = folder / kEntryName;
        if (std::filesystem::exists(system, error)) return startsSomething(readEntry(system, logger_));
    }
    return false;
}

bool LaunchAtLogin::isLegacyEnabled() const {
    return false;
}

std::string LaunchAtLogin::execValue(const std::string& program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    // The readers of autostart entries (GLib's, systemd's generator) look the program up before
    // they turn "%%" into "%", so a path with "%" is never found: such a program is started
    // through env, which they find.
    if (program.find('%') != std::string::npos) quoted = "/usr/bin/env " + quoted;
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

std::string LaunchAtLogin::entryText() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           std::string(kApplicationIdentifier) +
           "\n"
           "Exec=" +
           execValue(paths_.executable.string()) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool LaunchAtLogin::writeEntry(const std::string& text, const char* action) const {
    if (const std::error_code error = writeFileAtomically(entryPath(), text, kEntryMode)) {
        logger_.error("Failed to %s launch at login: %s", action, error.message().c_str());
        return false;
    }
    return true;
}

void LaunchAtLogin::setEnabled(bool on) {
    std::error_code error;
    if (on) {
        // Registering again replaces whatever entry there was.
        if (isEnabled()) std::filesystem::remove(entryPath(), error);
        writeEntry(entryText(), "enable");
        return;
    }
    bool systemEntry = false;
    for (const std::filesystem::path& folder : paths_.systemAutostart)
        systemEntry = systemEntry || std::filesystem::exists(folder / kEntryName, error);
    if (systemEntry) {
        writeEntry("[Desktop Entry]\nType=Application\nName=" + std::string(kApplicationIdentifier) +
                       "\nHidden=true\n",
                   "disable");
        return;
    }
    // A missing entry is already off.
    if (unlink(entryPath().c_str()) != 0 && errno != ENOENT)
        logger_.error("Failed to %s launch at login: %s", "disable", std::strerror(errno));
}

void LaunchAtLogin::migrateIfNeeded() {
    if (defaults_.boolForKey(kIsLaunchAtLoginMigrated)) return;
    // Marked first, so a failure below never makes it run twice.
    defaults_.setBool(kIsLaunchAtLoginMigrated, true);
    if (isLegacyEnabled()) setEnabled(true);
    defaults_.removeObject(kShouldLaunchOnStartup);
}
