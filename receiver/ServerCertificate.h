// The TLS configuration of the WebSocket service, from the per-installation PEM pair.
#pragma once

#include <filesystem>
#include <memory>

#include "Net.h"

// A TLS 1.2-or-later server context with every certificate of `certificateFile` (PEM, in file
// order) as the chain and the private key of `keyFile` (PEM). Null when anything fails: a missing
// or unreadable file, a key that does not load or does not fit the certificate, and an encrypted
// key, which is never prompted for. Nothing is logged.
std::shared_ptr<ssl::context> loadServerTlsContext(const std::filesystem::path& certificateFile,
                                                   const std::filesystem::path& keyFile);
