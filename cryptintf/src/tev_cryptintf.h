/*
 * Crypto interface: the VELAPI operations the protocol code calls, and the
 * public-key blocks the host supplies as Base64 text.
 *
 * Key material never outlives the operation that needs it: a block is
 * decoded into its global buffer, handed to the caller and zeroed in the same
 * call, and the caller wipes its copy before freeing it. The host is asked
 * for the key text on every RSA operation, so a replaced key file takes
 * effect at once. Only what the public operation derives from a modulus is
 * kept (tev_montgomery), checked against the modulus each time.
 */
#ifndef TEV_CRYPTINTF_H
#define TEV_CRYPTINTF_H

#include "sdbupdate.h"

#define RUV_KEY_BLOCK_SIZE 2048

extern "C" {
/* The three key blocks and their decoded lengths. */
extern OST_UINT8 RUVLsvMarkBlockAIn[RUV_KEY_BLOCK_SIZE];
extern OST_ULONG RUVLsvMarkBlockAInLen;
extern OST_UINT8 RUVRSAPublicBlock1In[RUV_KEY_BLOCK_SIZE];
extern OST_ULONG RUVRSAPublicBlock1InLen;
extern OST_UINT8 RUVRSAPublicBlock2In[RUV_KEY_BLOCK_SIZE];
extern OST_ULONG RUVRSAPublicBlock2InLen;

/* Loads block 0, 1 or 2 from the host's key text; 0 or 1. */
OST_UINT32 RUV_GetBase64DecodeKey(OST_BLOCKTYPE enBlock);
/* Fills the block with zeros and sets its length to 0. */
void RUV_ClearKey(OST_BLOCKTYPE enBlock);
/* Key block 0 (or block 1 / 2 for key type 0 / 1) into a 2048-byte buffer; 0 or 1. */
OST_UINT32 RUVApi_GetDefaultPublicKey(OST_UINT32 ulInfoId, OST_UINT8 *pucKey,
                                      OST_UINT32 *pulKeyLen);
OST_UINT32 RUVApi_GetDefaultPublicKeyEx(OST_UINT32 ulInfoId, OST_CERTIF_KEYTYPE_EX enKeyType,
                                        OST_UINT8 *pucKey, OST_UINT32 *pulKeyLen);
/* Wipes what the subsystem keeps between operations; the library calls it
 * when the environment is installed and when its last workspace closes. */
void VELAPIClearCache(void);
/* 0 when the least significant byte comes first in memory, else 1. */
OST_UINT32 RUV_IsLittleEndianForLocalByteOrder(void);
OST_UINT32 RUV_FlipBytesForUINT32(OST_UINT32 ulValue);
}

#endif
