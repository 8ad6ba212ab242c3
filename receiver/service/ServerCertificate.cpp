#include "receiver/service/ServerCertificate.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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

constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;

// An ASN.1 time (UTCTime or GeneralizedTime) as seconds since the epoch, as OpenSSL reads it.
std::optional<std::time_t> secondsOf(const ASN1_TIME* time) {
    tm fields{};
    if (!time || ASN1_TIME_to_tm(time, &fields) != 1) return std::nullopt;
    return timegm(&fields);
}

// The validity period of the certificate that `context` presents.
std::optional<CertificateDates> presentedDates(SSL_CTX* context) {
    const X509* certificate = SSL_CTX_get0_certificate(context);
    if (!certificate) return std::nullopt;
    const std::optional<std::time_t> notBefore = secondsOf(X509_get0_notBefore(certificate));
    const std::optional<std::time_t> notAfter = secondsOf(X509_get0_notAfter(certificate));
    if (!notBefore || !notAfter) return std::nullopt;
    return CertificateDates{*notBefore, *notAfter};
}

ServerTls failure(const std::filesystem::path& file, const std::string& reason) {
    ERR_clear_error();
    return ServerTls{nullptr, file.string() + ": " + reason, std::nullopt};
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
    std::optional<CertificateDates> dates = presentedDates(native);
    ERR_clear_error();
    return ServerTls{std::move(context), {}, dates};
}

CertificateDates::Standing CertificateDates::standing(std::time_t now) const {
    if (now < notBefore) return Standing::notYetValid;
    if (now >= notAfter) return Standing::expired;
    if (notAfter - now <= kWarningDays * kSecondsPerDay) return Standing::endsSoon;
    return Standing::valid;
}

long CertificateDates::daysLeft(std::time_t now) const {
    if (now >= notAfter) return 0;
    return static_cast<long>((notAfter - now + kSecondsPerDay - 1) / kSecondsPerDay);
}

std::string CertificateDates::describe(std::time_t now) const {
    switch (standing(now)) {
        case Standing::expired:
            return "expired on " + utcTimeText(notAfter) + " (it was valid from " + utcTimeText(notBefore) +
                   ")";
        case Standing::notYetValid:
            return "is not valid before " + utcTimeText(notBefore) + " (it is valid until " +
                   utcTimeText(notAfter) + ")";
        case Standing::endsSoon: {
            const long days = daysLeft(now);
            return "expires on " + utcTimeText(notAfter) + ", in " + std::to_string(days) +
                   (days == 1 ? " day" : " days");
        }
        case Standing::valid:
            break;
    }
    return "is valid until " + utcTimeText(notAfter);
}

std::string utcTimeText(std::time_t time) {
    tm fields{};
    char text[40];
    if (!gmtime_r(&time, &fields) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &fields) == 0)
        return std::to_string(static_cast<long long>(time)) + " s after 1970-01-01 UTC";
    return text;
}
