/*
 * Finds, reads and parses the receiver's configuration file. The load without arguments asks for
 * the default path and hands it to the load by path, which reads the file up to a size limit and
 * passes its bytes to the parser. The parser walks the text line by line and fills a fresh
 * configuration. No failure here reaches the caller as an error code: a bad line costs only
 * itself, an unread file gives the defaults, and the log tells which.
 */
#include "engine/EngineConfig.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "common/Logger.h"
#include "common/RegularFile.h"

namespace {

const Logger& configLogger() {
    static const Logger logger(kApplicationIdentifier, "EngineConfig");
    return logger;
}

// Narrows the view without copying, so the result lives only as long as the caller's text.
// Dropping "\r" lets files with CRLF line ends parse like the others.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Blank items are dropped, so "12, ,34," gives "12" and "34".
std::vector<std::string> commaList(std::string_view text) {
    std::vector<std::string> items;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = trimmed(text.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

}  // namespace

EngineConfig EngineConfig::parse(std::string_view text) {
    EngineConfig config;
    // Pairs a key's name with the member it fills, so a new plain text key needs only a row in the
    // table below.
    struct Key {
        std::string_view name;
        std::string EngineConfig::*value;
    };
    static const Key kTextKeys[] = {
        {"gatewayDomain", &EngineConfig::gatewayDomain},
        {"localTestURL", &EngineConfig::localTestURL},
        {"caFile", &EngineConfig::caFile},
        {"testCardAmount", &EngineConfig::testCardAmount},
        {"stagingURL", &EngineConfig::stagingURL},
        {"stagingVNCLIENTID", &EngineConfig::stagingVNCLIENTID},
        {"stagingVNKEY", &EngineConfig::stagingVNKEY},
        {"stagingVNUSER", &EngineConfig::stagingVNUSER},
        {"stagingVNPASS", &EngineConfig::stagingVNPASS},
    };
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before blank lines and comments are skipped, so a logged number matches the line
        // in the file.
        ++number;
        if (line.empty() || line.front() == '#') continue;
        // The first "=" splits the line, so a value may hold more of them: "caFile = a=b" gives
        // "a=b".
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            configLogger().warning("Engine configuration line %d has no \"=\"; skipped", number);
            continue;
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        bool known = false;
        for (const Key& textKey : kTextKeys) {
            if (textKey.name != key) continue;
            config.*textKey.value = std::string(value);
            known = true;
        }
        if (key == "resolve") {
            // An empty value adds nothing and leaves the earlier entries in place.
            if (!value.empty()) config.resolve.emplace_back(value);
            known = true;
        } else if (key == "testCardNumbers") {
            // Replaces the whole list, so an empty value clears it.
            config.testCardNumbers = commaList(value);
            known = true;
        }
        if (!known) configLogger().warning("Engine configuration line %d has an unknown key; skipped", number);
    }
    return config;
}

EngineConfig EngineConfig::load(const std::filesystem::path& path) {
    const RegularFileRead file = readRegularFile(path, kMaxFileBytes);
    if (file) return parse(file.bytes);
    if (file.outcome == RegularFileRead::Outcome::missing) {
        configLogger().info("No engine configuration at %s; defaults apply", path.c_str());
    } else if (file.cannotOpen) {
        configLogger().error("Engine configuration %s exists but cannot be opened (%s); defaults apply",
                             path.c_str(), file.reason().c_str());
    } else {
        configLogger().error("Engine configuration %s is unreadable (%s); defaults apply", path.c_str(),
                             file.reason().c_str());
    }
    return EngineConfig{};
}

EngineConfig EngineConfig::load() {
    return load(defaultPath());
}

std::filesystem::path EngineConfig::defaultPath() {
    std::filesystem::path home;
    // A relative XDG_CONFIG_HOME is ignored, as the result would depend on the working directory.
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/') {
        home = value;
    } else {
        const char* userHome = std::getenv("HOME");
        if (!userHome || userHome[0] != '/') {
            // Without an absolute HOME the user database gives the folder, and "/" stands in when
            // it has no entry.
            const passwd* entry = getpwuid(getuid());
            userHome = entry && entry->pw_dir ? entry->pw_dir : "/";
        }
        home = std::filesystem::path(userHome) / ".config";
    }
    return home / kApplicationIdentifier / "engine.conf";
}
