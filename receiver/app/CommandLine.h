// The receiver's command line: its own options and those that Qt's application classes and its
// platform plugins read for themselves. Read before anything starts, so --help, --version and a
// command line that is refused need no display, read no settings and start nothing.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

struct CommandLine {
    enum class Action {
        run,      // start (or hand over to the running instance)
        help,     // print the usage and exit 0
        version,  // print "VarnelReceiver <version>" and exit 0
        refuse,   // an argument that is neither ours nor Qt's: the usage on standard error, exit 2
    };
    Action action = Action::run;
    bool openPreferences = false;  // --preferences
    std::string refused;           // the argument refused
};

// Reads argv[1...] in order; the first --help, --version or refused argument decides. The values
// of Qt's options (-platform offscreen, -style fusion, ...) are passed over and left to Qt.
CommandLine readCommandLine(int argc, const char* const* argv);

// For every action but run: writes what it asks for to `out` or `err` and gives the exit status.
std::optional<int> answerCommandLine(const CommandLine& commandLine, std::FILE* out, std::FILE* err);
