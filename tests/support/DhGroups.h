// A well-known 1024-bit Diffie-Hellman group (a safe prime with generator 2), so that tests and
// benchmarks skip the slow search for new parameters.
#pragma once

namespace zem_test_support {

inline constexpr const char* kDhPrime1024 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
inline constexpr const char* kDhGenerator = "2";

}  // namespace zem_test_support
