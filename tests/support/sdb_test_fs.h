/*
 * The host's optional file-system queries (OST_FSCALLBACK_S) on the C
 * library, for tests and fuzz targets that register them.
 */
#ifndef SDB_TEST_FS_H
#define SDB_TEST_FS_H

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "sdbupdate.h"

namespace sdbtest {

inline OST_INT32 LibcFreeSpace(const OST_INT8 *path, OST_UINT64 *freeBytes) {
    struct statvfs st;
    if (path == nullptr || statvfs(path, &st) != 0) {
        return 1;
    }
    *freeBytes = static_cast<OST_UINT64>(st.f_bavail) * st.f_frsize;
    return 0;
}

inline OST_INT32 LibcFileId(const OST_INT8 *path, OST_UINT64 *device, OST_UINT64 *inode) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        return 1;
    }
    *device = st.st_dev;
    *inode = st.st_ino;
    return 0;
}

}  // namespace sdbtest

#endif
