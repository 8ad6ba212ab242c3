/*
 * Builds a small certificate chain in memory with OpenSSL for TLS tests: a self-signed P-256 root,
 * and server certificates signed by its key. The authority keeps the root's key, certificate and
 * next serial number in State, and issueServerPair() draws on all three. Each certificate is
 * filled in completely before it is signed, since the signature covers its names and extensions.
 * Results leave as PEM text, which writeTextFile() can put on disk. Failures caught by check()
 * surface as std::runtime_error.
 */
#include "TestCertificates.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace zem_test_support {

namespace {

// These deleters let the smart pointers release OpenSSL objects when check() throws halfway
// through a build.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// BIO_get_mem_data gives a pointer into the BIO's own buffer, without a terminating zero, so the
// text is copied by length before the BIO is freed.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(length));
}

std::string certificateText(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
    return bioText(bio.get());
}

// A null cipher writes the key unencrypted and ignores the passphrase. The length is passed
// explicitly, so the passphrase need not end at a zero byte.
std::string keyText(EVP_PKEY* key, const EVP_CIPHER* cipher, const std::string& passphrase) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(
              bio.get(), key, cipher,
              cipher ? reinterpret_cast<unsigned char*>(const_cast<char*>(passphrase.data())) : nullptr,
              cipher ? static_cast<int>(passphrase.size()) : 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return bioText(bio.get());
}

// The context carries both certificates because some values are computed from them: "hash" from
// the subject's key, "keyid" from the issuer's key identifier. X509_add_ext stores a copy, so the
// extension is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "X509V3_EXT_conf_nid");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// Returns an unsigned certificate without an issuer; the caller sets the issuer and the
// extensions, then signs.
Cert newCertificate(EVP_PKEY* key, const std::string& commonName, long serial,
                    CertificateValidity validity = CertificateValidity::fromNow(-3600, 7L * 24 * 3600)) {
    Cert cert(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    check(ASN1_TIME_set(X509_getm_notBefore(cert.get()), validity.notBefore) != nullptr, "ASN1_TIME_set");
    check(ASN1_TIME_set(X509_getm_notAfter(cert.get()), validity.notAfter) != nullptr, "ASN1_TIME_set");
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

// 16 bytes hold the larger of the two binary forms, an IPv6 address.
bool isIpAddress(const std::string& name) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

struct TestCertificateAuthority::State {
    Key key;
    Cert cert;
    // The root itself has serial 1, so issued certificates start at 2. It is mutable so that a
    // const State could still count up.
    mutable long nextSerial = 2;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName)
    : state_(std::make_unique<State>()) {
    state_->key = newKey();
    state_->cert = newCertificate(state_->key.get(), commonName, 1);
    // Issuer equal to subject, together with signing by its own key, makes this the root.
    X509_set_issuer_name(state_->cert.get(), X509_get_subject_name(state_->cert.get()));
    addExtension(state_->cert.get(), state_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(state_->cert.get(), state_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // issueServerPair() needs this identifier, because the "keyid" extension of each server
    // certificate copies it.
    addExtension(state_->cert.get(), state_->cert.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(state_->cert.get(), state_->key.get(), EVP_sha256()) > 0, "X509_sign CA");
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

std::string TestCertificateAuthority::certificatePem() const {
    return certificateText(state_->cert.get());
}

void TestCertificateAuthority::writeCertificate(const std::filesystem::path& file) const {
    writeTextFile(file, certificatePem(), 0644);
}

TestCertificateAuthority::Pair TestCertificateAuthority::issueServerPair(
    const std::vector<std::string>& names, CertificateValidity validity) const {
    Key key = newKey();
    // The first name also becomes the common name. An empty list gives "server" and no alternative
    // names at all.
    Cert cert =
        newCertificate(key.get(), names.empty() ? "server" : names.front(), state_->nextSerial++, validity);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(state_->cert.get()));
    std::string alternatives;
    for (const std::string& name : names) {
        if (!alternatives.empty()) alternatives += ",";
        alternatives += (isIpAddress(name) ? "IP:" : "DNS:") + name;
    }
    if (!alternatives.empty())
        addExtension(cert.get(), state_->cert.get(), NID_subject_alt_name, alternatives.c_str());
    addExtension(cert.get(), state_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), state_->cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), state_->cert.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(cert.get(), state_->key.get(), EVP_sha256()) > 0, "X509_sign server");
    Pair pair;
    // The server's own certificate comes first and the root after it, the order in which TLS
    // servers load a chain file.
    pair.certificatePem = certificateText(cert.get()) + certificatePem();
    pair.keyPem = keyText(key.get(), nullptr, "");
    return pair;
}

// Parses the plain key again and writes it out under AES-256-CBC; keyPem itself stays unchanged.
// The input BIO reads keyPem in place, without a copy.
std::string TestCertificateAuthority::Pair::encryptedKeyPem(const std::string& passphrase) const {
    Bio in(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    Key key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "PEM_read_bio_PrivateKey");
    return keyText(key.get(), EVP_aes_256_cbc(), passphrase);
}

// Creates missing parent directories and replaces the content of an existing file.
void writeTextFile(const std::filesystem::path& file, const std::string& text, unsigned mode) {
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        check(static_cast<bool>(out), "write file");
    }
    // Set after the stream is closed, so a read-only mode does not hinder the writing. Unlike a
    // mode given at creation, chmod is not narrowed by the umask.
    chmod(file.c_str(), mode);
}

}  // namespace zem_test_support
