// The TLS configuration of the WebSocket service, from the per-installation PEM pair.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "receiver/service/Net.h"

struct ServerTls {
    // A TLS 1.2-or-later server context, offering on TLS 1.2 only ECDHE suites with AES-GCM or
    // ChaCha20-Poly1305; null when the pair did not load.
    std::shared_ptr<ssl::context> context;
    // Why the pair did not load: the file at fault and the reason. Empty when it loaded, and when
    // neither file exists (an installation without TLS).
    std::string problem;
};

// Every certificate of `certificateFile` (PEM, in file order) as the chain and the private key of
// `keyFile` (PEM). Both files are read through the regular-file guard (a FIFO or a device is never
// read, each file is at most 1 MiB) and handed to OpenSSL as bytes. No context when anything fails:
// a missing or unreadable file, no certificate, a key that does not load or does not fit the
// certificate, and an encrypted key, which is never prompted for.
ServerTls loadServerTlsContext(const std::filesystem::path& certificateFile,
                               const std::filesystem::path& keyFile);
