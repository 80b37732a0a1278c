/* OpenSSL-generated RSA keys in this library's record layouts. */
#ifndef SDB_RSA_KEYS_H
#define SDB_RSA_KEYS_H

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>

#include "crypto_fixture.h"
#include "tev_rsa.h"

struct RsaDeleter {
    void operator()(RSA *r) const { RSA_free(r); }
};
using RsaPtr = std::unique_ptr<RSA, RsaDeleter>;

/* The caller owns the returned key. The exponent can be freed here because the key keeps its own
   copy. */
inline RsaPtr GenerateRsa(int bits, unsigned long e = RSA_F4) {
    RsaPtr rsa(RSA_new());
    BIGNUM *exp = BN_new();
    BN_set_word(exp, e);
    EXPECT_EQ(RSA_generate_key_ex(rsa.get(), bits, exp, nullptr), 1);
    BN_free(exp);
    return rsa;
}

/* Numbers are stored big-endian and right-aligned in 256 bytes: a 1024-bit modulus has 128 zero
   bytes in front. The BIGNUM pointers still belong to the RSA object and must not be freed. */
inline OST_RSA_PUBLIC_KEY_S PublicRecord(const RSA *rsa) {
    OST_RSA_PUBLIC_KEY_S key;
    std::memset(&key, 0, sizeof(key));
    const BIGNUM *n = nullptr, *e = nullptr;
    RSA_get0_key(rsa, &n, &e, nullptr);
    key.ulBits = static_cast<OST_UINT32>(BN_num_bits(n));
    BN_bn2binpad(n, key.pszMod, 256);
    BN_bn2binpad(e, key.pszExp, 256);
    return key;
}

/* Holds the CRT values beside the exponent. Primes, prime exponents and coefficient take 128 bytes
   each, half the modulus. The order p, q must match in both arrays, since the coefficient is the
   inverse of q modulo p. */
inline OST_RSA_PRIVATE_KEY_S PrivateRecord(const RSA *rsa) {
    OST_RSA_PRIVATE_KEY_S key;
    std::memset(&key, 0, sizeof(key));
    const BIGNUM *n, *e, *d, *p, *q, *dmp1, *dmq1, *iqmp;
    RSA_get0_key(rsa, &n, &e, &d);
    RSA_get0_factors(rsa, &p, &q);
    RSA_get0_crt_params(rsa, &dmp1, &dmq1, &iqmp);
    key.ulBits = static_cast<OST_UINT32>(BN_num_bits(n));
    BN_bn2binpad(n, key.pszMod, 256);
    BN_bn2binpad(e, key.pszPubExp, 256);
    BN_bn2binpad(d, key.pszExp, 256);
    BN_bn2binpad(p, key.pszPrime[0], 128);
    BN_bn2binpad(q, key.pszPrime[1], 128);
    BN_bn2binpad(dmp1, key.pszPrimeExp[0], 128);
    BN_bn2binpad(dmq1, key.pszPrimeExp[1], 128);
    BN_bn2binpad(iqmp, key.pszCoEfficient, 128);
    return key;
}

/* Gives a byte view of the record itself, not a copy, so the record must outlive its use. */
inline const OST_UINT8 *Raw(const void *record) {
    return static_cast<const OST_UINT8 *>(record);
}

#endif
