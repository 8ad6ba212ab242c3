#include "receiver/service/ServerCertificate.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "common/RegularFile.h"

namespace {

constexpr size_t kMaxPemBytes = 1 << 20;

// The TLS 1.2 suites offered: forward secrecy (ECDHE) with an AEAD cipher only, for either kind of
// key, as every current browser speaks them. CBC suites (open to padding-oracle timing such as
// Lucky Thirteen), static RSA key exchange and finite-field DHE are left out. TLS 1.3 keeps
// OpenSSL's own suites, all of them AEAD.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Refuses every passphrase request: an encrypted key fails to load instead of prompting.
int noPassphrase(char*, int, int, void*) {
    return 0;
}

// Overwrites the key's bytes once they are no longer needed.
struct WipedOnExit {
    std::string& bytes;
    ~WipedOnExit() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

ServerTls failure(const std::filesystem::path& file, const std::string& reason) {
    ERR_clear_error();
    return ServerTls{nullptr, file.string() + ": " + reason};
}

}  // namespace

ServerTls loadServerTlsContext(const std::filesystem::path& certificateFile,
                               const std::filesystem::path& keyFile) {
    const RegularFileRead certificate = readRegularFile(certificateFile, kMaxPemBytes);
    RegularFileRead key = readRegularFile(keyFile, kMaxPemBytes);
    const WipedOnExit wipeKey{key.bytes};
    using Outcome = RegularFileRead::Outcome;
    if (certificate.outcome == Outcome::missing && key.outcome == Outcome::missing) return {};
    if (!certificate) return failure(certificateFile, certificate.reason());
    if (!key) return failure(keyFile, key.reason());

    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    SSL_CTX_set_default_passwd_cb(native, &noPassphrase);
    boost::system::error_code error;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                         error);
    if (error || SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1)
        return failure(certificateFile, "TLS cannot be set up");
    context->use_certificate_chain(net::buffer(certificate.bytes), error);
    if (error) return failure(certificateFile, "no certificate chain loads (" + error.message() + ")");
    context->use_private_key(net::buffer(key.bytes), ssl::context::pem, error);
    if (error) return failure(keyFile, "the key does not load (" + error.message() + ")");
    if (SSL_CTX_check_private_key(native) != 1)
        return failure(keyFile, "the key does not fit the certificate");
    ERR_clear_error();
    return ServerTls{std::move(context), {}};
}
