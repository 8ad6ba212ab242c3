#include "ssl_initializer.h"

#include <openssl/ssl.h>

#include <mutex>

namespace {

struct Uses {
    std::mutex lock;
    int count = 0;
    bool prepared = false;
};

// Never destroyed: a connection may still give its use back while the process exits.
Uses& uses() {
    static Uses* u = new Uses;
    return *u;
}

}  // namespace

void SslInitializer::Initialize() {
    Uses& u = uses();
    std::lock_guard<std::mutex> guard(u.lock);
    if (!u.prepared) {
        // The TLS library, the error texts of its parts, every cipher and digest.
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                             OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                         nullptr);
        u.prepared = true;
    }
    ++u.count;
}

void SslInitializer::Deinitialize() {
    Uses& u = uses();
    std::lock_guard<std::mutex> guard(u.lock);
    if (u.count > 0) --u.count;
}

int SslInitializer::UseCount() {
    Uses& u = uses();
    std::lock_guard<std::mutex> guard(u.lock);
    return u.count;
}
