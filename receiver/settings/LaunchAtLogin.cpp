#include "receiver/settings/LaunchAtLogin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>

#include "common/RegularFile.h"
#include "receiver/settings/AtomicFile.h"
#include "receiver/settings/ConfigPaths.h"
#include "receiver/settings/UserDefaults.h"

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

// The program named by an Exec value in the form execValue writes, or nullopt for any other form:
// the string escapes undone, an optional "/usr/bin/env ", then one quoted argument.
std::optional<std::string> programOfExec(std::string_view value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            text += value[i];
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case '\\':
                text += '\\';
                break;
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'r':
                text += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    std::string_view quoted = text;
    constexpr std::string_view env = "/usr/bin/env ";
    if (quoted.substr(0, env.size()) == env) quoted.remove_prefix(env.size());
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    quoted = quoted.substr(1, quoted.size() - 2);
    std::string program;
    for (size_t i = 0; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '"') return std::nullopt;
        if (c == '\\' || c == '%') {
            if (++i == quoted.size() || (c == '%' && quoted[i] != '%')) return std::nullopt;
            c = quoted[i];
        }
        program += c;
    }
    return program;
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
    return stringValue(quoted);
}

std::string LaunchAtLogin::stringValue(const std::string& text) {
    std::string value;
    for (char c : text) {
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
    const std::string program = paths_.executable.string();
    return std::string(kEntryHead) + execValue(program) + "\nTryExec=" + stringValue(program) + "\n" +
           kEntryTail;
}

bool LaunchAtLogin::isOwnEntry(const std::string& text) {
    // The head, one Exec line, an optional TryExec line and the tail, each value exactly as
    // entryText writes it for one program. Any other key, comment, order or spelling (an argument
    // added to Exec, say) is the user's.
    const std::string_view entry = text;
    const std::string_view head = kEntryHead;
    const std::string_view tail = kEntryTail;
    if (entry.size() < head.size() + tail.size() || entry.substr(0, head.size()) != head ||
        entry.substr(entry.size() - tail.size()) != tail)
        return false;
    std::string_view middle = entry.substr(head.size(), entry.size() - head.size() - tail.size());
    const size_t execEnd = middle.find('\n');
    if (execEnd == std::string_view::npos) return false;
    const std::string_view exec = middle.substr(0, execEnd);
    const std::optional<std::string> program = programOfExec(exec);
    if (!program || execValue(*program) != exec) return false;
    middle.remove_prefix(execEnd + 1);
    return middle.empty() || middle == "TryExec=" + stringValue(*program) + "\n";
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

bool LaunchAtLogin::enableAtFirstLaunch() {
    setEnabled(true);
    if (!isEnabled()) return false;
    logger_.info("Launch at login is on. %s", firstLaunchNotice().c_str());
    return true;
}

std::string LaunchAtLogin::firstLaunchNotice() const {
    return "The first start wrote " + entryPath().string() + ", which starts " + paths_.executable.string() +
           " each time you log in. To turn it off, clear \"" + kPreferencesControl +
           "\" in the preferences and save, or delete that file.";
}

void LaunchAtLogin::followExecutable() {
    if (paths_.executable.empty()) return;
    // The receiver writes a regular file: a link at the name is the user's (to a dotfiles folder,
    // say), and the write would replace it.
    struct stat entry {};
    if (lstat(entryPath().c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return;
    const RegularFileRead file = readRegularFile(entryPath(), kLargestEntry);
    if (!file || !isOwnEntry(file.bytes)) return;
    const std::string current = entryText();
    if (file.bytes == current) return;
    if (writeEntry(current, "enable"))
        logger_.info("Launch at login now starts %s", paths_.executable.c_str());
}

void LaunchAtLogin::migrateIfNeeded() {
    if (defaults_.boolForKey(kIsLaunchAtLoginMigrated)) return;
    // Marked first, so a failure below never makes it run twice.
    defaults_.setBool(kIsLaunchAtLoginMigrated, true);
    if (isLegacyEnabled()) setEnabled(true);
    defaults_.removeObject(kShouldLaunchOnStartup);
}
