/*
 * The host's optional file-system queries (MarvokRegisterFileSystemFunc):
 * free space and file identity. Each answers "unknown" when the host
 * registered no such query or the query failed, and callers then go on
 * with the checks they can make without it.
 */
#ifndef TEV_FSINFO_H
#define TEV_FSINFO_H

#include "sdbupdate.h"

enum class TevFsAnswer { kYes, kNo, kUnknown };

/* Whether ullBytes more fit on the file system of pszPath. */
TevFsAnswer TevFsHasRoom(const OST_INT8 *pszPath, OST_UINT64 ullBytes);
/* Whether the two paths name one file (device and inode). */
TevFsAnswer TevFsSameFile(const OST_INT8 *pszA, const OST_INT8 *pszB);

#endif
