/*
 * Checks arguments, fetches keys and frames data around the RSA, AES, CRC and hash routines, using
 * services the host supplies. VELAPIBaseEnvInit has to succeed first; until then the cryptographic
 * operations return 1. A default public key comes from the host as Base64 text, is decoded into a
 * static block, copied to the caller's buffer and wiped from the block. The four RSA entry points
 * share one worker, while the AES ones take their key from the parameter record. The environment
 * and key blocks are global and no lock guards them here, so initialisation and key loads must not
 * overlap with other use.
 */
#include "tev_cryptintf.h"

#include "tev_aes.h"
#include "tev_base64.h"
#include "tev_crc32.h"
#include "tev_cryptenv.h"
#include "tev_digcalc.h"
#include "tev_montgomery.h"
#include "tev_rsa.h"

extern "C" {
OST_CRYPT_INIT_S g_stVELAPIEnv = {};
OST_UINT32 g_uiVELAPIEnvInit = 0;

// Decoded key blocks, each paired with its length. The getters below fill a block through
// RUV_GetBase64DecodeKey and empty it again in HandOut; a length of 0 marks it empty.
OST_UINT8 RUVLsvMarkBlockAIn[RUV_KEY_BLOCK_SIZE] = {};
OST_ULONG RUVLsvMarkBlockAInLen = 0;
OST_UINT8 RUVRSAPublicBlock1In[RUV_KEY_BLOCK_SIZE] = {};
OST_ULONG RUVRSAPublicBlock1InLen = 0;
OST_UINT8 RUVRSAPublicBlock2In[RUV_KEY_BLOCK_SIZE] = {};
OST_ULONG RUVRSAPublicBlock2InLen = 0;
}

/* ---- Environment -------------------------------------------------------- */

OST_INT32 VELAPIBaseEnvInit(OST_CRYPT_INIT_S *pstInit) {
    // A record lacking any one service is refused as a whole, and an environment installed earlier
    // stays in force.
    if (pstInit == nullptr || pstInit->TevCrypt_Malloc == nullptr ||
        pstInit->TevCrypt_Free == nullptr || pstInit->TevCrypt_Memset == nullptr ||
        pstInit->TevCrypt_Memcpy == nullptr || pstInit->TevCrypt_Memcmp == nullptr ||
        pstInit->TevCrypt_DebugOut == nullptr || pstInit->TevCrypt_GetKey == nullptr ||
        pstInit->TevCrypt_GetRandNumber == nullptr) {
        return 1;
    }
    g_stVELAPIEnv.TevCrypt_Malloc = pstInit->TevCrypt_Malloc;
    g_stVELAPIEnv.TevCrypt_Free = pstInit->TevCrypt_Free;
    g_stVELAPIEnv.TevCrypt_Memset = pstInit->TevCrypt_Memset;
    g_stVELAPIEnv.TevCrypt_Memcpy = pstInit->TevCrypt_Memcpy;
    g_stVELAPIEnv.TevCrypt_Memcmp = pstInit->TevCrypt_Memcmp;
    g_stVELAPIEnv.TevCrypt_DebugOut = pstInit->TevCrypt_DebugOut;
    g_stVELAPIEnv.TevCrypt_GetKey = pstInit->TevCrypt_GetKey;
    g_stVELAPIEnv.TevCrypt_GetRandNumber = pstInit->TevCrypt_GetRandNumber;
    // Raised after the last pointer is in place, because from here on TevCryptReady lets the
    // logging and wiping helpers call through the record.
    g_uiVELAPIEnvInit = 1;
    VELAPIClearCache(); /* a new host starts from nothing derived under the old */
    return 0;
}

void VELAPIClearCache(void) {
    RUV_RsaClearCache();
}

/* ---- Byte order --------------------------------------------------------- */

OST_UINT32 RUV_IsLittleEndianForLocalByteOrder(void) {
    // The low byte of 1 comes first in memory on a little-endian machine, and the result is then
    // 0; a big-endian machine gives 1. That is the reverse of what the name suggests, and
    // HandOut's non-zero test depends on it.
    const OST_UINT32 probe = 1;
    return *reinterpret_cast<const OST_UINT8 *>(&probe) == 1 ? 0 : 1;
}

// Reverses the four bytes: 0x12345678 splits into 0x12, 0x3400, 0x560000 and 0x78000000, which
// combine to 0x78563412. Applying it twice restores the value.
OST_UINT32 RUV_FlipBytesForUINT32(OST_UINT32 ulValue) {
    return (ulValue >> 24) | ((ulValue >> 8) & 0xFF00u) | ((ulValue << 8) & 0xFF0000u) |
           (ulValue << 24);
}

/* ---- Key blocks --------------------------------------------------------- */

namespace {

struct KeyBlock {
    OST_UINT8 *data;
    OST_ULONG *len;
};

KeyBlock BlockOf(OST_UINT32 block) {
    switch (block) {
        case OST_KEYTYPE_RSA2048_BLOCK_0:
            return {RUVLsvMarkBlockAIn, &RUVLsvMarkBlockAInLen};
        case OST_KEYTYPE_RSA2048_BLOCK_1:
            return {RUVRSAPublicBlock1In, &RUVRSAPublicBlock1InLen};
        case OST_KEYTYPE_RSA2048_BLOCK_2:
            return {RUVRSAPublicBlock2In, &RUVRSAPublicBlock2InLen};
        default:
            return {nullptr, nullptr};
    }
}

}  // namespace

void RUV_ClearKey(OST_BLOCKTYPE enBlock) {
    TEV_CRYPT_LOG(0, OST_PRINT_FUNC_TRACE, "[TRACE] RUV_ClearKey %u.\n",
                  static_cast<OST_UINT32>(enBlock));
    const KeyBlock block = BlockOf(enBlock);
    // TevCryptZero does nothing without an environment, so the length is reset under the same
    // condition; otherwise it could read 0 while the key bytes remain.
    if (block.data != nullptr && TevCryptReady()) {
        TevCryptZero(block.data, RUV_KEY_BLOCK_SIZE);
        *block.len = 0;
    }
}

// Fetches the Base64 text of one key from the host and decodes it into the matching static block.
// On success the block and its length are set; after a failed decode the block is cleared, while a
// failure before that leaves it as it was.
OST_UINT32 RUV_GetBase64DecodeKey(OST_BLOCKTYPE enBlock) {
    if (!TevCryptReady()) {
        return 1;
    }
    const OST_UINT32 ulBlock = static_cast<OST_UINT32>(enBlock);
    /* One byte more than the host may fill, so the text is always terminated. */
    TevCryptBuffer text(RUV_KEY_BLOCK_SIZE + 1);
    if (!text) {
        TEV_CRYPT_LOG(0, OST_PRINT_FUNC_TRACE,
                      "[TRACE] Malloc failed(%u) while RUV_GetBase64DecodeKey.\n", ulBlock);
        return 1;
    }
    const OST_UINT32 ulTextLen = g_stVELAPIEnv.TevCrypt_GetKey(
        ulBlock, reinterpret_cast<OST_INT8 *>(text.get()), RUV_KEY_BLOCK_SIZE);
    // A length above the capacity offered is refused too. That keeps the terminator below inside
    // the buffer, since the largest index accepted is RUV_KEY_BLOCK_SIZE, its last byte.
    if (ulTextLen == 0 || ulTextLen > RUV_KEY_BLOCK_SIZE) {
        /* The loader logs all its lines at level 8, this one included. */
        TEV_CRYPT_LOG(0, OST_PRINT_FUNC_TRACE,
                      "[ERROR] RUVApi_GetDefaultPublicKey: get key failed! %u\n", ulTextLen);
        return 1;
    }
    text.get()[ulTextLen] = '\0'; /* read no further than the returned length */
    const KeyBlock block = BlockOf(ulBlock);
    OST_INT32 decoded = -1;
    if (block.data != nullptr) {
        decoded = Tev_Base64Decode(reinterpret_cast<const OST_INT8 *>(text.get()), block.data,
                                   RUV_KEY_BLOCK_SIZE);
    }
    // Zero decoded bytes count as a failure just as -1 does, and so does an unknown block, for
    // which decoded kept its starting value.
    if (decoded == 0 || decoded == -1) {
        TEV_CRYPT_LOG(0, OST_PRINT_FUNC_TRACE,
                      "[TRACE] Base64 decode failed(%u) while register block.\n", ulBlock);
        RUV_ClearKey(enBlock);
        return 1;
    }
    *block.len = static_cast<OST_ULONG>(decoded);
    return 0;
}

namespace {

// Log texts that differ between the two key getters. entering and invalid are bare, as the trace
// and error helpers add prefix and newline; the other three are whole lines, and bits is used as a
// format string that must keep exactly one 32-bit integer conversion.
struct KeyNames {
    const char *entering;
    const char *invalid;
    const char *bigEndian;
    const char *littleEndian;
    const char *bits;
};

constexpr KeyNames kDefaultKey = {
    "RUVApi_GetDefaultPublicKey: Entering 0.",
    "RUVApi_GetDefaultPublicKey: Invalid args.",
    "[INFO ] RUVApi_GetDefaultPublicKey: Big-endian-order!\n",
    "[INFO ] RUVApi_GetDefaultPublicKey: Little-endian-order!\n",
    "[INFO ] RUVApi_GetDefaultPublicKey:pPubKey->ulBits=%u\n",
};

constexpr KeyNames kDefaultKeyEx = {
    "RUVApi_GetDefaultPublicKeyEx: Entering 0.",
    "RUVApi_GetDefaultPublicKeyEx: Invalid args.",
    "[INFO ] RUVApi_GetDefaultPublicKeyEx: Big-endian-order!\n",
    "[INFO ] RUVApi_GetDefaultPublicKeyEx: Little-endian-order!\n",
    "[INFO ] RUVApi_GetDefaultPublicKeyEx: pPubKey->ulBits=%d\n",
};

/* Copies a loaded block into the caller's buffer, fixes the bit count's
 * byte order (key blocks hold it little-endian) and clears the block. */
void HandOut(OST_UINT32 ulInfoId, const KeyNames &names, OST_BLOCKTYPE enBlock, OST_UINT8 *pucKey,
             OST_UINT32 *pulKeyLen) {
    // Expects a block that RUV_GetBase64DecodeKey has just loaded and so does not test data for
    // null. pucKey must hold RUV_KEY_BLOCK_SIZE bytes, because that much is cleared whatever the
    // key's length; the bytes after a short key are thus zero.
    const KeyBlock block = BlockOf(enBlock);
    TevCryptZero(pucKey, RUV_KEY_BLOCK_SIZE);
    const OST_UINT32 ulLen = static_cast<OST_UINT32>(*block.len);
    TevCryptCopy(pucKey, RUV_KEY_BLOCK_SIZE, block.data, ulLen);
    *pulKeyLen = ulLen;
    // Built from single bytes, so the value is the same on any machine: 00 08 00 00 gives 0x800,
    // that is 2048. It serves the log line alone.
    OST_UINT32 ulBits =
        static_cast<OST_UINT32>(pucKey[0]) | (static_cast<OST_UINT32>(pucKey[1]) << 8) |
        (static_cast<OST_UINT32>(pucKey[2]) << 16) | (static_cast<OST_UINT32>(pucKey[3]) << 24);
    OST_UINT32 ulWord;
    TevCryptCopy(&ulWord, sizeof(ulWord), pucKey, sizeof(ulWord));
    // Non-zero means big-endian. There the bytes 00 08 00 00 load as 0x00080000, flip to
    // 0x00000800 and are stored as 00 00 08 00, which a native 32-bit read then sees as 2048.
    if (RUV_IsLittleEndianForLocalByteOrder() != 0) {
        ulWord = RUV_FlipBytesForUINT32(ulWord);
        TevCryptCopy(pucKey, RUV_KEY_BLOCK_SIZE, &ulWord, sizeof(ulWord));
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_FUNC_TRACE, "%s", names.bigEndian);
    } else {
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_FUNC_TRACE, "%s", names.littleEndian);
    }
    TEV_CRYPT_LOG(ulInfoId, OST_PRINT_FUNC_TRACE, names.bits, ulBits);
    RUV_ClearKey(enBlock);
}

}  // namespace

// Hands out the key of block 0. The caller's buffer and length are written after the load has
// succeeded, so a failure leaves both untouched; PublicKeyOp depends on the length keeping its 0.
OST_UINT32 RUVApi_GetDefaultPublicKey(OST_UINT32 ulInfoId, OST_UINT8 *pucKey,
                                      OST_UINT32 *pulKeyLen) {
    if (!TevCryptReady()) {
        return 1;
    }
    TevCryptTrace(ulInfoId, kDefaultKey.entering);
    if (pucKey == nullptr || pulKeyLen == nullptr) {
        return TevCryptError<OST_UINT32>(ulInfoId, kDefaultKey.invalid, 1);
    }
    if (RUV_GetBase64DecodeKey(OST_KEYTYPE_RSA2048_BLOCK_0) != 0) {
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_FUNC_TRACE,
                      "[INFO ] RUVApi_GetDefaultPublicKey failed!\n");
        return 1;
    }
    HandOut(ulInfoId, kDefaultKey, OST_KEYTYPE_RSA2048_BLOCK_0, pucKey, pulKeyLen);
    return 0;
}

OST_UINT32 RUVApi_GetDefaultPublicKeyEx(OST_UINT32 ulInfoId, OST_CERTIF_KEYTYPE_EX enKeyType,
                                        OST_UINT8 *pucKey, OST_UINT32 *pulKeyLen) {
    if (!TevCryptReady()) {
        return 1;
    }
    TevCryptTrace(ulInfoId, kDefaultKeyEx.entering);
    if (pucKey == nullptr || pulKeyLen == nullptr) {
        return TevCryptError<OST_UINT32>(ulInfoId, kDefaultKeyEx.invalid, 1);
    }
    // Unlike the getter for block 0, this clears the caller's buffer before the key type is
    // checked, so it is blank after a wrong type or a failed load. The length is left alone in
    // those cases.
    TevCryptZero(pucKey, RUV_KEY_BLOCK_SIZE);
    OST_BLOCKTYPE enBlock;
    if (enKeyType == OST_KEYTYPE_CERTIF_RSA2048_KEY1) {
        enBlock = OST_KEYTYPE_RSA2048_BLOCK_1;
    } else if (enKeyType == OST_KEYTYPE_CERTIF_RSA2048_KEY2) {
        enBlock = OST_KEYTYPE_RSA2048_BLOCK_2;
    } else {
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_DEBUG,
                      "[ERROR] RUVApi_GetDefaultPublicKeyEx: the block type is invalid.\n");
        return 1;
    }
    if (RUV_GetBase64DecodeKey(enBlock) != 0) {
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_FUNC_TRACE,
                      "[INFO ] RUVApi_GetDefaultPublicKeyEx failed %u!\n",
                      static_cast<OST_UINT32>(enKeyType));
        return 1;
    }
    HandOut(ulInfoId, kDefaultKeyEx, enBlock, pucKey, pulKeyLen);
    return 0;
}

/* ---- RSA operations ----------------------------------------------------- */

namespace {

struct PkNames {
    const char *entering;
    const char *exiting;
    const char *invalid;
    const char *mallocFailed;
};

constexpr PkNames kPubEncrypt = {
    "VELAPIPublicEncrypt: Entering 0.", "VELAPIPublicEncrypt: Exiting 0.",
    "VELAPIPublicEncrypt: Invalid args.", "VELAPIPublicEncrypt: Malloc failed!."};
constexpr PkNames kPubDecrypt = {
    "VELAPIPublicDecrypt: Entering 0.", "VELAPIPublicDecrypt: Exiting 0.",
    "VELAPIPublicDecrypt: Invalid args.", "VELAPIPublicDecrypt: Malloc failed!."};
constexpr PkNames kPubEncryptEx = {
    "VELAPIPublicEncryptEx: Entering 0.", "VELAPIPublicEncryptEx: Exiting 0.",
    "VELAPIPublicEncryptEx: Invalid args.", "VELAPIPublicEncryptEx: Malloc failed!."};
constexpr PkNames kPubDecryptEx = {
    "VELAPIPublicDecryptEX: Entering 0.", "VELAPIPublicDecryptEX: Exiting 0.",
    "VELAPIPublicDecryptEX: Invalid args.", "VELAPIPublicDecryptEX: Malloc failed!."};

enum class KeySource { Block0, Caller, Block1, Block2 };

// Does the work of the four RSA entry points: checks the arguments, gathers the key into a
// temporary buffer, then calls the RSA layer and returns its code. Direction, log texts, type
// check and key source arrive as parameters, so the entry points merely choose them.
OST_INT32 PublicKeyOp(bool encrypt, const PkNames &names, OST_UINT32 ulInfoId,
                      OST_CRYPT_PARAM_S *pstParam, bool validType, KeySource source) {
    if (!TevCryptReady()) {
        return 1;
    }
    TevCryptTrace(ulInfoId, names.entering);
    // The entry points test the type but leave the refusal to this point, so that it is logged
    // after the entering line.
    if (!validType || pstParam == nullptr) {
        return TevCryptError(ulInfoId, names.invalid, 1);
    }
    TevCryptBuffer key(RUV_KEY_BLOCK_SIZE);
    if (!key) {
        return TevCryptError(ulInfoId, names.mallocFailed, 1);
    }
    OST_UINT32 ulKeyLen = 0;
    switch (source) {
        case KeySource::Block0:
            /* A failure leaves the length 0, which the RSA layer refuses. */
            (void)RUVApi_GetDefaultPublicKey(ulInfoId, key.get(), &ulKeyLen);
            break;
        case KeySource::Caller:
            // A missing key or a length outside 1 to RUV_KEY_BLOCK_SIZE - 1 is not reported here;
            // ulKeyLen stays 0 and the RSA layer refuses the call.
            if (pstParam->pcKey != nullptr && pstParam->ulKeyLen >= 1 &&
                pstParam->ulKeyLen < RUV_KEY_BLOCK_SIZE) {
                TevCryptCopy(key.get(), key.size(), pstParam->pcKey, pstParam->ulKeyLen);
                ulKeyLen = pstParam->ulKeyLen;
            }
            break;
        case KeySource::Block1:
            (void)RUVApi_GetDefaultPublicKeyEx(ulInfoId, OST_KEYTYPE_CERTIF_RSA2048_KEY1, key.get(),
                                               &ulKeyLen);
            break;
        case KeySource::Block2:
            (void)RUVApi_GetDefaultPublicKeyEx(ulInfoId, OST_KEYTYPE_CERTIF_RSA2048_KEY2, key.get(),
                                               &ulKeyLen);
            break;
    }
    /* *pulOutLen carries the capacity of the output in. */
    const OST_UINT32 ulCap = pstParam->pulOutLen != nullptr ? *pstParam->pulOutLen : 0;
    // ulCap was read beforehand because pulOutLen is also where the result length goes. A null
    // pulOutLen gave a capacity of 0 and is passed on, as are pszOut and pcIn, just as they came.
    const OST_INT32 rc =
        encrypt ? RUVApi_PublicEncryptCap(ulInfoId, pstParam->pszOut, ulCap, pstParam->pulOutLen,
                                          pstParam->pcIn, pstParam->ulInLen, key.get(), ulKeyLen)
                : RUVApi_PublicDecryptCap(ulInfoId, pstParam->pszOut, ulCap, pstParam->pulOutLen,
                                          pstParam->pcIn, pstParam->ulInLen, key.get(), ulKeyLen);
    TevCryptTrace(ulInfoId, names.exiting);
    return rc;
}

}  // namespace

// The default type uses the host's block 0; any other type in range takes the key from pstParam.
// VELAPIPublicDecrypt chooses in the same way.
OST_INT32 VELAPIPublicEncrypt(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam,
                              OST_CERTIF_KEYTYPE_E enKeyType) {
    const bool valid = static_cast<OST_UINT32>(enKeyType) < OST_LAST_KEYTYPE_CERTIF;
    return PublicKeyOp(
        true, kPubEncrypt, ulInfoId, pstParam, valid,
        enKeyType == OST_KEYTYPE_CERTIF_DEFAULT ? KeySource::Block0 : KeySource::Caller);
}

OST_INT32 VELAPIPublicDecrypt(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam,
                              OST_CERTIF_KEYTYPE_E enKeyType) {
    const bool valid = static_cast<OST_UINT32>(enKeyType) < OST_LAST_KEYTYPE_CERTIF;
    return PublicKeyOp(
        false, kPubDecrypt, ulInfoId, pstParam, valid,
        enKeyType == OST_KEYTYPE_CERTIF_DEFAULT ? KeySource::Block0 : KeySource::Caller);
}

OST_INT32 VELAPIPublicEncryptEx(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam,
                                OST_CERTIF_KEYTYPE_EX enKeyType) {
    // An out-of-range type would select Block2 below, but PublicKeyOp stops on the false flag
    // before the source is used.
    const bool valid = static_cast<OST_UINT32>(enKeyType) < OST_KEYTYPE_CERTIF_RSA2048_KEY_MAX;
    return PublicKeyOp(
        true, kPubEncryptEx, ulInfoId, pstParam, valid,
        enKeyType == OST_KEYTYPE_CERTIF_RSA2048_KEY1 ? KeySource::Block1 : KeySource::Block2);
}

OST_INT32 VELAPIPublicDecryptEX(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam,
                                OST_CERTIF_KEYTYPE_EX enKeyType) {
    const bool valid = static_cast<OST_UINT32>(enKeyType) < OST_KEYTYPE_CERTIF_RSA2048_KEY_MAX;
    return PublicKeyOp(
        false, kPubDecryptEx, ulInfoId, pstParam, valid,
        enKeyType == OST_KEYTYPE_CERTIF_RSA2048_KEY1 ? KeySource::Block1 : KeySource::Block2);
}

/* ---- AES operations ----------------------------------------------------- */

namespace {

bool AesArgsPresent(const OST_CRYPT_PARAM_S *p, OST_UINT32 ulMinInLen) {
    return p != nullptr && p->pcKey != nullptr && p->ulKeyLen != 0 && p->pcIn != nullptr &&
           p->ulInLen >= ulMinInLen && p->pszOut != nullptr && p->pulOutLen != nullptr;
}

constexpr OST_UINT32 kCrcLen = 4;

}  // namespace

// Encrypts, then appends a CRC of the ciphertext, not of the plaintext, so the receiver can check
// a frame before decrypting it. *pulOutLen is the capacity on entry and is updated on success
// alone.
OST_INT32 VELAPIAesCrcEncrypt(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam) {
    if (!TevCryptReady()) {
        return 1;
    }
    TevCryptTrace(ulInfoId, "VELAPIAesCrcEncrypt: Entering 0.");
    if (!AesArgsPresent(pstParam, 1)) {
        return TevCryptError(ulInfoId, "VELAPIAesCrcEncrypt: Invalid args.", 1);
    }
    /* The frame is the ciphertext, four CRC bytes and a zero byte. */
    const OST_UINT32 ulCap = *pstParam->pulOutLen;
    // Also keeps the subtraction below from wrapping. With a capacity of 21 the ciphertext may
    // take 16 bytes, the CRC goes to offsets 16 to 19 and the zero byte to 20; the length reported
    // is then 20, without the zero byte.
    if (ulCap <= kCrcLen + 1) {
        return TevCryptError(ulInfoId, "VELAPIAesCrcEncrypt: output buffer too small.", 1);
    }
    OST_UINT32 ulLen = 0;
    if (RUVApi_AesEncryptCap(ulInfoId, OST_ENCODE_DEFAULT, pstParam->pcKey, pstParam->ulKeyLen,
                             pstParam->pcIn, pstParam->ulInLen, pstParam->pszOut,
                             ulCap - kCrcLen - 1, &ulLen) != 0) {
        return TevCryptError(ulInfoId, "VELAPIAesCrcEncrypt: Encrypt error.", 1);
    }
    // RUV_DigestCrc32Code refuses a CRC that is 0, so such a ciphertext makes the call fail
    // although the encryption worked.
    if (RUV_DigestCrc32Code(pstParam->pszOut, ulLen, pstParam->pszOut + ulLen) != 0) {
        return TevCryptError(ulInfoId, "VELAPIAesCrcEncrypt: Digest Crc32Code error.", 1);
    }
    pstParam->pszOut[ulLen + kCrcLen] = 0;
    *pstParam->pulOutLen = ulLen + kCrcLen;
    TevCryptTrace(ulInfoId, "VELAPIAesCrcEncrypt: Exiting 0.");
    return 0;
}

OST_INT32 VELAPIAesCrcDecrypt(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam) {
    if (!TevCryptReady()) {
        return 1;
    }
    TevCryptTrace(ulInfoId, "VELAPIAesCrcDecrypt: Entering 0.");
    // Asks for four CRC bytes and at least one of ciphertext, so ulBody below cannot wrap or be 0.
    if (!AesArgsPresent(pstParam, kCrcLen + 1)) {
        return TevCryptError(ulInfoId, "VELAPIAesCrcDecrypt: Invalid args.", 1);
    }
    // ulInLen must be the length the encryption reported. Counting the closing zero byte as well
    // would move the split by one, and the CRC would be read from the wrong offset.
    const OST_UINT32 ulBody = pstParam->ulInLen - kCrcLen;
    OST_UINT8 crc[kCrcLen];
    if (RUV_DigestCrc32Code(pstParam->pcIn, ulBody, crc) != 0) {
        return TevCryptError(ulInfoId, "VELAPIAesCrcDecrypt: Digest Crc32Code error.", 1);
    }
    // Compared before decryption, so a mismatch is refused with the output and its length
    // unchanged.
    if (g_stVELAPIEnv.TevCrypt_Memcmp(crc, pstParam->pcIn + ulBody, kCrcLen) != 0) {
        return TevCryptError(ulInfoId, "VELAPIAesCrcDecrypt: Crc32Code is not matched.", 1);
    }
    const OST_UINT32 ulCap = *pstParam->pulOutLen;
    if (RUVApi_AesDecryptCap(ulInfoId, OST_ENCODE_DEFAULT, pstParam->pcKey, pstParam->ulKeyLen,
                             pstParam->pcIn, ulBody, pstParam->pszOut, ulCap,
                             pstParam->pulOutLen) != 0) {
        return TevCryptError(ulInfoId, "VELAPIAesCrcDecrypt: Decrypt error.", 1);
    }
    TevCryptTrace(ulInfoId, "VELAPIAesCrcDecrypt: Exiting 0.");
    return 0;
}

OST_INT32 VELAPIAesEncrypt(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam) {
    if (!TevCryptReady()) {
        return 1;
    }
    TevCryptTrace(ulInfoId, "VELAPIAesEncrypt: Entering 0.");
    if (!AesArgsPresent(pstParam, 1)) {
        return TevCryptError(ulInfoId, "VELAPIAesEncrypt: Invalid args.", 1);
    }
    // *pulOutLen is read as the capacity when the arguments are evaluated, before the callee can
    // store the result length through the same pointer. The output is Base64 text and carries no
    // CRC, so VELAPIAesDecrypt is the counterpart, not VELAPIAesCrcDecrypt.
    if (RUVApi_AesEncryptCap(ulInfoId, OST_ENCODE_BASE64, pstParam->pcKey, pstParam->ulKeyLen,
                             pstParam->pcIn, pstParam->ulInLen, pstParam->pszOut,
                             *pstParam->pulOutLen, pstParam->pulOutLen) != 0) {
        return TevCryptError(ulInfoId, "VELAPIAesEncrypt: Encrypt error.", 1);
    }
    TevCryptTrace(ulInfoId, "VELAPIAesEncrypt: Exiting 0.");
    return 0;
}

OST_INT32 VELAPIAesDecrypt(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam) {
    if (!TevCryptReady()) {
        return 1;
    }
    TevCryptTrace(ulInfoId, "VELAPIAesDecrypt: Entering 0.");
    if (!AesArgsPresent(pstParam, 1)) {
        return TevCryptError(ulInfoId, "VELAPIAesDecrypt: Invalid args.", 1);
    }
    if (RUVApi_AesDecryptCap(ulInfoId, OST_ENCODE_BASE64, pstParam->pcKey, pstParam->ulKeyLen,
                             pstParam->pcIn, pstParam->ulInLen, pstParam->pszOut,
                             *pstParam->pulOutLen, pstParam->pulOutLen) != 0) {
        return TevCryptError(ulInfoId, "VELAPIAesDecrypt: Decrypt error.", 1);
    }
    TevCryptTrace(ulInfoId, "VELAPIAesDecrypt: Exiting 0.");
    return 0;
}

/* ---- Device-identifier hash --------------------------------------------- */

OST_INT32 VELAPIGetHashResult(OST_UINT32 ulInfoId, OST_UINT8 *pszOut, const OST_UINT8 *pcIn,
                              OST_UINT32 ulInLen) {
    if (!TevCryptReady()) {
        return 1;
    }
    TevCryptTrace(ulInfoId, "VELAPIGetHashResult: Entering 0.");
    if (pszOut == nullptr || pcIn == nullptr || ulInLen == 0) {
        TEV_CRYPT_LOG(ulInfoId, OST_PRINT_DEBUG, "VELAPIGetHashResult: Invalid args.\n");
        return 1;
    }
    OST_HASHHEX szHex;
    RUV_DigestCalcHA1ForText(pcIn, ulInLen, szHex);
    // The caller passes no capacity, so pszOut must have room for 33 bytes: 32 characters of the
    // digest and the terminator set below.
    TevCryptCopy(pszOut, 33, szHex, 32);
    pszOut[32] = 0;
    TevCryptTrace(ulInfoId, "VELAPIGetHashResult: Exiting 0.");
    return 0;
}
