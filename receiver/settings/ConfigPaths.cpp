/*
 * Works out configuration folders from the environment, with fallbacks for variables that are
 * unset or not absolute. Nothing is cached: each call reads the environment again.
 */
#include "receiver/settings/ConfigPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/Logger.h"

namespace {

// A relative or empty HOME is passed over for the password database's entry, and the root folder
// is the last resort.
std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

std::filesystem::path configHome() {
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/') return value;
    return homeFolder() / ".config";
}

std::vector<std::filesystem::path> configDirs() {
    std::vector<std::filesystem::path> dirs;
    if (const char* value = std::getenv("XDG_CONFIG_DIRS")) {
        std::string list = value;
        size_t start = 0;
        while (start <= list.size()) {
            // Without a further colon, end becomes the list's size and the loop stops after this
            // entry. "/a::b" gives "/a", "" and "b", of which only "/a" is kept.
            const size_t end = std::min(list.find(':', start), list.size());
            const std::string entry = list.substr(start, end - start);
            if (!entry.empty() && entry[0] == '/') dirs.emplace_back(entry);
            start = end + 1;
        }
    }
    if (dirs.empty()) dirs.emplace_back("/etc/xdg");
    return dirs;
}

std::filesystem::path applicationConfigFolder() {
    return configHome() / kApplicationIdentifier;
}
