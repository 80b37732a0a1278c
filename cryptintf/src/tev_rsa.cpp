/*
 * Encrypts and decrypts single RSA blocks with either side of a key. The RUVApi functions pick a
 * side, a set of log texts and an output capacity, then hand over to RsaEncrypt or RsaDecrypt.
 * Both first have RsaKey copy and check the key record; encryption then pads and runs the raw
 * operation, while decryption runs the raw operation and then strips the padding. The raw
 * operations return 0 or 1, and the byte-level callers turn a 1 into OST_RSA_ERR_CRYPT. Key copies
 * and padded blocks live on the stack under TevCryptWipe guards.
 */
#include "tev_rsa.h"

#include "tev_bignum.h"
#include "tev_cryptenv.h"
#include "tev_montgomery.h"

// RsaText uses the code as the index, so each entry must stay at the position equal to its own
// code.
extern "C" const OST_RSA_ERROR_PAIR_S g_tevc_s_RSAErrTbl[8] = {
    {OST_RSA_OK, "INFO RSA arithmetic process succeeds"},
    {OST_RSA_ERR_PARAM, "Input parameters invalid"},
    {OST_RSA_ERR_KEY_LEN, "Key is invalid"},
    {OST_RSA_ERR_BLOCK_LEN, "Length of Block is not ok"},
    {OST_RSA_ERR_BLOCK_DATA, "Block data does not match"},
    {OST_RSA_ERR_CRYPT, "Fail to crypt"},
    {OST_RSA_ERR_OUT_LEN, "Length of output is not ok"},
    {OST_RSA_ERR_NEED_RANDOM, "Need create random before Generating bytes "},
};

namespace {

using Digit = OST_UINT32;

constexpr OST_UINT32 kMax = RUV_RSA_MAX_DIGITS;
// 128 bytes of prime in 4-byte digits, so 32 digits.
constexpr OST_UINT32 kPrimeDigits = RUV_RSA_MAX_PRIME_LEN / 4;

const char *RsaText(OST_INT32 code) {
    return (code >= 0 && code < 8) ? g_tevc_s_RSAErrTbl[code].pszText : "unknown";
}

/* Key records are read at most this long; their fields fix the layout. */
constexpr OST_UINT32 kPublicKeyLen = sizeof(OST_RSA_PUBLIC_KEY_S);
constexpr OST_UINT32 kPrivateKeyLen = sizeof(OST_RSA_PRIVATE_KEY_S);

// ORs the bytes together without stopping early; a length of 0 counts as all zero.
bool AllZero(const OST_UINT8 *p, OST_UINT32 len) {
    OST_UINT8 acc = 0;
    for (OST_UINT32 i = 0; i < len; ++i) {
        acc |= p[i];
    }
    return acc == 0;
}

/* The modulus length in bytes, 0 for a bit count above 2048 or of 0. */
OST_UINT32 ModulusBytes(OST_UINT32 ulBits) {
    // Rounds up to whole bytes: 1023 bits give 1030 / 8 = 128, 2048 bits give 256, and 2049 bits
    // give 0.
    return (ulBits == 0 || ulBits > 8 * RUV_RSA_MAX_BYTES) ? 0 : (ulBits + 7) / 8;
}

}  // namespace

/* ---- Raw operations ----------------------------------------------------- */

OST_INT32 RUV_RSAPublicCrypt(OST_RSA_CRYPT_PARAM_S *p) {
    // The input limit keeps the number within the key's largest modulus; shorter input is taken as
    // a number with leading zeros. The caller must give pszOut room for the whole modulus length,
    // as no capacity is passed in.
    if (p == nullptr || p->pszKey == nullptr || p->pszIn == nullptr || p->pszOut == nullptr ||
        p->puiOutLen == nullptr || p->uiInLen > RUV_RSA_MAX_BYTES) {
        return 1;
    }
    OST_RSA_PUBLIC_KEY_S stKey;
    TevCryptWipe wipeKey(&stKey, sizeof(stKey));
    TevCryptCopy(&stKey, sizeof(stKey), p->pszKey, sizeof(stKey));
    const OST_UINT32 k = ModulusBytes(stKey.ulBits);
    Digit c[kMax], n[kMax], e[kMax], m[kMax];
    TevCryptWipe wipeC(c, sizeof(c));
    TevCryptWipe wipeM(m, sizeof(m));
    RUV_DigitDecode(c, kMax, p->pszIn, p->uiInLen);
    RUV_DigitDecode(n, kMax, stKey.pszMod, RUV_RSA_MAX_BYTES);
    RUV_DigitDecode(e, kMax, stKey.pszExp, RUV_RSA_MAX_BYTES);
    // RSA maps numbers below n to numbers below n, so a larger input could not be recovered. An
    // all-zero modulus is refused by the same comparison, since no input is below 0.
    if (k == 0 || RUV_IntMemrcmp(c, n, kMax) >= 0) {
        return 1;
    }
    // The cached Montgomery path may decline a modulus by returning false; the general
    // exponentiation then computes the same m.
    if (!tevmont::CachedModExp(m, c, e, RUV_RSA_MOD_DIGITS, n, RUV_RSA_MOD_DIGITS, stKey.pszMod)) {
        RUV_GetDigitalCodeModExp(m, c, e, RUV_RSA_MOD_DIGITS, n, RUV_RSA_MOD_DIGITS);
    }
    *p->puiOutLen = k;
    RUV_DigitEncode(p->pszOut, k, m, RUV_RSA_MOD_DIGITS);
    return 0;
}

// Raises the input to the private exponent by the Chinese remainder theorem: one exponentiation
// modulo each prime, then a recombination. The full private exponent pszExp is not read, so a key
// record without valid prime fields cannot work here.
OST_INT32 RUV_RSAPrivateCrypt(OST_RSA_CRYPT_PARAM_S *p) {
    if (p == nullptr || p->pszKey == nullptr || p->pszIn == nullptr || p->pszOut == nullptr ||
        p->puiOutLen == nullptr || p->uiInLen > RUV_RSA_MAX_BYTES) {
        return 1;
    }
    // The record is read in place, so pszKey must point to a complete private record that is
    // aligned for it; the copy inside RsaKey meets both conditions.
    const auto *key = reinterpret_cast<const OST_RSA_PRIVATE_KEY_S *>(p->pszKey);
    const OST_UINT32 k = ModulusBytes(key->ulBits);
    Digit c[kMax], n[kMax], pr[kMax], q[kMax], dP[kMax], dQ[kMax], qInv[kMax];
    Digit cP[kMax], cQ[kMax], mP[kMax], mQ[kMax], t[kMax], h[kMax], m[2 * kMax];
    // Everything derived from the primes or the message is wiped on each return path. The modulus
    // n is public and is left out.
    TevCryptWipe wipes[] = {{c, sizeof(c)},   {pr, sizeof(pr)}, {q, sizeof(q)},
                            {dP, sizeof(dP)}, {dQ, sizeof(dQ)}, {qInv, sizeof(qInv)},
                            {cP, sizeof(cP)}, {cQ, sizeof(cQ)}, {mP, sizeof(mP)},
                            {mQ, sizeof(mQ)}, {t, sizeof(t)},   {h, sizeof(h)},
                            {m, sizeof(m)}};
    RUV_DigitDecode(c, kMax, p->pszIn, p->uiInLen);
    RUV_DigitDecode(n, kMax, key->pszMod, RUV_RSA_MAX_BYTES);
    RUV_DigitDecode(pr, kMax, key->pszPrime[0], RUV_RSA_MAX_PRIME_LEN);
    RUV_DigitDecode(q, kMax, key->pszPrime[1], RUV_RSA_MAX_PRIME_LEN);
    RUV_DigitDecode(dP, kMax, key->pszPrimeExp[0], RUV_RSA_MAX_PRIME_LEN);
    RUV_DigitDecode(dQ, kMax, key->pszPrimeExp[1], RUV_RSA_MAX_PRIME_LEN);
    RUV_DigitDecode(qInv, kMax, key->pszCoEfficient, RUV_RSA_MAX_PRIME_LEN);
    // A zero prime cannot serve as a modulus in the reductions below, so such a key is refused
    // here along with an input that is not below n.
    if (k == 0 || RUV_IntMemrcmp(c, n, kMax) >= 0 || RUV_GetDigitsLen(pr, kMax) == 0 ||
        RUV_GetDigitsLen(q, kMax) == 0) {
        return 1;
    }
    // One digit more than a prime needs: the sum mP + p below can reach almost 2p, which takes
    // 1025 bits for a 1024-bit prime.
    const OST_UINT32 pd = kPrimeDigits + 1;
    // Reducing the input first lets both exponentiations run on half-size numbers.
    RUV_GetDigitalCodeMod(cP, c, kMax, pr, pd);
    RUV_GetDigitalCodeMod(cQ, c, kMax, q, pd);
    RUV_GetDigitalCodeModExp(mP, cP, dP, pd, pr, pd);
    RUV_GetDigitalCodeModExp(mQ, cQ, dQ, pd, q, pd);
    /* h = (mP - mQ) * qInv mod p, with mQ first reduced mod p so the
     * difference is never negative. */
    RUV_IntMemset(t, 0, kMax);
    RUV_GetDigitalCodeMod(t, mQ, pd, pr, pd);
    // Example with p = 11, q = 3, qInv = 4, mP = 1 and mQ = 2: t is 2, above mP, so h becomes 1 +
    // 11 - 2 = 10. Then h = 10 * 4 mod 11 = 7 and m = 2 + 7 * 3 = 23, which leaves 1 modulo 11 and
    // 2 modulo 3 as required.
    if (RUV_IntMemrcmp(mP, t, pd) >= 0) {
        (void)RUV_GetDigitalCodeSumDiff(h, mP, t, pd, 1);
    } else {
        (void)RUV_GetDigitalCodeSumDiff(h, mP, pr, pd, 0);
        (void)RUV_GetDigitalCodeSumDiff(h, h, t, pd, 1);
    }
    RUV_GetDigitalCodeModProduct(h, h, qInv, pr, pd);
    /* m = mQ + h * q, over the full product width so no carry is lost. */
    RUV_IntMemset(m, 0, 2 * kMax);
    RUV_GetDigitalCodeProduct(m, h, q, pd);
    // The addition works on operands of equal width, so mQ is extended with zero digits to the
    // width of the product.
    Digit mQWide[2 * kMax] = {};
    TevCryptWipe wipeWide(mQWide, sizeof(mQWide));
    RUV_IntMemcpy(mQWide, mQ, pd);
    (void)RUV_GetDigitalCodeSumDiff(m, m, mQWide, 2 * pd, 0);
    *p->puiOutLen = k;
    // With h at most p - 1 and mQ at most q - 1, m is at most p * q - 1, so it fits the k bytes of
    // the modulus.
    RUV_DigitEncode(p->pszOut, k, m, kMax);
    return 0;
}

/* ---- Byte-level operations ---------------------------------------------- */

namespace {

// The log texts of one operation, which let RsaEncrypt and RsaDecrypt serve both key sides. The
// conversions in each string must match the arguments those two functions pass.
struct RsaNames {
    const char *fmt;    /* "[ERROR] <name>: %s\n" */
    // Takes two ints: the modulus length when encrypting or the input length when decrypting, then
    // the key's bit count.
    const char *lenFmt; /* length refusal */
    const char *ok;     /* success line */
    const char *fitFmt; /* output does not fit: (needed, capacity) when encrypting,
                           (capacity) when decrypting */
};

constexpr RsaNames kPubEnc = {"[ERROR] RUVApi_PublicEncrypt: %s\n",
                              "[ERROR] RUVApi_PublicEncrypt:blockLen=%d, pstPubKey->bits=%d\n",
                              "[INFO ] RUVApi_PublicEncrypt: Public Encrypt OK \n",
                              "[ERROR] RUVApi_PublicEncrypt: output of %u bytes does not fit "
                              "the output buffer of %u.\n"};
constexpr RsaNames kPubDec = {"[ERROR] RUVApi_PublicDecrypt: %s\n",
                              "[ERROR] RUVApi_PublicDecrypt:ulModLen=%d, pstPubKey->ulBits=%d\n",
                              "[INFO ] RUVApi_PublicDecrypt: Public Decrypt OK \n",
                              "[ERROR] RUVApi_PublicDecrypt: data does not fit the output buffer "
                              "of %u bytes.\n"};
constexpr RsaNames kPrivEnc = {"[ERROR] RUVApi_PrivateEncrypt: %s\n",
                               "[ERROR] RUV_RSAPrivateEncrypt:blockLen=%d, privateKey->bits=%d\n",
                               "[INFO ] RUVApi_PrivateEncrypt: Private Encrypt OK \n",
                               "[ERROR] RUVApi_PrivateEncrypt: output of %u bytes does not fit "
                               "the output buffer of %u.\n"};
constexpr RsaNames kPrivDec = {"[ERROR] RUV_RSAPrivateDecrypt: %s\n",
                               "[ERROR] RUV_RSAPrivateDecrypt:modulusLen=%d, privateKey->bits=%d\n",
                               "[INFO ] RUVApi_PrivateDecrypt: Private Decrypt OK \n",
                               "[ERROR] RUV_RSAPrivateDecrypt: data does not fit the output buffer "
                               "of %u bytes.\n"};

// The code selects the logged text and result is what the caller gets back; the two may differ.
OST_INT32 Fail(OST_UINT32 ulInfoId, const RsaNames &names, OST_INT32 code, OST_INT32 result) {
    TEV_CRYPT_LOG(ulInfoId, OST_PRINT_DEBUG, names.fmt, RsaText(code));
    return result;
}

enum class Side { Public, Private };

/* The key as both directions check it before any arithmetic, copied into
 * a cleared record that is wiped when it goes out of scope. */
class RsaKey {
  public:
    // Clearing first matters for key records shorter than the structure: the fields they do not
    // reach stay zero instead of holding stack contents.
    RsaKey() : m_wipe(&m_record, sizeof(m_record)) { TevCryptZero(&m_record, sizeof(m_record)); }

    /* OST_RSA_OK, or the code to return (the line is logged). */
    OST_INT32 Load(bool pub, const RsaNames &names, OST_UINT32 ulInfoId, const OST_UINT8 *pucOut,
                   const OST_UINT32 *pulOutLen, const OST_UINT8 *pucIn, OST_UINT32 ulInLen,
                   const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen) {
        if (!TevCryptReady()) {
            return OST_RSA_ERR_PARAM;
        }
        // This upper bound keeps the copy below within m_record. A shorter record is let through,
        // with its absent tail read as zeros.
        if (ulKeyLen > (pub ? kPublicKeyLen : kPrivateKeyLen)) {
            return Fail(ulInfoId, names, OST_RSA_ERR_KEY_LEN, OST_RSA_ERR_KEY_LEN);
        }
        if (pucOut == nullptr || pulOutLen == nullptr || pucIn == nullptr || ulInLen == 0 ||
            pucKey == nullptr || ulKeyLen == 0) {
            return Fail(ulInfoId, names, OST_RSA_ERR_PARAM, OST_RSA_ERR_KEY_LEN);
        }
        TevCryptCopy(&m_record, sizeof(m_record), pucKey, ulKeyLen);
        /* A bit count above 2048, or a zero exponent (say from a truncated
         * key text), cannot make a valid block: refuse before any arithmetic. */
        const auto *pubKey = reinterpret_cast<const OST_RSA_PUBLIC_KEY_S *>(&m_record);
        // Reading ulBits through the private layout works for both kinds because the bit count
        // comes first in either record. A count of 0 passes here, but ModulusLen then yields 0 and
        // the length checks of both callers refuse it.
        if (m_record.ulBits > 8 * RUV_RSA_MAX_BYTES ||
            (pub && AllZero(pubKey->pszExp, RUV_RSA_MAX_BYTES))) {
            return Fail(ulInfoId, names, OST_RSA_ERR_KEY_LEN, OST_RSA_ERR_KEY_LEN);
        }
        return OST_RSA_OK;
    }
    const OST_UINT8 *Bytes() const { return reinterpret_cast<const OST_UINT8 *>(&m_record); }
    OST_UINT32 Bits() const { return m_record.ulBits; }
    OST_UINT32 ModulusLen() const { return ModulusBytes(m_record.ulBits); }

  private:
    OST_RSA_PRIVATE_KEY_S m_record; /* large enough for either record */
    // Declared after m_record so that it is destroyed first, while the record it wipes still
    // exists.
    TevCryptWipe m_wipe;
};

/* Encryption: pad to k bytes, then one raw operation into the output. */
OST_INT32 RsaEncrypt(Side side, const RsaNames &names, OST_UINT32 ulInfoId, OST_UINT8 *pucOut,
                     OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen, const OST_UINT8 *pucIn,
                     OST_UINT32 ulInLen, const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen) {
    const bool pub = side == Side::Public;
    RsaKey key;
    const OST_INT32 loaded =
        key.Load(pub, names, ulInfoId, pucOut, pulOutLen, pucIn, ulInLen, pucKey, ulKeyLen);
    if (loaded != OST_RSA_OK) {
        return loaded;
    }
    const OST_UINT32 k = key.ModulusLen();
    // The 11 bytes are the leading zero, the type, at least 8 padding bytes and the separator, so
    // a 2048-bit key takes at most 245 bytes of data. The 64-bit sum keeps a length near the
    // 32-bit maximum from wrapping round and passing.
    if (static_cast<OST_UINT64>(ulInLen) + 11 > k) {
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_DEBUG, names.lenFmt, static_cast<int>(k),
                      static_cast<int>(key.Bits()));
        return OST_RSA_ERR_KEY_LEN;
    }
    // Tested before any padding or arithmetic, so a refusal leaves the output and its length
    // untouched.
    if (k > ulOutCap) {
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_DEBUG, names.fitFmt, k, ulOutCap);
        return OST_RSA_ERR_PARAM;
    }
    OST_UINT8 block[RUV_RSA_MAX_BYTES];
    TevCryptWipe wipeBlock(block, sizeof(block));
    if (pub) {
        const OST_INT32 rc = RUV_RSAPublicAddPadding(block, k, pucIn, ulInLen);
        if (rc != OST_RSA_OK) {
            return Fail(ulInfoId, names, rc, rc);
        }
    } else {
        // This form has no return value and does nothing on bad lengths; the length check above
        // has already ruled that out.
        RUV_RSAPrivateAddPadding(block, k, pucIn, ulInLen);
    }
    // The raw result goes to a local buffer first, so pucOut is written only after the operation
    // has succeeded.
    OST_UINT8 result[RUV_RSA_MAX_BYTES];
    OST_UINT32 ulLen = 0;
    OST_RSA_CRYPT_PARAM_S stParam = {key.Bytes(), block, k, result, &ulLen};
    // The block's leading zero byte keeps its value below any modulus whose top byte, at length k,
    // is not zero.
    const OST_INT32 raw = pub ? RUV_RSAPublicCrypt(&stParam) : RUV_RSAPrivateCrypt(&stParam);
    if (raw != 0) {
        return Fail(ulInfoId, names, raw, OST_RSA_ERR_CRYPT);
    }
    TevCryptCopy(pucOut, ulOutCap, result, ulLen);
    *pulOutLen = ulLen;
    TEV_CRYPT_LOG(ulInfoId, OST_PRINT_FUNC_TRACE, "%s", names.ok);
    return OST_RSA_OK;
}

/* Decryption: one raw operation into a private block, then the padding. */
OST_INT32 RsaDecrypt(Side side, const RsaNames &names, OST_UINT32 ulInfoId, OST_UINT8 *pucOut,
                     OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen, const OST_UINT8 *pucIn,
                     OST_UINT32 ulInLen, const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen) {
    const bool pub = side == Side::Public;
    RsaKey key;
    const OST_INT32 loaded =
        key.Load(pub, names, ulInfoId, pucOut, pulOutLen, pucIn, ulInLen, pucKey, ulKeyLen);
    if (loaded != OST_RSA_OK) {
        return loaded;
    }
    const OST_UINT32 k = key.ModulusLen();
    // Input shorter than k is accepted, because the raw operation treats it as a number with
    // leading zeros dropped.
    if (ulInLen > k) {
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_DEBUG, names.lenFmt, static_cast<int>(ulInLen),
                      static_cast<int>(key.Bits()));
        return OST_RSA_ERR_KEY_LEN;
    }
    // Holds the padded plain data before the checks on it, so it never goes to the caller's buffer
    // directly. Its 256 bytes cover the largest k.
    OST_UINT8 block[RUV_RSA_MAX_BYTES];
    TevCryptWipe wipeBlock(block, sizeof(block));
    OST_UINT32 ulBlockLen = 0;
    OST_RSA_CRYPT_PARAM_S stParam = {key.Bytes(), pucIn, ulInLen, block, &ulBlockLen};
    const OST_INT32 raw = pub ? RUV_RSAPublicCrypt(&stParam) : RUV_RSAPrivateCrypt(&stParam);
    if (raw != 0) {
        return Fail(ulInfoId, names, OST_RSA_ERR_CRYPT, OST_RSA_ERR_CRYPT);
    }
    // Each side strips what the other side added: the public operation expects a type 1 block, the
    // private one type 2.
    const OST_INT32 rc = pub ? RUV_RSAPublicDelPadding(pucOut, ulOutCap, pulOutLen, block, k)
                             : RUV_RSAPrivateDelPadding(pucOut, ulOutCap, pulOutLen, block, k);
    // Load has already refused null pointers, so at this point the code can only mean that the
    // data exceeds ulOutCap. It gets its own branch because fitFmt takes the capacity as an
    // argument.
    if (rc == OST_RSA_ERR_PARAM) {
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_DEBUG, names.fitFmt, ulOutCap);
        return rc;
    }
    if (rc != OST_RSA_OK) {
        return Fail(ulInfoId, names, rc, rc);
    }
    TEV_CRYPT_LOG(ulInfoId, OST_PRINT_FUNC_TRACE, "%s", names.ok);
    return OST_RSA_OK;
}

// No 32-bit length exceeds this value, so the capacity checks always pass for the plain forms and
// the caller alone answers for the room in pucOut.
constexpr OST_UINT32 kUnbounded = 0xFFFFFFFFu;

}  // namespace

OST_INT32 RUVApi_PublicEncrypt(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 *pulOutLen,
                               const OST_UINT8 *pucIn, OST_UINT32 ulInLen, const OST_UINT8 *pucKey,
                               OST_UINT32 ulKeyLen) {
    return RsaEncrypt(Side::Public, kPubEnc, ulInfoId, pucOut, kUnbounded, pulOutLen, pucIn,
                      ulInLen, pucKey, ulKeyLen);
}

// Same operation as the plain form, but a modulus length above ulOutCap is refused before anything
// is written.
OST_INT32 RUVApi_PublicEncryptCap(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 ulOutCap,
                                  OST_UINT32 *pulOutLen, const OST_UINT8 *pucIn, OST_UINT32 ulInLen,
                                  const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen) {
    return RsaEncrypt(Side::Public, kPubEnc, ulInfoId, pucOut, ulOutCap, pulOutLen, pucIn, ulInLen,
                      pucKey, ulKeyLen);
}

// Recovers data that RUVApi_PrivateEncrypt produced under the matching private key.
OST_INT32 RUVApi_PublicDecrypt(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 *pulOutLen,
                               const OST_UINT8 *pucIn, OST_UINT32 ulInLen, const OST_UINT8 *pucKey,
                               OST_UINT32 ulKeyLen) {
    return RsaDecrypt(Side::Public, kPubDec, ulInfoId, pucOut, kUnbounded, pulOutLen, pucIn,
                      ulInLen, pucKey, ulKeyLen);
}

// Here ulOutCap is compared with the length of the recovered data, not with the modulus length, so
// a buffer smaller than k can be enough.
OST_INT32 RUVApi_PublicDecryptCap(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 ulOutCap,
                                  OST_UINT32 *pulOutLen, const OST_UINT8 *pucIn, OST_UINT32 ulInLen,
                                  const OST_UINT8 *pucKey, OST_UINT32 ulKeyLen) {
    return RsaDecrypt(Side::Public, kPubDec, ulInfoId, pucOut, ulOutCap, pulOutLen, pucIn, ulInLen,
                      pucKey, ulKeyLen);
}

// The type 1 padding is fixed, so the same data and key always give the same output.
OST_INT32 RUVApi_PrivateEncrypt(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 *pulOutLen,
                                const OST_UINT8 *pucIn, OST_UINT32 ulInLen, const OST_UINT8 *pucKey,
                                OST_UINT32 ulKeyLen) {
    return RsaEncrypt(Side::Private, kPrivEnc, ulInfoId, pucOut, kUnbounded, pulOutLen, pucIn,
                      ulInLen, pucKey, ulKeyLen);
}

// Recovers data that RUVApi_PublicEncrypt produced, using the prime fields of the private record.
OST_INT32 RUVApi_PrivateDecrypt(OST_UINT32 ulInfoId, OST_UINT8 *pucOut, OST_UINT32 *pulOutLen,
                                const OST_UINT8 *pucIn, OST_UINT32 ulInLen, const OST_UINT8 *pucKey,
                                OST_UINT32 ulKeyLen) {
    return RsaDecrypt(Side::Private, kPrivDec, ulInfoId, pucOut, kUnbounded, pulOutLen, pucIn,
                      ulInLen, pucKey, ulKeyLen);
}
