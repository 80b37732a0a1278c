/*
 * Builds and strips the padded blocks that the RSA operations work on: a zero byte, a type byte,
 * padding, a zero separator, then the data at the end. A block from RUV_RSAPublicAddPadding is
 * undone by RUV_RSAPrivateDelPadding and the reverse, since the opposite key side reads it. Both
 * removal functions look for the separator and leave the minimum padding length and the output
 * capacity to CopyData.
 */
#include "tev_cryptenv.h"
#include "tev_rsa.h"

OST_INT32 RUV_RSAPublicAddPadding(OST_UINT8 *pucBlock, OST_UINT32 ulBlockLen,
                                  const OST_UINT8 *pucIn, OST_UINT32 ulInLen) {
    if (pucBlock == nullptr || pucIn == nullptr || ulInLen + 11 > ulBlockLen) {
        return OST_RSA_ERR_PARAM;
    }
    OST_RANDOM_STRUCT_S stRandom;
    // The generator's state would reproduce the padding, so it is wiped on every return.
    TevCryptWipe wipeRandom(&stRandom, sizeof(stRandom));
    /* Without randomness there is no padding: refuse rather than send the
     * data with a predictable block. */
    if (RUV_RandomCreate(&stRandom) != 0) {
        return OST_RSA_ERR_NEED_RANDOM;
    }
    pucBlock[0] = 0x00;
    pucBlock[1] = 0x02;
    const OST_UINT32 dataAt = ulBlockLen - ulInLen;
    /* The padding is the generator's stream with its zero bytes left out;
     * drawing it a block at a time gives the same bytes as one at a time. */
    OST_UINT8 chunk[16];
    TevCryptWipe wipeChunk(chunk, sizeof(chunk));
    // A zero inside the padding would be taken for the separator when the block is read back, so i
    // advances only on non-zero bytes. For a 256-byte block with 245 bytes of data, dataAt is 11
    // and positions 2 to 9 are filled. A failure midway leaves the block partly written.
    for (OST_UINT32 i = 2; i < dataAt - 1;) {
        if (RUV_GenerateBytes(chunk, sizeof(chunk), &stRandom) != OST_RSA_OK) {
            return OST_RSA_ERR_NEED_RANDOM;
        }
        for (OST_UINT32 k = 0; k < sizeof(chunk) && i < dataAt - 1; ++k) {
            if (chunk[k] != 0) {
                pucBlock[i++] = chunk[k];
            }
        }
    }
    pucBlock[dataAt - 1] = 0x00;
    TevCryptCopy(pucBlock + dataAt, ulInLen, pucIn, ulInLen);
    return OST_RSA_OK;
}

void RUV_RSAPrivateAddPadding(OST_UINT8 *pucBlock, OST_UINT32 ulBlockLen, const OST_UINT8 *pucIn,
                              OST_UINT32 ulInLen) {
    // Nothing is written or reported in this case, so callers must check the lengths beforehand.
    if (pucBlock == nullptr || pucIn == nullptr || ulInLen + 11 > ulBlockLen) {
        return;
    }
    pucBlock[0] = 0x00;
    pucBlock[1] = 0x01;
    const OST_UINT32 dataAt = ulBlockLen - ulInLen;
    for (OST_UINT32 i = 2; i < dataAt - 1; ++i) {
        pucBlock[i] = 0xFF;
    }
    pucBlock[dataAt - 1] = 0x00;
    TevCryptCopy(pucBlock + dataAt, ulInLen, pucIn, ulInLen);
}

namespace {

/* Copies the data part of a block out, or 1 when it exceeds the capacity. */
OST_INT32 CopyData(OST_UINT8 *pucOut, OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen,
                   const OST_UINT8 *pucBlock, OST_UINT32 ulStart, OST_UINT32 ulBlockLen) {
    const OST_UINT32 ulLen = ulBlockLen - ulStart;
    // Equivalent to requiring ulStart to be at least 11, which means 8 or more padding bytes. With
    // the separator at index 9, the data starts at 10 after 7 padding bytes and is refused.
    if (ulLen + 11 > ulBlockLen) {
        return OST_RSA_ERR_OUT_LEN;
    }
    if (ulLen > ulOutCap) {
        return OST_RSA_ERR_PARAM;
    }
    TevCryptCopy(pucOut, ulOutCap, pucBlock + ulStart, ulLen);
    *pulOutLen = ulLen;
    return OST_RSA_OK;
}

}  // namespace

OST_INT32 RUV_RSAPublicDelPadding(OST_UINT8 *pucOut, OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen,
                                  const OST_UINT8 *pucBlock, OST_UINT32 ulBlockLen) {
    if (pucOut == nullptr || pulOutLen == nullptr || pucBlock == nullptr) {
        return OST_RSA_ERR_PARAM;
    }
    if (ulBlockLen < 11) {
        return OST_RSA_ERR_BLOCK_LEN; /* no valid block is this short */
    }
    if (pucBlock[0] != 0x00 || pucBlock[1] != 0x01) {
        return OST_RSA_ERR_BLOCK_DATA;
    }
    OST_UINT32 i = 2;
    // Stopping at the last index keeps the read after the loop within the block. A separator in
    // that last byte gives data of length 0, which is accepted.
    while (i < ulBlockLen - 1 && pucBlock[i] == 0xFF) {
        ++i;
    }
    if (pucBlock[i] != 0x00) {
        return OST_RSA_ERR_BLOCK_DATA;
    }
    return CopyData(pucOut, ulOutCap, pulOutLen, pucBlock, i + 1, ulBlockLen);
}

OST_INT32 RUV_RSAPrivateDelPadding(OST_UINT8 *pucOut, OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen,
                                   const OST_UINT8 *pucBlock, OST_UINT32 ulBlockLen) {
    if (pucOut == nullptr || pulOutLen == nullptr || pucBlock == nullptr) {
        return OST_RSA_ERR_PARAM;
    }
    if (ulBlockLen < 11) {
        return OST_RSA_ERR_BLOCK_LEN;
    }
    if (pucBlock[0] != 0x00 || pucBlock[1] != 0x02) {
        return OST_RSA_ERR_BLOCK_DATA;
    }
    OST_UINT32 i = 2;
    while (i < ulBlockLen - 1 && pucBlock[i] != 0x00) {
        ++i;
    }
    // A missing separator and one in the last byte both give start == ulBlockLen, so empty data is
    // refused here, unlike in the type 1 form.
    const OST_UINT32 start = pucBlock[i] == 0x00 ? i + 1 : ulBlockLen;
    if (start >= ulBlockLen) {
        return OST_RSA_ERR_BLOCK_LEN;
    }
    return CopyData(pucOut, ulOutCap, pulOutLen, pucBlock, start, ulBlockLen);
}
