/* Registration checks of the host callback table, one per group of
 * TEV_HOST_GROUPS (tev_host.h). */
#ifndef TEV_SUBFUNC_H
#define TEV_SUBFUNC_H

#include "sdbupdate.h"
#include "tev_host.h"

extern "C" {
/* Each returns 0 when every member of its group is set, 1 otherwise. */
#define TEV_GROUP_CHECK_DECL(group, check, code) \
    OST_INT32 check(OST_BASECALLBACK_S *pstSysCallBack);
TEV_HOST_GROUPS(TEV_GROUP_CHECK_DECL)
#undef TEV_GROUP_CHECK_DECL
}

#endif
