// The engine's configuration, read from "engine.conf" in the receiver's config folder
// ($XDG_CONFIG_HOME/VarnelReceiver/, else ~/.config/VarnelReceiver/).
//
// The file holds lines "key = value"; blank lines and lines starting with "#" are skipped, blanks
// around key and value are dropped, a later line replaces an earlier one (resolve adds). Keys:
//
//   gatewayDomain       base domain of the gateway; a request's host is its URL label, ".", this
//                       domain (default: empty, no gateway is configured)
//   localTestURL        whole URL that the URL label "LOCAL" posts to (default: empty, "LOCAL" is
//                       refused)
//   caFile              PEM file of the certificate authorities that verify the gateway (default:
//                       empty, the system's bundle); verification is always on
//   resolve             "host:port:address", pins a host name to an address (repeatable; default:
//                       none), as for a test gateway or a staging host
//   testCardNumbers     comma-separated card numbers of the test-card hook (default: empty)
//   testCardAmount      amount of the test-card hook, as "12.34" (default: empty)
//   stagingURL          gateway host label of the bench entries (default: empty)
//   stagingVNCLIENTID, stagingVNKEY, stagingVNUSER, stagingVNPASS
//                       gateway credentials of the bench entries (default: empty)
//
// Nothing secret is built in. Values are never logged, only the keys of bad lines.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct EngineConfig {
    std::string gatewayDomain;
    std::string localTestURL;
    std::string caFile;
    std::vector<std::string> resolve;
    std::vector<std::string> testCardNumbers;
    std::string testCardAmount;
    std::string stagingURL;
    std::string stagingVNCLIENTID;
    std::string stagingVNKEY;
    std::string stagingVNUSER;
    std::string stagingVNPASS;

    // The configuration in the file's text; unknown keys and lines without "=" are logged (by line
    // number) and skipped.
    static EngineConfig parse(std::string_view text);
    // A configuration is a few lines; a larger file is not one.
    static constexpr size_t kMaxFileBytes = 64 * 1024;

    // The file at `path`; the defaults when it does not exist, and the defaults with an error line
    // when it is not a regular file of at most kMaxFileBytes or cannot be read (a FIFO or a device
    // is never opened for reading). A file that exists but cannot be opened (no descriptor left, no
    // permission) has a line of its own, naming the file and the reason.
    static EngineConfig load(const std::filesystem::path& path);
    // The file in the receiver's config folder.
    static EngineConfig load();
    static std::filesystem::path defaultPath();
};
