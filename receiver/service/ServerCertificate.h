// The TLS configuration of the WebSocket service, from the per-installation PEM pair.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "receiver/service/Net.h"

// The period in which a certificate is valid, in seconds since the epoch (UTC). A browser refuses a
// certificate outside it, whether or not it trusts the certificate.
struct CertificateDates {
    std::time_t notBefore = 0;
    std::time_t notAfter = 0;

    enum class Standing {
        valid,
        endsSoon,     // valid, and ends within kWarningDays
        expired,      // at notAfter or past it
        notYetValid,  // before notBefore
    };
    static constexpr int kWarningDays = 30;

    Standing standing(std::time_t now) const;
    // Days from `now` to notAfter, a part of a day counted as a whole one (1 for the last hours); 0
    // once expired.
    long daysLeft(std::time_t now) const;
    // How the certificate stands at `now`, with its dates, to follow "the certificate": "expired on
    // 2025-01-02 03:04:05 UTC (it was valid from ...)", "is not valid before ... (it is valid until
    // ...)", "expires on ..., in 20 days", "is valid until ...".
    std::string describe(std::time_t now) const;

    bool operator==(const CertificateDates&) const = default;
};

// A time as "2025-01-02 03:04:05 UTC".
std::string utcTimeText(std::time_t time);

// What makes the pair anew, over one that is there: the installed command, and the script of a
// source tree.
inline constexpr const char* kMakePairAgainCommand =
    "varnel-receiver-make-certificate --force (scripts/make-certificate --force in a source tree)";

struct ServerTls {
    // A TLS 1.2-or-later server context, offering on TLS 1.2 only ECDHE suites with AES-GCM or
    // ChaCha20-Poly1305; null when the pair did not load.
    std::shared_ptr<ssl::context> context;
    // Why the pair did not load: the file at fault and the reason. Empty when it loaded, and when
    // neither file exists (an installation without TLS).
    std::string problem;
    // The validity period of the chain's first certificate, the one the service presents (set
    // with the context).
    std::optional<CertificateDates> dates;
};

// Every certificate of `certificateFile` (PEM, in file order) as the chain and the private key of
// `keyFile` (PEM). Both files are read through the regular-file guard (a FIFO or a device is never
// read, each file is at most 1 MiB) and handed to OpenSSL as bytes. No context when anything fails:
// a missing or unreadable file, no certificate, a key that does not load or does not fit the
// certificate, and an encrypted key, which is never prompted for. A certificate outside its validity
// period loads all the same: its dates say so.
ServerTls loadServerTlsContext(const std::filesystem::path& certificateFile,
                               const std::filesystem::path& keyFile);
