/*
 * Questions about the file system that the callback table cannot answer,
 * asked through the host's optional functions (MarvokRegisterFreeSpaceFunc,
 * MarvokRegisterFileIdFunc). Without them, or when they fail, the answer
 * is the one that lets the caller go on: the bytes fit, the files differ.
 */
#ifndef TEV_FSINFO_H
#define TEV_FSINFO_H

#include "tev_base.h"

/* Whether ulBytes more fit on the file system holding pszPath. */
inline bool TevFitsOnDisk(const OST_INT8 *pszPath, OST_UINT64 ulBytes) {
    OST_UINT64 ulFree = 0;
    if (TevFreeSpace(pszPath, &ulFree) != 0) {
        return true;
    }
    return ulBytes <= ulFree;
}

/* Whether the two paths are known to name one file (device and inode). */
inline bool TevIsSameFile(const OST_INT8 *pszA, const OST_INT8 *pszB) {
    OST_UINT64 ulDevA = 0, ulInoA = 0, ulDevB = 0, ulInoB = 0;
    return TevFileId(pszA, &ulDevA, &ulInoA) == 0 && TevFileId(pszB, &ulDevB, &ulInoB) == 0 &&
           ulDevA == ulDevB && ulInoA == ulInoB;
}

#endif
