// Public-key texts for the crypto interface. They come from the key line,
// which closes the product's block file after its three encrypted blocks.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "adapter_internal.h"
#include "tessel.h"

namespace {

constexpr OST_UINT32 kKeyTextLen = 688;  // Base64 of one 516-byte key record
constexpr size_t kKeyPathCapacity = 100;
constexpr const char *kBlockRelPath = "components/mirel/ddosLibFile/dll/block";

}  // namespace

extern "C" {

OST_UINT32 cfile_get_path(OST_VOID) {
    return 0;
}

OST_UINT32 __RUV_GetKey(OST_UINT32 ulBlock, OST_INT8 *pszKey, OST_UINT32 ulCap) {
    if (cfile_get_path() != 0) {
        return 0;
    }
    if (pszKey == nullptr || ulCap < kKeyTextLen + 1) {
        return 0;
    }

    char path[kKeyPathCapacity];
    const char *home = getenv("SEC_HOME");
    const int n = home != nullptr
                      ? sprintf_s(path, sizeof(path), "%s/%s", home, kBlockRelPath)
                      : sprintf_s(path, sizeof(path), "/opt/corvane/mirel/%s", kBlockRelPath);
    if (n < 0) {
        ruv::Print("sprintf_s get the block_path file failed. \r");
        return 0xFFFFFFFFu;
    }
    FILE *file = ruv::OpenRegularForRead(path, "r");
    if (file == nullptr) {
        ruv::Print("Open the block_path file failed. \r");
        return 0xFFFFFFFFu;
    }

    // The last read wins. A file that ends in a line break makes one more
    // read that finds nothing, so the key text comes out empty.
    char line[4096];
    while (!feof(file)) {
        memset(line, 0, sizeof(line));
        if (fgets(line, sizeof(line) - 1, file) == nullptr) {
            break;
        }
    }

    OST_UINT32 result = 0;
    if (ulBlock <= 2) {
        if (memcpy_s(pszKey, ulCap, line + kKeyTextLen * ulBlock, kKeyTextLen) != 0) {
            ruv::Print("[ERROR] memcpy_s: pcKey system error");
        }
        pszKey[kKeyTextLen] = '\0';
        result = kKeyTextLen;
    }

    if (fclose(file) != 0) {
        const int err = errno;
        ruv::Print("[ERROR] __RUV_FileClose: fclose system error: ErrorNo=%d\n", err);
        return static_cast<OST_UINT32>(ruv::ErrNo(err));
    }
    return result;
}

}  // extern "C"
