/*
 * Unpacks an archive by copying it into the target directory under a reserved name, letting the
 * library extract it there and deleting the copy. The library's file list is then checked, since a
 * package with no files or with an entry of the reserved name is refused even after a zero result.
 * Only the copy is removed on failure; files already extracted stay in the directory.
 */
#include "unpack.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cause.h"
#include "sdbupdate.h"

namespace sdbcli {

namespace {

// A name no rules file is expected to carry; a package that holds one anyway
// is refused rather than installed without it.
const char kStagedArchive[] = ".sdbupdate-package.zip";

}  // namespace

bool UnpackWithLibrary(const std::string &archive, const std::string &dir, std::string *error) {
    OST_UNZIP_FILE_S u{};
    if (dir.size() >= sizeof(u.szLocalPath)) {
        *error = "the install directory's path is longer than " +
                 std::to_string(sizeof(u.szLocalPath) - 1 - 4) + " characters";
        return false;
    }
    const std::string copy = dir + "/" + kStagedArchive;
    std::error_code ec;
    std::filesystem::copy_file(archive, copy, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) {
        *error = "cannot copy " + archive + " to " + copy + ": " + ec.message();
        return false;
    }
    std::memcpy(u.szLocalPath, dir.c_str(), dir.size() + 1);
    std::memcpy(u.szFileIn, kStagedArchive, sizeof(kStagedArchive));
    const OST_INT32 code = MarvokUnzipFile(1, &u);
    // Runs before the result is looked at, so the copy goes away on failure as well.
    unlink(copy.c_str());
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%X", static_cast<unsigned>(code));
    if (code != 0) {
        *error = "cannot unpack " + archive + ": " + CauseText(code) + " (result " + hex + ")";
        return false;
    }
    if (u.ulFileListLen == 0) {
        *error = "cannot unpack " + archive + ": the package holds no files";
        return false;
    }
    // The unlink above would have taken an entry of that name with it. The second bound caps the
    // scan whatever length is reported.
    for (OST_UINT32 i = 0; i < u.ulFileListLen && i < OST_UNZIP_MAX_FILES; ++i) {
        if (std::strcmp(u.szFileListOut[i], kStagedArchive) == 0) {
            *error = "cannot unpack " + archive + ": it holds a file named " + kStagedArchive;
            return false;
        }
    }
    return true;
}

}  // namespace sdbcli
