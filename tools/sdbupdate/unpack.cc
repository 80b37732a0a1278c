/*
 * Extracts a package archive into a directory by way of a temporary copy. UnpackWithLibrary checks
 * that the path fits the library's buffer, has CopyPlainFile place the archive inside dir, calls
 * MarvokUnzipFile and deletes the copy before it looks at the result. The copy has a fixed name
 * that must not occur in the package, so the list of extracted names is searched for it
 * afterwards.
 */
#include "unpack.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cause.h"
#include "sdbupdate.h"

namespace sdbcli {

namespace {

// A name no rules file is expected to carry; a package that holds one anyway
// is refused rather than installed without it.
const char kStagedArchive[] = ".sdbupdate-package.zip";

// Copies the regular file at from (not a link) into a new file to.
bool CopyPlainFile(const std::string &from, const std::string &to, std::string *error) {
    const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in < 0) {
        *error = "cannot copy " + from + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The open above does not wait on a FIFO, so the type is checked here, on the descriptor,
    // before any byte is read.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "cannot copy " + from + ": it is not a regular file";
        close(in);
        return false;
    }
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    int err = out < 0 ? errno : 0;
    off_t left = st.st_size;
    while (out >= 0 && left > 0 && err == 0) {
        // With no offset given, sendfile advances in's own position, so a short transfer continues
        // where it stopped.
        const ssize_t n = sendfile(out, in, nullptr, static_cast<size_t>(left));
        if (n > 0) {
            left -= n;
        } else if (n == 0 || errno != EINTR) {
            // 0 with bytes still due means the source shrank after fstat; that is an error, as the
            // copy would be incomplete.
            err = n == 0 ? EIO : errno;
        }
    }
    close(in);
    if (out >= 0 && close(out) != 0 && err == 0) {
        err = errno;
    }
    if (err != 0) {
        *error = "cannot copy " + from + " to " + to + ": " + std::strerror(err);
        return false;
    }
    return true;
}

}  // namespace

bool UnpackWithLibrary(const std::string &archive, const std::string &dir, std::string *error) {
    OST_UNZIP_FILE_S u{};
    // The >= leaves room for the terminating NUL, which the memcpy below copies too.
    if (dir.size() >= sizeof(u.szLocalPath)) {
        *error = "the install directory's path is longer than " +
                 std::to_string(sizeof(u.szLocalPath) - 1 - 4) + " characters";
        return false;
    }
    const std::string copy = dir + "/" + kStagedArchive;
    if (!CopyPlainFile(archive, copy, error)) {
        return false;
    }
    std::memcpy(u.szLocalPath, dir.c_str(), dir.size() + 1);
    std::memcpy(u.szFileIn, kStagedArchive, sizeof(kStagedArchive));
    const OST_INT32 code = MarvokUnzipFile(1, &u);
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
    for (OST_UINT32 i = 0; i < u.ulFileListLen && i < OST_UNZIP_MAX_FILES; ++i) {
        // The unlink above has removed whatever bore this name, so a package entry of that name
        // would be missing from dir.
        if (std::strcmp(u.szFileListOut[i], kStagedArchive) == 0) {
            *error = "cannot unpack " + archive + ": it holds a file named " + kStagedArchive;
            return false;
        }
    }
    return true;
}

}  // namespace sdbcli
