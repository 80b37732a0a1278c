/* Extraction of arbitrary archive bytes: no crash or out-of-bounds access,
 * a successful result lists at most eight names that all exist as plain
 * files in the target directory, and nothing is ever written beside it. */
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "miniunz.h"
#include "sdb_test_host.h"

namespace fs = std::filesystem;

OST_BASECALLBACK_S g_TevBaseFuncList;
OST_UINT32 g_uiTevLibInitFlag;
PF_REGISTER_FREESPACE_FUNC g_TevFreeSpaceFunc;
PF_REGISTER_FILEID_FUNC g_TevFileIdFunc;

/* The harness registers the test host by copying its table and its
 * file-system callbacks, as the real registration does (so the free-space
 * and same-file checks run too), without the rest of the library. */
extern "C" OST_INT32 MarvokAdaptReg(OST_BASECALLBACK_S *pstSysCallBack) {
    g_TevBaseFuncList = *pstSysCallBack;
    g_uiTevLibInitFlag = 1;
    return 0;
}
extern "C" OST_INT32 MarvokRegisterFreeSpaceFunc(PF_REGISTER_FREESPACE_FUNC pfFunc) {
    g_TevFreeSpaceFunc = pfFunc;
    return 0;
}
extern "C" OST_INT32 MarvokRegisterFileIdFunc(PF_REGISTER_FILEID_FUNC pfFunc) {
    g_TevFileIdFunc = pfFunc;
    return 0;
}

namespace {

struct Sandbox {
    fs::path root, dir;
    Sandbox() {
        char tmpl[] = "/tmp/sdb_unzip_fuzz_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            std::abort();
        }
        root = tmpl;
        dir = root / "pkg";
        fs::create_directory(dir);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Sandbox &Box() {
    static Sandbox box;
    return box;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool registered = sdbtest::RegisterTestHost() == 0;
    if (!registered) {
        std::abort();
    }
    sdbtest::TestHost::Get().Reset();
    Sandbox &box = Box();

    const fs::path zip = box.dir / "in.zip";
    FILE *f = std::fopen(zip.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::abort();
    }

    OST_UNZIP_FILE_S req{};
    std::snprintf(req.szLocalPath, sizeof(req.szLocalPath), "%s", box.dir.c_str());
    std::snprintf(req.szFileIn, sizeof(req.szFileIn), "in.zip");
    req.ulFileListLen = 99;
    const OST_INT32 rc = RUV_UnzipFile(0, &req);

    if (rc == 0) {
        if (req.ulFileListLen > TEV_UNZIP_MAX_FILES) {
            std::abort();
        }
        for (OST_UINT32 i = 0; i < req.ulFileListLen; ++i) {
            const size_t len = strnlen(req.szFileListOut[i], TEV_UNZIP_NAME_SIZE);
            if (len == 0 || len == TEV_UNZIP_NAME_SIZE ||
                std::strchr(req.szFileListOut[i], '/') != nullptr ||
                !fs::is_regular_file(box.dir / req.szFileListOut[i])) {
                std::abort();
            }
        }
    } else if ((rc & 0xFF0000) != 0x300000 || req.ulFileListLen != 99) {
        std::abort();
    }

    /* Only plain files in the target, and nothing but the target beside it. */
    for (const auto &e : fs::directory_iterator(box.root)) {
        if (e.path() != box.dir) {
            std::abort();
        }
    }
    for (const auto &e : fs::directory_iterator(box.dir)) {
        if (!e.is_regular_file()) {
            std::abort();
        }
        fs::remove(e.path());
    }
    if (sdbtest::TestHost::Get().LiveAllocations() != 0) {
        std::abort();
    }
    return 0;
}
