/*
 * Runs a Diffie-Hellman exchange on OpenSSL and hands the shared secret to an AES cipher.
 * Initialize comes first, then parameters from GenerateParameters or SetPG, then GenerateKey; the
 * peer's key may be set at any point after Initialize, and SetSecretKeyFor needs all three. The
 * object owns the parameters, its own key and the peer's number as raw pointers, guarded by one
 * mutex that is not recursive. New parameters discard the own key but keep the peer's number,
 * which is therefore checked again before the secret is derived.
 */
#include "packet/DH_Wrapper.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "base/AESEncrDecr.h"
#include "base/WipedBuffer.h"
#include "ZEM_SDK_Results.h"

namespace {

// The length and the generator apply to GenerateParameters alone. SetPG takes p and g as given,
// and GenerateKey checks them.
constexpr int kPrimeBits = 1024;
constexpr int kGenerator = 2;

using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bignum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)>;
using Params = std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)>;

// A number from hexadecimal text that is hexadecimal to its end; null for anything else.
Bignum FromHex(const char* hex) {
    Bignum none(nullptr, &BN_free);
    if (hex == nullptr || hex[0] == '\0') return none;
    // BN_hex2bn accepts a leading minus sign and stops quietly at the first character that is not
    // hexadecimal, so "12G4" would be read as 12. Checking the whole text first turns such input
    // into null.
    for (const char* c = hex; *c != '\0'; ++c) {
        const bool digit = (*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'F') || (*c >= 'a' && *c <= 'f');
        if (!digit) return none;
    }
    BIGNUM* value = nullptr;
    if (BN_hex2bn(&value, hex) == 0) return none;
    return Bignum(value, &BN_free);
}

// OpenSSL allocates the number because `value` starts as null, and the returned Bignum owns it. A
// null key gives a null result, so callers need no check of their own.
Bignum Number(const EVP_PKEY* key, const char* name) {
    BIGNUM* value = nullptr;
    if (key == nullptr || EVP_PKEY_get_bn_param(key, name, &value) != 1) return Bignum(nullptr, &BN_free);
    return Bignum(value, &BN_free);
}

// A Diffie-Hellman key object from p, g and, when given, a public key.
Pkey MakeKey(const BIGNUM* p, const BIGNUM* g, const BIGNUM* pub) {
    Pkey none(nullptr, &EVP_PKEY_free);
    ParamBuilder builder(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
    if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_P, p) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_G, g) != 1 ||
        (pub != nullptr && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, pub) != 1))
        return none;
    // The builder refers to the numbers pushed into it without copying them, so p, g and pub must
    // live until this call has built the parameter array.
    Params params(OSSL_PARAM_BLD_to_param(builder.get()), &OSSL_PARAM_free);
    PkeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, pub != nullptr ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS,
                          params.get()) != 1)
        return none;
    return Pkey(key, &EVP_PKEY_free);
}

}  // namespace

DH_Wrapper::~DH_Wrapper() {
    Free();
}

// Every pointer is reset after its release, so a second call finds only nulls, which the OpenSSL
// functions accept.
void DH_Wrapper::Free() {
    std::lock_guard<std::mutex> lock(m_mutex);
    EVP_PKEY_free(m_key);  // the library wipes the private key as it frees it
    EVP_PKEY_free(m_params);
    BN_clear_free(m_peer);
    m_key = nullptr;
    m_params = nullptr;
    m_peer = nullptr;
    m_initialized = false;
}

int DH_Wrapper::Initialize() {
    // Free locks the mutex itself, so it has to run before the lock below; the other way round the
    // thread would block on its own lock.
    Free();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_initialized = true;
    return RESULT_SUCCESS;
}

int DH_Wrapper::GenerateParameters() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return RESULT_ERROR_NOT_INITIALIZED;
    PkeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* params = nullptr;
    // The "DH" key type's own generation: a safe prime with the given generator.
    if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_dh_paramgen_prime_len(ctx.get(), kPrimeBits) != 1 ||
        EVP_PKEY_CTX_set_dh_paramgen_generator(ctx.get(), kGenerator) != 1 ||
        EVP_PKEY_paramgen(ctx.get(), &params) != 1)
        return RESULT_ERROR_PARAMETER;
    // The old objects are released only once the new parameters exist, so a failed generation
    // changes nothing. The key goes too, because it belongs to the old p and g.
    EVP_PKEY_free(m_key);
    m_key = nullptr;
    EVP_PKEY_free(m_params);
    m_params = params;
    return RESULT_SUCCESS;
}

int DH_Wrapper::SetPG(const char* pHex, const char* gHex) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return RESULT_ERROR_NOT_INITIALIZED;
    const Bignum p = FromHex(pHex);
    const Bignum g = FromHex(gHex);
    if (!p || !g) return RESULT_ERROR_PARAMETER;
    // This only builds the parameter object; whether p is a suitable prime is tested in
    // GenerateKey.
    Pkey params = MakeKey(p.get(), g.get(), nullptr);
    if (!params) return RESULT_ERROR_PARAMETER;
    EVP_PKEY_free(m_key);
    m_key = nullptr;
    EVP_PKEY_free(m_params);
    m_params = params.release();
    return RESULT_SUCCESS;
}

int DH_Wrapper::GenerateKey() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // No separate check of m_initialized is needed: parameters can only be set after Initialize,
    // and Free removes them.
    if (m_params == nullptr) return RESULT_ERROR_PARAMETER;
    PkeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_params, nullptr), &EVP_PKEY_CTX_free);
    // The full check: p a safe prime, g a suitable generator.
    if (!ctx || EVP_PKEY_param_check(ctx.get()) != 1) return RESULT_ERROR_PARAMETER;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_generate(ctx.get(), &key) != 1) return RESULT_ERROR;
    // A failed generation returns before this point and leaves the previous key in place.
    EVP_PKEY_free(m_key);
    m_key = key;
    return RESULT_SUCCESS;
}

// Takes the lock itself, so no method that already holds it may call this. A missing object or
// value gives an empty string. The digits come in whole bytes, so a generator of 2 reads "02".
std::string DH_Wrapper::Hex(const char* name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The public key exists only in the generated key; p and g come from the parameters and can be
    // read before GenerateKey.
    const EVP_PKEY* from = std::string_view(name) == OSSL_PKEY_PARAM_PUB_KEY ? m_key : m_params;
    const Bignum value = Number(from, name);
    if (!value) return std::string();
    char* hex = BN_bn2hex(value.get());
    if (hex == nullptr) return std::string();
    std::string text(hex);
    OPENSSL_free(hex);
    return text;
}

std::string DH_Wrapper::GetG() {
    return Hex(OSSL_PKEY_PARAM_FFC_G);
}

std::string DH_Wrapper::GetP() {
    return Hex(OSSL_PKEY_PARAM_FFC_P);
}

std::string DH_Wrapper::GetPublicKey() {
    return Hex(OSSL_PKEY_PARAM_PUB_KEY);
}

// Expects the caller to hold the lock. Accepts 2 to p - 2, so for p = 23 the numbers 2 to 21. With
// 0, 1 or p - 1 the secret would be 0, 1 or p - 1, almost regardless of the private key.
bool DH_Wrapper::PeerKeyInRange() const {
    const Bignum p = Number(m_params, OSSL_PKEY_PARAM_FFC_P);
    if (!p || m_peer == nullptr) return false;
    Bignum pMinusOne(BN_dup(p.get()), &BN_free);
    if (!pMinusOne || BN_sub_word(pMinusOne.get(), 1) != 1) return false;
    return BN_cmp(m_peer, BN_value_one()) > 0 && BN_cmp(m_peer, pMinusOne.get()) < 0;
}

int DH_Wrapper::SetPeerPublicKey(const char* hex) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized) return RESULT_ERROR_NOT_INITIALIZED;
    Bignum peer = FromHex(hex);
    if (!peer) return RESULT_ERROR_PARAMETER;
    // Text that is not hexadecimal has already returned and left the earlier peer number in place,
    // but a number out of range leaves none. Without parameters the range cannot be tested yet,
    // and SetSecretKeyFor does it.
    BN_clear_free(m_peer);
    m_peer = peer.release();
    if (m_params != nullptr && !PeerKeyInRange()) {
        BN_clear_free(m_peer);
        m_peer = nullptr;
        return RESULT_ERROR_PARAMETER;
    }
    return RESULT_SUCCESS;
}

int DH_Wrapper::SetSecretKeyFor(AESEncrDecr& cipher) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_params == nullptr || m_key == nullptr || m_peer == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    // The parameters may have been replaced, or set for the first time, since the peer's number
    // was stored.
    if (!PeerKeyInRange()) return RESULT_ERROR;
    const Bignum p = Number(m_params, OSSL_PKEY_PARAM_FFC_P);
    const Bignum g = Number(m_params, OSSL_PKEY_PARAM_FFC_G);
    if (!p || !g) return RESULT_ERROR;
    // The peer's bare number becomes a key over this side's p and g, since both keys must share
    // the same parameters for the derivation.
    const Pkey peer = MakeKey(p.get(), g.get(), m_peer);
    PkeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr), &EVP_PKEY_CTX_free);
    std::size_t length = 0;
    // No padding: leading zero bytes of the secret are dropped, as the terminal computes it.
    if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_dh_pad(ctx.get(), 0) != 1 ||
        EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1 || length == 0)
        return RESULT_ERROR;
    WipedBuffer secret(length);
    secret.MarkUsed(length);
    // The first call gave only the upper bound for the buffer; this one sets `length` to the bytes
    // written. With a 128-byte prime and a secret that has one leading zero byte, that is 127, and
    // the cipher must get this length.
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1)
        return RESULT_ERROR;
    return cipher.SetSecretKey(reinterpret_cast<const unsigned char*>(secret.data()), static_cast<int>(length));
}
