/*
 * Builds the server's TLS context step by step, each loading step running only if those before it
 * succeeded, and returns null after a failure.
 */
#include "ServerCertificate.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// Refuses every passphrase request: an encrypted key fails to load instead of prompting.
int noPassphrase(char*, int, int, void*) {
    return 0;
}

}  // namespace

std::shared_ptr<ssl::context> loadServerTlsContext(const std::filesystem::path& certificateFile,
                                                   const std::filesystem::path& keyFile) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    // Set before the key is loaded, since loading is what would ask for the passphrase.
    SSL_CTX_set_default_passwd_cb(native, &noPassphrase);
    boost::system::error_code error;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                         error);
    bool ok = !error && SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) == 1;
    if (ok) context->use_certificate_chain_file(certificateFile.string(), error);
    ok = ok && !error;
    if (ok) context->use_private_key_file(keyFile.string(), ssl::context::pem, error);
    ok = ok && !error && SSL_CTX_check_private_key(native) == 1;
    // OpenSSL keeps errors in a per-thread queue; entries left by a failed load could be taken for
    // the error of a later TLS call on this thread.
    ERR_clear_error();
    return ok ? context : nullptr;
}
