/*
 * Exercises launch at login, which is kept as a desktop entry in an autostart folder: switching it
 * on and off, judging entries found there, quoting the program path, following a moved program,
 * and the one-time migration of old settings. Most tests build a LaunchAtLogin over a temporary
 * folder, put a file at its entry path or let setEnabled() write one, then compare the file, the
 * state and the captured log. Objects built by the fixture share that folder and its settings, so
 * one made for another program meets the entry an earlier one wrote. execArguments() is an
 * independent reader of Exec values, so the quoting is checked by undoing it.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "HostileFiles.h"
#include "ReceiverTestSupport.h"
#include "receiver/settings/LaunchAtLogin.h"
#include "receiver/settings/UserDefaults.h"

namespace {

using namespace receiver_test;

// Reads an Exec value back into the program path, in the order the desktop entry rules give: the
// string escapes of the value first, then the quoting of the argument, then the field codes.
std::vector<std::string> execArguments(const std::string& value) {
    // Undoes the string escapes. A letter outside n, t, r and s stands for itself, so two
    // backslashes become one; a lone backslash at the very end is kept.
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 'n'   ? '\n'
                         : next == 't' ? '\t'
                         : next == 'r' ? '\r'
                         : next == 's' ? ' '
                                       : next;
        } else {
            unescaped += value[i];
        }
    }
    // Splits at blanks outside quotes. A backslash counts as an escape only inside quotes here, so
    // four of them in the value are two after the first pass and one in the argument.
    std::vector<std::string> arguments;
    std::string current;
    // Set as soon as an argument has begun, even by an opening quote alone: a quoted empty
    // argument is kept, while a run of blanks adds none.
    bool quoted = false, any = false;
    for (size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted) {
            if (c == '\\' && i + 1 < unescaped.size()) {
                current += unescaped[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ' ') {
            if (any) arguments.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    // The last argument has no blank after it to push it.
    if (any) arguments.push_back(current);
    // Field codes come last, once the arguments are split: "100%%" becomes "100%". A single
    // percent sign is left as it stands, so "%f" stays visible in a failed comparison instead of
    // vanishing.
    for (std::string& argument : arguments) {
        std::string plain;
        for (size_t i = 0; i < argument.size(); ++i) {
            plain += argument[i];
            if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
        }
        argument = plain;
    }
    return arguments;
}

// Returns the raw value of the first Exec key, or an empty string without one. The line feed in
// the search keeps "TryExec=" from matching, and also means an Exec on the very first line is not
// found.
std::string execLine(const std::string& entry) {
    const size_t at = entry.find("\nExec=");
    if (at == std::string::npos) return std::string();
    // Six is the length of the searched text, its line feed included. If no line feed follows, the
    // length becomes huge and substr() stops at the end of the entry.
    const size_t start = at + 6;
    return entry.substr(start, entry.find('\n', start) - start);
}

// Gives each test its own user folder, two system folders and settings, so the autostart entries
// of the account running the tests play no part.
class LaunchAtLoginTest : public testing::Test {
  protected:
    // Cheap to call again: the tests use make().entryPath() to find an entry that an object for
    // another program wrote, which works because the path does not depend on the program.
    LaunchAtLogin make(const std::string& program = "/opt/varnel/VarnelReceiver") {
        return LaunchAtLogin(defaults, {folder / "config" / "autostart",
                                        {folder / "xdg1" / "autostart", folder / "xdg2" / "autostart"},
                                        program});
    }
    // Lies in the second system folder, so a lookup that stopped after the first one would miss
    // it.
    std::filesystem::path systemEntry() const {
        return folder / "xdg2" / "autostart" / "VarnelReceiver.desktop";
    }

    // Must stay ahead of the settings, whose path is built from it; members are initialised in the
    // order they are declared.
    TempFolder folder;
    UserDefaults defaults{folder / "settings.plist"};
};

TEST_F(LaunchAtLoginTest, EnableWritesAnEntryAndDisableRemovesIt) {
    LogCapture log;
    LaunchAtLogin launch = make();
    EXPECT_FALSE(launch.isEnabled());
    launch.setEnabled(true);
    EXPECT_TRUE(launch.isEnabled());
    const std::string entry = readFile(launch.entryPath());
    // Compared byte for byte, because followExecutable() tells the receiver's own entries by their
    // form. The path is quoted in Exec, which is a command line, but plain in TryExec, which is
    // just a path.
    EXPECT_EQ(entry,
              "[Desktop Entry]\nType=Application\nName=VarnelReceiver\nExec=\"/opt/varnel/VarnelReceiver\"\n"
              "TryExec=/opt/varnel/VarnelReceiver\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    launch.setEnabled(true);  // again: registered anew
    EXPECT_TRUE(launch.isEnabled());
    launch.setEnabled(false);
    EXPECT_FALSE(launch.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(launch.entryPath()));
    launch.setEnabled(false);  // already off: no failure to report
    // The capture spans the whole test, so this covers the repeated switching on and off as well.
    EXPECT_TRUE(log->records().empty());
}

TEST_F(LaunchAtLoginTest, ASystemEntryIsOverriddenByAHiddenUserEntry) {
    writeFile(systemEntry(),
              "[Desktop Entry]\nType=Application\nName=VarnelReceiver\nExec=/usr/bin/VarnelReceiver\n");
    LaunchAtLogin launch = make();
    EXPECT_TRUE(launch.isEnabled());
    // Removing the user's entry would not do here, as the system's entry would still count as on;
    // an entry with Hidden=true has to mask it.
    launch.setEnabled(false);
    EXPECT_FALSE(launch.isEnabled());
    // The line feeds on both sides make this match a whole line, not part of another key or value.
    EXPECT_NE(readFile(launch.entryPath()).find("\nHidden=true\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(systemEntry()));  // the system's file is left alone
    launch.setEnabled(true);
    EXPECT_TRUE(launch.isEnabled());
    EXPECT_EQ(readFile(launch.entryPath()).find("Hidden"), std::string::npos);
}

struct EntryCase {
    // Becomes the test's name in the output, so it must be unique in the list and hold only
    // letters, digits or underscores.
    const char* name;
    const char* text;
    bool enabled;
};

class UserEntries : public LaunchAtLoginTest, public testing::WithParamInterface<EntryCase> {};

TEST_P(UserEntries, DecideTheState) {
    LaunchAtLogin launch = make();
    // Written after the object is made, so the state has to come from the file at the time of the
    // call.
    writeFile(launch.entryPath(), GetParam().text);
    EXPECT_EQ(launch.isEnabled(), GetParam().enabled);
}

// A file being there is not enough: it needs the Desktop Entry group, and only keys inside that
// group count, so Hidden=true under another group leaves the entry on.
INSTANTIATE_TEST_SUITE_P(
    Texts, UserEntries,
    testing::Values(
        EntryCase{"Plain", "[Desktop Entry]\nExec=x\n", true},
        EntryCase{"Hidden", "[Desktop Entry]\nExec=x\nHidden=true\n", false},
        EntryCase{"SwitchedOff", "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
        EntryCase{"HiddenInAnotherGroup", "[Desktop Entry]\nExec=x\n[Other]\nHidden=true\n", true},
        EntryCase{"NoEntryGroup", "Exec=x\n", false}, EntryCase{"Empty", "", false}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

TEST(LaunchAtLoginExecTest, PathsWithBlanksAndSpecialCharactersComeBackWhole) {
    for (const std::string& path :
         {std::string("/opt/Varnel Receiver/bin/VarnelReceiver"), std::string("/opt/100%/run %f"),
          std::string("/home/a\"b/$HOME/`id`/x\\y"), std::string("/tmp/tab\there/new\nline"),
          std::string("/opt/semi;colon&amp|pipe")}) {
        const std::string value = LaunchAtLogin::execValue(path);
        // A path with a percent sign is expected as the argument of /usr/bin/env, so it comes back
        // second instead of first.
        const std::vector<std::string> expected =
            path.find('%') == std::string::npos ? std::vector<std::string>{path}
                                                : std::vector<std::string>{"/usr/bin/env", path};
        EXPECT_EQ(execArguments(value), expected) << value;
        // A bare line feed would end the Exec line and turn the rest of the path into a line of
        // its own.
        EXPECT_EQ(value.find('\n'), std::string::npos);
    }
    EXPECT_EQ(LaunchAtLogin::execValue("/opt/100%"), "/usr/bin/env \"/opt/100%%\"");
    EXPECT_EQ(LaunchAtLogin::execValue("/a\\b"), "\"/a\\\\\\\\b\"");  // four backslashes for one
}

TEST_F(LaunchAtLoginTest, TheWrittenEntryPassesTheDesktopFileValidator) {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is missing";
    // The blank needs quoting and the percent sign needs both doubling and env, so one entry puts
    // all three before the validator.
    LaunchAtLogin launch = make("/opt/Varnel Receiver/100%/VarnelReceiver");
    launch.setEnabled(true);
    EXPECT_EQ(std::system(("desktop-file-validate '" + launch.entryPath().string() + "'").c_str()), 0);
    EXPECT_EQ(execArguments(execLine(readFile(launch.entryPath()))),
              (std::vector<std::string>{"/usr/bin/env", "/opt/Varnel Receiver/100%/VarnelReceiver"}));
}

// The programs that start autostart entries at login: GLib's reader (gio launch) and systemd's
// generator of user units. Each entry's program is a script that writes the path it was started as.
TEST_F(LaunchAtLoginTest, TheDesktopsReadersStartTheProgramOfTheEntry) {
    const bool gio = std::system("command -v gio >/dev/null 2>&1") == 0;
    const std::filesystem::path generator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
    const bool systemd = std::filesystem::exists(generator);
    // Skipped only if both readers are missing; with one of them present, the loop below runs just
    // that half.
    if (!gio && !systemd) GTEST_SKIP() << "neither gio (libglib2.0-bin) nor systemd's autostart generator is here";
    // systemd's generator reads one backslash escape fewer than the desktop entry rules give, so a
    // path with a backslash is left to GLib.
    const std::vector<std::pair<std::string, bool>> paths = {
        {"Varnel Receiver", true}, {"100%", true},     {"%f %u %%", true},  {"q\"uo'te", true},
        {"$HOME$(id)`id`", true},  {"a;b&c|d<e>", true}, {"new\nline\ttab", true}, {"back\\slash", false}};
    int index = 0;
    for (const auto& [name, bySystemd] : paths) {
        SCOPED_TRACE(name);
        // A folder per case, so a "started" file left by an earlier case cannot pass for this
        // one's.
        const std::filesystem::path case_ = folder / ("case" + std::to_string(++index));
        // The awkward name is a folder above the program. The entry and the "started" file lie
        // outside it, so their paths can stand in single quotes in the shell commands even when
        // the name holds a quote itself.
        const std::filesystem::path program = case_ / name / "VarnelReceiver";
        const std::filesystem::path started = case_ / "started";
        // Prints $0 without a line feed, so the file can be compared with the path exactly.
        writeFile(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + started.string() + "'\n");
        // The script must be executable, both to be started and to satisfy the entry's TryExec,
        // which names it too.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        LaunchAtLogin launch(defaults, {case_ / "config" / "autostart", {case_ / "xdg" / "autostart"}, program});
        launch.setEnabled(true);
        if (gio) {
            EXPECT_EQ(std::system(("gio launch '" + launch.entryPath().string() + "' 2>&1").c_str()), 0);
            // The script runs as a process of its own and may write after gio has returned, hence
            // the polling.
            EXPECT_TRUE(eventually([&] { return readFile(started) == program.string(); })) << readFile(started);
        }
        if (systemd && bySystemd) {
            const std::filesystem::path units = case_ / "units";
            std::filesystem::create_directories(units);
            // The two variables point the generator at this case's folders only; they name the
            // parents, as it looks for "autostart" below them itself. It takes three output
            // folders, and one serves for all, since it does not matter which gets the unit.
            const std::string command = "XDG_CONFIG_HOME='" + (case_ / "config").string() + "' XDG_CONFIG_DIRS='" +
                                        (case_ / "xdg").string() + "' " + generator.string() + " '" +
                                        units.string() + "' '" + units.string() + "' '" + units.string() +
                                        "' 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0);
            // Only the making of the unit is checked; it is not started.
            EXPECT_TRUE(std::filesystem::exists(units / "app-VarnelReceiver@autostart.service"));
        }
    }
}

TEST_F(LaunchAtLoginTest, AnEntryThatIsNoRegularFileIsNeverReadAndStartsNothing) {
    // A FIFO where the entry should be blocked the first launch, and every opening of the
    // preferences, for ever (SIGTERM waits for the event loop); a link to /dev/zero grew the process
    // without end.
    for (const zem_test_support::HostileFileCase& c : zem_test_support::hostileFileCases()) {
        SCOPED_TRACE(c.name);
        LaunchAtLogin launch = make();
        // The text begins as an entry that would count as on, so a result of off cannot come from
        // its keys. The blanks bring it past 1 MiB.
        zem_test_support::makeHostileFile(launch.entryPath(), c.kind,
                                          "[Desktop Entry]\nExec=x\n#" + std::string(1 << 20, ' ') + "\n");
        // Made anew in each round, so a warning from an earlier kind cannot satisfy the check.
        LogCapture log;
        // Starts as true, so the check below passes only if isEnabled() really returned false.
        bool enabled = true;
        const std::filesystem::path autostart = launch.entryPath().parent_path();
        EXPECT_TRUE(zem_test_support::endsWithin([&] { enabled = launch.isEnabled(); }, autostart));
        EXPECT_FALSE(enabled);
        EXPECT_TRUE(log->contains(LogLevel::Warning,
                                  "Autostart entry " + launch.entryPath().string() + " is unreadable ("));
        // Switching it on puts an entry in its place, where a file can take the place.
        EXPECT_TRUE(zem_test_support::endsWithin([&] { launch.setEnabled(true); }, autostart));
        // A folder cannot be replaced by a file, so there the entry stays off after the attempt.
        EXPECT_EQ(launch.isEnabled(), c.kind != zem_test_support::HostileKind::folder);
    }
}

TEST_F(LaunchAtLoginTest, AFailureIsLoggedWithTheActionAndTheReason) {
    LogCapture log;
    // A file where the autostart folder should be: fails even for root.
    writeFile(folder / "config" / "autostart", "not a folder");
    LaunchAtLogin launch = make();
    launch.setEnabled(true);
    EXPECT_TRUE(log->contains(LogLevel::Error, "Failed to enable launch at login: Not a directory"));
    EXPECT_FALSE(launch.isEnabled());
    // No entry can exist below a plain file, yet this is reported, unlike switching off when the
    // entry is merely absent.
    launch.setEnabled(false);
    EXPECT_TRUE(log->contains(LogLevel::Error, "Failed to disable launch at login: Not a directory"));
}

// An entry of the receiver's own, as this or an earlier release wrote it, follows the program that
// runs; an entry the user made or changed is never rewritten.
TEST_F(LaunchAtLoginTest, EachStartBringsTheReceiversOwnEntryToTheRunningProgram) {
    // Head and tail are the lines that most cases share, so each case shows just what sets it
    // apart.
    const std::string head = "[Desktop Entry]\nType=Application\nName=VarnelReceiver\n";
    const std::string tail = "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    const std::string current =
        head + "Exec=\"/usr/bin/VarnelReceiver\"\nTryExec=/usr/bin/VarnelReceiver\n" + tail;
    // An entry is rewritten only if its whole text has a form the receiver writes. The same
    // program without TryExec is still brought up to date, while env before a path without a
    // percent sign is a form it never writes, so that entry counts as the user's.
    const struct {
        const char* name;
        std::string entry;
        bool rewritten;
    } cases[] = {
        {"EarlierReleaseFromABuildFolder",
         head + "Exec=\"/home/m/src/build/receiver/VarnelReceiver\"\n" + tail, true},
        {"EarlierReleaseSameProgram", head + "Exec=\"/usr/bin/VarnelReceiver\"\n" + tail, true},
        {"AnotherProgram",
         head + "Exec=\"/opt/old/VarnelReceiver\"\nTryExec=/opt/old/VarnelReceiver\n" + tail, true},
        {"ThroughEnv",
         head + "Exec=/usr/bin/env \"/opt/100%%/VarnelReceiver\"\nTryExec=/opt/100%/VarnelReceiver\n" + tail,
         true},
        {"AlreadyCurrent", current, false},
        {"AnArgumentAdded", head + "Exec=\"/opt/old/VarnelReceiver\" --preferences\n" + tail, false},
        {"Unquoted", head + "Exec=/opt/old/VarnelReceiver\n" + tail, false},
        {"EnvWithoutPercent", head + "Exec=/usr/bin/env \"/opt/old/VarnelReceiver\"\n" + tail, false},
        {"TryExecOfAnotherProgram", head + "Exec=\"/opt/old/VarnelReceiver\"\nTryExec=/opt/other\n" + tail,
         false},
        {"EmptyExec", head + "Exec=\n" + tail, false},
        {"AKeyAdded", head + "Exec=\"/opt/old/VarnelReceiver\"\nComment=mine\n" + tail, false},
        {"ACommentAdded", "# mine\n" + head + "Exec=\"/opt/old/VarnelReceiver\"\n" + tail, false},
        {"AnotherName",
         "[Desktop Entry]\nType=Application\nName=Till\nExec=\"/opt/old/VarnelReceiver\"\n" + tail, false},
        {"SwitchedOff",
         head + "Exec=\"/opt/old/VarnelReceiver\"\nTerminal=false\nX-GNOME-Autostart-enabled=false\n", false},
        {"HiddenOverride", "[Desktop Entry]\nType=Application\nName=VarnelReceiver\nHidden=true\n", false},
        {"WindowsLineEnds",
         "[Desktop Entry]\r\nType=Application\r\nName=VarnelReceiver\r\nExec=\"/opt/old/VarnelReceiver\"\r\n"
         "Terminal=false\r\nX-GNOME-Autostart-enabled=true\r\n",
         false},
        {"NoFinalLineEnd",
         head + "Exec=\"/opt/old/VarnelReceiver\"\nTerminal=false\nX-GNOME-Autostart-enabled=true", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        LaunchAtLogin launch = make("/usr/bin/VarnelReceiver");
        writeFile(launch.entryPath(), c.entry);
        struct stat before {
        }, after{};
        // Asserted, because after two failed calls both inode numbers would be zero and look like
        // an untouched file.
        ASSERT_EQ(stat(launch.entryPath().c_str(), &before), 0);
        launch.followExecutable();
        EXPECT_EQ(readFile(launch.entryPath()), c.rewritten ? current : c.entry);
        EXPECT_EQ(log->contains(LogLevel::Info, "Launch at login now starts /usr/bin/VarnelReceiver"),
                  c.rewritten);
        // An entry left as it is is not even written anew (the write replaces the file).
        ASSERT_EQ(stat(launch.entryPath().c_str(), &after), 0);
        // Comparing inodes also catches a rewrite with the same text, which the content check
        // cannot see for the case that is already current.
        EXPECT_EQ(after.st_ino == before.st_ino, !c.rewritten);
    }
    // No entry: none is made.
    std::filesystem::remove(make().entryPath());
    make().followExecutable();
    EXPECT_FALSE(std::filesystem::exists(make().entryPath()));
}

// Ties the writer to the recogniser: if setEnabled() wrote some path in a form isOwnEntry() did
// not accept, that entry would never follow the program again.
TEST_F(LaunchAtLoginTest, AnEntryWrittenForAnyProgramIsKnownAsTheReceiversOwn) {
    for (const std::string& path :
         {std::string("/opt/Varnel Receiver/bin/VarnelReceiver"), std::string("/opt/100%/run %f"),
          std::string("/home/a\"b/$HOME/`id`/x\\y"), std::string("/tmp/tab\there/new\nline"),
          std::string("/opt/semi;colon&amp|pipe")}) {
        SCOPED_TRACE(path);
        make(path).setEnabled(true);
        const std::string entry = readFile(make().entryPath());
        EXPECT_TRUE(LaunchAtLogin::isOwnEntry(entry)) << entry;
        make("/usr/bin/VarnelReceiver").followExecutable();
        // The new path has no percent sign, so env must be gone as well, even where the old entry
        // needed it.
        EXPECT_EQ(execArguments(execLine(readFile(make().entryPath()))),
                  std::vector<std::string>{"/usr/bin/VarnelReceiver"});
    }
}

TEST_F(LaunchAtLoginTest, AnEntryThatIsNoRegularFileIsNotFollowed) {
    for (const zem_test_support::HostileFileCase& c : zem_test_support::hostileFileCases()) {
        SCOPED_TRACE(c.name);
        LaunchAtLogin launch = make();
        zem_test_support::makeHostileFile(launch.entryPath(), c.kind,
                                          "[Desktop Entry]\nExec=x\n#" + std::string(1 << 20, ' ') + "\n");
        // Looks at the link itself and not its target, so a link replaced by a regular file shows
        // as a change.
        const std::filesystem::file_type before = std::filesystem::symlink_status(launch.entryPath()).type();
        EXPECT_TRUE(zem_test_support::endsWithin([&] { launch.followExecutable(); },
                                                 launch.entryPath().parent_path()));
        EXPECT_EQ(std::filesystem::symlink_status(launch.entryPath()).type(), before);
    }
    // A link the user put there (a dotfiles folder, say) to an entry of the receiver's own form is
    // the user's arrangement: neither the link nor the file it names is rewritten.
    std::error_code ignored;
    // The last round may have left a folder, which a plain remove() would refuse if it held
    // anything.
    std::filesystem::remove_all(make().entryPath(), ignored);
    const std::filesystem::path kept = folder / "dotfiles" / "VarnelReceiver.desktop";
    // A genuine entry for another program, which followExecutable() would rewrite if it lay there
    // as a regular file; the link alone makes the difference.
    make("/opt/old/VarnelReceiver").setEnabled(true);
    const std::string entry = readFile(make().entryPath());
    std::filesystem::create_directories(kept.parent_path());
    std::filesystem::rename(make().entryPath(), kept);
    std::filesystem::create_symlink(kept, make().entryPath());
    make("/usr/bin/VarnelReceiver").followExecutable();
    // Both are checked, since replacing the entry would destroy the link, and writing through it
    // would change the file it names.
    EXPECT_TRUE(std::filesystem::is_symlink(make().entryPath()));
    EXPECT_EQ(readFile(kept), entry);
}

TEST_F(LaunchAtLoginTest, MigrationRunsOnceAndOnlyMovesTheKeys) {
    defaults.setBool(LaunchAtLogin::kShouldLaunchOnStartup, true);
    LaunchAtLogin launch = make();
    EXPECT_FALSE(launch.isLegacyEnabled());
    launch.migrateIfNeeded();
    EXPECT_TRUE(defaults.boolForKey(LaunchAtLogin::kIsLaunchAtLoginMigrated));
    EXPECT_FALSE(defaults.hasUserValue(LaunchAtLogin::kShouldLaunchOnStartup));
    EXPECT_FALSE(launch.isEnabled());  // no legacy item here, so nothing is switched on
    // Set again so that a second migration would show: the first one removed this key, and now it
    // has to survive.
    defaults.setBool(LaunchAtLogin::kShouldLaunchOnStartup, true);
    launch.migrateIfNeeded();  // done before: nothing happens
    EXPECT_TRUE(defaults.hasUserValue(LaunchAtLogin::kShouldLaunchOnStartup));
    EXPECT_EQ(LaunchAtLogin::legacyIdentifier(), "VarnelReceiverHelper");
}

}  // namespace
