/*
 * Turns the argument vector into a CommandLine value, then turns that value into output and an
 * exit status. The reader checks each argument against the receiver's own options first and Qt's
 * tables second, and refuses what matches neither. The answering step looks only at the resulting
 * value, so reading must come first. Neither step keeps state between calls.
 */
#include "receiver/app/CommandLine.h"

#include <array>
#include <cstring>
#include <string_view>

#ifndef RECEIVER_VERSION
#define RECEIVER_VERSION ""
#endif

namespace {

// Shared by --help, which writes it to `out`, and by a refusal, which writes it to `err` below the
// line naming the argument.
constexpr const char* kUsage =
    "Usage: VarnelReceiver [--preferences]\n"
    "Takes card-present payments from a merchant's web page over a local WebSocket, from the tray.\n"
    "\n"
    "  --preferences  open the preferences window (in the running instance when there is one)\n"
    "  --help         print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Settings: $XDG_CONFIG_HOME/VarnelReceiver/VarnelReceiver.plist (~/.config when XDG_CONFIG_HOME\n"
    "is unset). The pages that may connect are listed there under AllowedOrigins, as\n"
    "scheme://host[:port], while the receiver is stopped.\n"
    "varnel-receiver-make-certificate makes the TLS pair of the WebSocket service.\n"
    "Manual page: man VarnelReceiver\n";

// Qt's options, each with one dash or two: those of the GUI and widget application classes and
// of the X11 platform plugin. The first group takes the next argument as its value; the second
// stands alone; the third carries its value after "=".
// clang-format off
constexpr std::array<std::string_view, 16> kQtOptionsWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowicon", "icon", "qwindowtitle", "title", "session", "style", "stylesheet",
    "display", "name", "visual"};
constexpr std::array<std::string_view, 8> kQtFlags = {
    "reverse", "testability", "widgetcount", "qdevel", "qdebug", "nograb", "dograb", "sync"};
// The "=" is part of each prefix: -style=fusion matches here, while -styles matches no table and
// is refused.
constexpr std::array<std::string_view, 3> kQtOptionsWithEquals = {"style=", "stylesheet=", "qmljsdebugger="};
// clang-format on

template <size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::string_view candidate : names)
        if (candidate == name) return true;
    return false;
}

// A name shorter than a prefix is safe to test: substr clamps the length, so the two compare
// unequal.
template <size_t N>
bool startsWithOneOf(const std::array<std::string_view, N>& prefixes, std::string_view name) {
    for (std::string_view prefix : prefixes)
        if (name.substr(0, prefix.size()) == prefix) return true;
    return false;
}

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv) {
    CommandLine commandLine;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Compared with both dashes in place, so -preferences is refused. Reading goes on
        // afterwards, as a later argument may still decide the action.
        if (argument == "--preferences") {
            commandLine.openPreferences = true;
            continue;
        }
        if (argument == "--help" || argument == "--version") {
            commandLine.action =
                argument == "--help" ? CommandLine::Action::help : CommandLine::Action::version;
            return commandLine;
        }
        // One or two leading dashes come off, so -style and --style both give "style". A bare
        // word, "-" and "--" leave the name empty and fall through to the refusal.
        std::string_view name = argument;
        if (name.substr(0, 2) == "--") {
            name.remove_prefix(2);
        } else if (name.substr(0, 1) == "-") {
            name.remove_prefix(1);
        } else {
            name = {};
        }
        if (!name.empty()) {
            if (among(kQtFlags, name) || startsWithOneOf(kQtOptionsWithEquals, name)) continue;
            // With "-platform offscreen" at 1 and 2, i moves to 2 here and to 3 in the loop
            // header, so the value is never judged, even if it reads --help. As the last argument
            // the option has no value and is refused.
            if (among(kQtOptionsWithValue, name) && i + 1 < argc) {
                ++i;
                continue;
            }
        }
        commandLine.action = CommandLine::Action::refuse;
        commandLine.refused = argument;
        return commandLine;
    }
    return commandLine;
}

std::optional<int> answerCommandLine(const CommandLine& commandLine, std::FILE* out, std::FILE* err) {
    switch (commandLine.action) {
        // No status means that the caller goes on with the start.
        case CommandLine::Action::run:
            return std::nullopt;
        case CommandLine::Action::help:
            std::fputs(kUsage, out);
            std::fflush(out);
            return 0;
        case CommandLine::Action::version:
            std::fprintf(out, "VarnelReceiver %s\n", RECEIVER_VERSION);
            std::fflush(out);
            return 0;
        case CommandLine::Action::refuse:
            std::fprintf(err, "VarnelReceiver: unknown argument '%s'\n%s", commandLine.refused.c_str(),
                         kUsage);
            std::fflush(err);
            return 2;
    }
    // Reached only if the action holds none of the enumerators; it ends like a refusal.
    return 2;
}
