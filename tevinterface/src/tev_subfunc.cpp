#include "tev_subfunc.h"

namespace {

/* Whether the table is there and sets every member the group requires. */
bool TevGroupComplete(const OST_BASECALLBACK_S *p, TevHostGroup enGroup) {
    if (p == nullptr) {
        return false;
    }
#define TEV_MEMBER_MISSING(name, group, optional, call)                                      \
    if (enGroup == TEV_HOST_GROUP_##group && !(optional) && p->BaseFunc_##name == nullptr) { \
        return false;                                                                        \
    }
    TEV_HOST_MEMBERS(TEV_MEMBER_MISSING)
#undef TEV_MEMBER_MISSING
    return true;
}

}  // namespace

#define TEV_GROUP_CHECK(group, check, code)                         \
    OST_INT32 check(OST_BASECALLBACK_S *p) {                        \
        return TevGroupComplete(p, TEV_HOST_GROUP_##group) ? 0 : 1; \
    }
TEV_HOST_GROUPS(TEV_GROUP_CHECK)
#undef TEV_GROUP_CHECK
