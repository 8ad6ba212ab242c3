/*
 * Locates the file with the terminal authentication constant and reads it anew at each call. Load
 * asks Path for the name, opens the file once, checks kind, owner and mode on the open descriptor,
 * and hands the content over only when it is exactly kLength printable characters.
 */
#include "messages/TerminalAuthConstant.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace TerminalAuthConstant {

namespace {

constexpr char kFileVariable[] = "ZEM_SDK_TERMINAL_AUTH_FILE";
constexpr char kFileInConfig[] = "/ZEM_SDK/terminal-auth";

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

}  // namespace

std::string Path() {
    // A set but relative path ends the search with an empty result; the configuration folder is
    // not tried instead.
    if (const char* file = std::getenv(kFileVariable); file != nullptr && file[0] != '\0')
        return IsAbsolute(file) ? std::string(file) : std::string();
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); IsAbsolute(config))
        return std::string(config) + kFileInConfig;
    if (const char* home = std::getenv("HOME"); IsAbsolute(home)) return std::string(home) + "/.config" + kFileInConfig;
    return std::string();
}

bool Load(WipedBuffer& constant, std::string& why) {
    const std::string path = Path();
    if (path.empty()) {
        why = "no configuration folder and no ZEM_SDK_TERMINAL_AUTH_FILE";
        return false;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOFOLLOW refuses
    // a symbolic link as the last path component.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        why = path + " cannot be opened";
        return false;
    }
    struct stat info {};
    // Room for the constant, a line end and one byte more, which shows a longer file.
    WipedBuffer text(kLength + 2);
    text.MarkUsed(text.size());
    ssize_t n = -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = path + " is not a regular file";
    } else if (info.st_uid != ::geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        why = path + " may be read by others than its owner (it must be mode 0600)";
    } else {
        n = ::read(fd, text.data(), text.size());
    }
    ::close(fd);
    // The caller must pass `why` in empty, since any text in it here counts as a failed check.
    if (!why.empty()) return false;
    int length = static_cast<int>(n);
    // 31 bytes ending in a line feed pass as 30, while 30 characters and CR LF leave 31 and are
    // refused. A failed read (-1) fails the same length test.
    if (length > 0 && text.data()[length - 1] == '\n') --length;
    bool printable = length == kLength;
    for (int i = 0; printable && i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text.data()[i]);
        printable = c >= 0x20 && c < 0x7F;
    }
    if (!printable) {
        why = path + " does not hold 30 printable characters";
        return false;
    }
    return constant.Assign(text.data(), kLength);
}

}  // namespace TerminalAuthConstant
