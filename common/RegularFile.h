// Reads of files that a local user or a broken disk may have replaced: the settings file, the
// engine configuration, the gateway's CA file and the WebSocket service's TLS pair.
//
// Only a regular file (a link to one included) is read, and only up to a size cap. Anything else is
// never read: a FIFO would block the reader until some writer came, a device such as /dev/zero
// would never end. The path is checked before it is opened, so a device is not even opened; it is
// opened without blocking and checked again on the open descriptor, so a file swapped in between
// is caught as well.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

struct RegularFileRead {
    enum class Outcome { read, missing, notRegular, tooLarge, failed };

    Outcome outcome = Outcome::failed;
    std::string bytes;  // the whole file when read
    int error = 0;      // errno of missing and failed
    // Failed because the regular file there could not be opened (no descriptor left, no permission).
    bool cannotOpen = false;
    size_t limit = 0;   // the cap it was read with

    explicit operator bool() const { return outcome == Outcome::read; }
    // Why it was not read, for a log line: "not a regular file", "larger than 65536 bytes", or
    // the system's text of the error ("No such file or directory", "Permission denied").
    std::string reason() const;
};

// The bytes of the regular file at `path` when it holds at most `maxBytes` bytes.
RegularFileRead readRegularFile(const std::filesystem::path& path, size_t maxBytes);
