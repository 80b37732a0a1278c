/* The host's unpack operation. */
#include "tev_base.h"
#include "tev_unzip.h"

// Runs RUV_UnzipFile only once the library is initialised and the argument is non-null, and passes
// its result code through unchanged.
extern "C" OST_INT32 MarvokUnzipFile(OST_UINT32 ulInfoId, OST_UNZIP_FILE_S *pstUnzipFile) {
    // Tested first, so before initialisation even a null pstUnzipFile gives
    // TEV_ERR_NOT_REGISTERED.
    if (g_uiTevLibInitFlag != 1) {
        return TEV_ERR_NOT_REGISTERED;
    }
    TevTrace(ulInfoId, "MarvokUnzipFile: Entering 0.");
    // Caught here, null gives TEV_ERR_NULL_ARG; RUV_UnzipFile's own check would return
    // TEV_ERR_UNZIP_NULL.
    if (pstUnzipFile == nullptr) {
        return TevError(ulInfoId, "MarvokUnzipFile: Invalid args.",
                        static_cast<OST_INT32>(TEV_ERR_NULL_ARG));
    }
    TEV_LOG(ulInfoId, OST_PRINT_LOG, "[INFO ] TEV_CBB UNZIP FILE Starting......\n");
    const OST_INT32 lResult = RUV_UnzipFile(ulInfoId, pstUnzipFile);
    if (lResult == TEV_OK) {
        TEV_LOG(ulInfoId, OST_PRINT_LOG, "[INFO ] TEV_CBB Unzip File Success......\n");
        TevTrace(ulInfoId, "MarvokUnzipFile: Exiting 0.");
    }
    return lResult;
}
