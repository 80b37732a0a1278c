// Fuzzes the block reader and the Base64 decoder with arbitrary file text.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "sdbadapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_TEVCBBPrintLevel = 0;  // the reader's log lines are not of interest here
    // The reader works on the file's text, terminated as it is after reading.
    const std::string text(reinterpret_cast<const char *>(data), size);
    static DORN_BLOCK_SET_S set;
    memset(&set, 0, sizeof(set));
    const OST_INT8 *pos = text.c_str();
    for (OST_UINT32 i = 0; i < DORN_BLOCK_COUNT; ++i) {
        const OST_INT8 *before = pos;
        const OST_UINT32 rc = DORN_GetCryptBlockFromFileRead(&pos, i, "fuzz", &set);
        if (rc > 9 || (rc != 0 && pos != before)) {
            __builtin_trap();
        }
        if (rc != 0) {
            break;
        }
        if (pos <= before || pos > text.c_str() + text.size() ||
            static_cast<OST_INT32>(set.astCipher[i].ulDataLen) != set.astText[i].lDataLen) {
            __builtin_trap();
        }
    }
    OST_UINT8 out[4096];
    const OST_UINT32 n = PYXA_Tools_Base64Decode(text.c_str(), out, sizeof(out));
    if (n != 0xFFFFFFFFu && n >= sizeof(out)) {
        __builtin_trap();
    }
    return 0;
}
