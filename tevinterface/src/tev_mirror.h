/*
 * Packages through a mirror: the process-wide mirror setting, the rewrite of
 * one download's parameters to it, and the single pass it gets before the
 * answer's own server (unless the host forbids that fallback). The update
 * answer stays the authority: its digest, size and file name are used
 * unchanged whichever server delivers the bytes.
 */
#ifndef TEV_MIRROR_H
#define TEV_MIRROR_H

#include "tev_workspace.h"

extern "C" {
/* A download operation starts: nothing is known of its source or package. */
[[gnu::visibility("hidden")]] void RUV_MirrorForget(void);
/* Called by the download manager once the parameters are filled and the
 * local name is final. Without a mirror for this package, false and nothing
 * changes. With one, the parameters name the mirror and it gets one pass
 * (download and digest check); true when that pass settled the download
 * (*plResult 0, or a pause), or when the fallback is forbidden and the
 * package's path does not fit the mirror's. False otherwise: the parameters name the
 * answer's server again, or, when the fallback is forbidden, still the
 * mirror, for the manager's own passes. Either way the package is noted
 * for MarvokGetDownloadPackage. */
[[gnu::visibility("hidden")]] bool RUV_MirrorFirstPass(OST_UINT32 ulInfoId,
                                                       OST_CMD_DOWN_PARAM_S *pstParam,
                                                       OST_UPDATE_FILE_S *pstFile,
                                                       OST_INT32 *plResult);
}

#endif
