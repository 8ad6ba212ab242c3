/*
 * Plays one side of a Diffie-Hellman exchange carried in text messages and encrypts payloads with
 * AES-CBC under the key it yields. A successful exchange replaces the key material and turns
 * encryption off until a start request turns it on; a stop request turns it off but keeps the key.
 * Outgoing follows that switch, while Encrypt and Decrypt need only a key. The mutex guards the
 * state that exchanges and requests change.
 */
#include "TerminalEnigma.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <memory>

namespace zem_test_support {

namespace {

constexpr char kFs = 0x1C;
// Bounds the search for a secret of the wanted length, so a group that never yields one ends in
// nullopt instead of an endless loop.
constexpr int kPickLimit = 20000;

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Bld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

// BN_hex2bn returns how many digits it read and stops at the first other character, so "12G4"
// gives 2 instead of 4 and is refused. The number may be allocated even then, hence the free.
Bn Hex(const std::string& text) {
    BIGNUM* n = nullptr;
    if (text.empty() || BN_hex2bn(&n, text.c_str()) != static_cast<int>(text.size())) {
        BN_free(n);
        return nullptr;
    }
    return Bn(n);
}

// Without a public value the result holds only the group, from which key pairs are generated; with
// one it is a peer key to derive against.
Pkey FromData(const BIGNUM* p, const BIGNUM* g, const BIGNUM* pub) {
    Bld bld(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p);
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, g);
    if (pub) OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub);
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, pub ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS, params.get()) != 1)
        return nullptr;
    return Pkey(key);
}

// Reads one named value at `at` and moves `at` past its separator: in "90.80g=02" FS "p=..." it
// goes from 5 to 10 and "02" is returned. If the name is not there, the result is empty and `at`
// stays, so the fields must come in the order they are asked for. `at` never passes the end of the
// text, where compare would throw.
std::string Field(const std::string& text, const std::string& name, std::size_t& at) {
    if (text.compare(at, name.size(), name) != 0) return {};
    const std::size_t start = at + name.size();
    std::size_t end = text.find(kFs, start);
    if (end == std::string::npos) end = text.size();
    at = end == text.size() ? end : end + 1;
    return text.substr(start, end - start);
}

// Null for other sizes, which Exchange uses to tell whether a secret gives a usable key.
const EVP_CIPHER* Aes(std::size_t keyBytes) {
    switch (keyBytes) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> TerminalEnigma::Answer(const std::string& request) {
    // Called before the lock is taken, because Exchange locks the same non-recursive mutex itself.
    if (request.starts_with("90.80")) return Exchange(request);
    std::lock_guard<std::mutex> g(lock_);
    if (request == "90.81") {
        // The reply carries the configured status either way, but encryption starts only with
        // status '0' and a key in place.
        on_ = settings_.startStatus == '0' && !key_.empty();
        return std::string("90.81") + settings_.startStatus;
    }
    if (request == "90.82") {
        on_ = false;
        return std::string("90.820");
    }
    return std::nullopt;
}

std::optional<std::string> TerminalEnigma::Exchange(const std::string& request) {
    std::size_t at = 5;
    const Bn g = Hex(Field(request, "g=", at));
    const Bn p = Hex(Field(request, "p=", at));
    const std::string hostHex = Field(request, "public=", at);
    const Bn host = Hex(hostHex);
    // A missing field reads as empty text and so becomes null, which lets one test cover missing
    // and malformed values.
    if (!g || !p || !host) return std::nullopt;
    const Pkey params = FromData(p.get(), g.get(), nullptr);
    const Pkey peer = FromData(p.get(), g.get(), host.get());
    if (!params || !peer) return std::nullopt;
    const int fullLength = BN_num_bytes(p.get());

    // The group and the host key stay fixed, so a fresh key pair on each turn is what changes the
    // secret.
    for (int pick = 0; pick < kPickLimit; ++pick) {
        PkeyCtx gen(EVP_PKEY_CTX_new_from_pkey(nullptr, params.get(), nullptr));
        EVP_PKEY* raw = nullptr;
        if (!gen || EVP_PKEY_keygen_init(gen.get()) != 1 || EVP_PKEY_generate(gen.get(), &raw) != 1)
            return std::nullopt;
        const Pkey own(raw);
        PkeyCtx derive(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
        std::size_t length = 0;
        // Padding is turned off so that leading zero bytes are dropped and the length shows
        // whether the secret is short.
        if (!derive || EVP_PKEY_derive_init(derive.get()) != 1 || EVP_PKEY_CTX_set_dh_pad(derive.get(), 0) != 1 ||
            EVP_PKEY_derive_set_peer(derive.get(), peer.get()) != 1 ||
            EVP_PKEY_derive(derive.get(), nullptr, &length) != 1)
            return std::nullopt;
        std::vector<unsigned char> secret(length);
        if (EVP_PKEY_derive(derive.get(), secret.data(), &length) != 1) return std::nullopt;
        // The first derive call gave only the largest possible size; the second set the real one.
        secret.resize(length);
        const bool isShort = static_cast<int>(length) < fullLength;
        if (isShort != settings_.shortSecret) continue;

        BIGNUM* pub = nullptr;
        if (EVP_PKEY_get_bn_param(own.get(), OSSL_PKEY_PARAM_PUB_KEY, &pub) != 1) return std::nullopt;
        char* pubHex = BN_bn2hex(pub);
        BN_free(pub);
        std::string answer = std::string("90.800") + pubHex;
        OPENSSL_free(pubHex);

        // Locked only now, so other calls are not held up during the search.
        std::lock_guard<std::mutex> lock(lock_);
        on_ = false;
        secretLength_ = static_cast<int>(length);
        hostKey_ = hostHex;
        // The key length in bits is the secret's length in bytes.
        key_.clear();
        iv_.clear();
        // A 128-byte secret gives 128 / 8 = 16 key bytes and a 256-byte one gives 32. A 127-byte
        // secret gives 15, which fits no cipher, so the key stays empty and a later start request
        // leaves encryption off.
        if (Aes(length / 8) && length >= 32) {
            key_.assign(secret.begin(), secret.begin() + static_cast<long>(length / 8));
            iv_.assign(secret.begin() + 16, secret.begin() + 32);
        }
        return answer;
    }
    return std::nullopt;
}

bool TerminalEnigma::on() const {
    std::lock_guard<std::mutex> g(lock_);
    return on_;
}

int TerminalEnigma::secretLength() const {
    std::lock_guard<std::mutex> g(lock_);
    return secretLength_;
}

std::string TerminalEnigma::hostKey() const {
    std::lock_guard<std::mutex> g(lock_);
    return hostKey_;
}

std::string TerminalEnigma::Outgoing(const std::string& plain) const {
    // on() and Encrypt lock one after the other, so an exchange may empty the key in between; the
    // payload then goes out unchanged.
    if (!on() || plain.starts_with("90.8")) return plain;
    return Encrypt(plain).value_or(plain);
}

std::optional<std::string> TerminalEnigma::Encrypt(const std::string& plain) const {
    std::lock_guard<std::mutex> g(lock_);
    if (key_.empty()) return std::nullopt;
    // Padding adds 1 to 16 bytes, so 16 bytes of plain text become 32 of ciphertext.
    std::vector<unsigned char> out(plain.size() + 16);
    int n = 0;
    int last = 0;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (EVP_EncryptInit_ex(ctx.get(), Aes(key_.size()), nullptr, key_.data(), iv_.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &last) != 1)
        return std::nullopt;
    std::string text = "90.83";
    char digits[3];
    for (int i = 0; i < n + last; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", out[static_cast<std::size_t>(i)]);
        text += digits;
    }
    return text;
}

std::optional<std::string> TerminalEnigma::Decrypt(const std::string& payload) const {
    std::lock_guard<std::mutex> g(lock_);
    // The prefix is tested before the subtraction, so the size cannot wrap below zero.
    if (key_.empty() || !payload.starts_with("90.83") || (payload.size() - 5) % 2 != 0) return std::nullopt;
    std::vector<unsigned char> in;
    for (std::size_t i = 5; i + 1 < payload.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(payload.c_str() + i, "%2x", &value) != 1) return std::nullopt;
        in.push_back(static_cast<unsigned char>(value));
    }
    std::vector<unsigned char> out(in.size() + 16);
    int n = 0;
    int last = 0;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The final step checks the padding, so input that is not whole 16-byte blocks is refused.
    if (EVP_DecryptInit_ex(ctx.get(), Aes(key_.size()), nullptr, key_.data(), iv_.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &last) != 1)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n + last));
}

}  // namespace zem_test_support
