/*
 * Puts a new directory in place of an old one by renames, keeps the old one beside it, and can
 * trade the two back. InstallPackage unpacks into the staging directory, flushes it to disk, swaps
 * it with the target and then renames the replaced content; RollBack uses the same Swap on the
 * kept directory. The three directories share a parent, which lets a rename move them without
 * copying. An InstallResult can be installed and still carry an error, when a step after the swap
 * failed.
 */
#include "install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace sdbcli {

namespace fs = std::filesystem;

namespace {

std::string Errno() {
    return std::strerror(errno);
}

// Flushes the files of dir and the directory itself, so that after a crash
// the swapped-in directory is not a set of empty files.
void SyncDir(const std::string &dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Flushes the entries directly in dir, skipping links and whatever cannot be opened, and dir
// itself last.
void SyncTree(const std::string &dir) {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
    SyncDir(dir);
}

// "/a/rules" gives "/a"; a bare "rules" gives ".", which can be opened and synced where an empty
// path could not.
std::string Parent(const std::string &path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// Uses lstat, so a link counts as existing even when it leads nowhere.
bool Exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A path that does not exist is a success, so callers need not test for it first.
bool RemoveTree(const std::string &path, std::string *error) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) {
        *error = "cannot remove " + path + ": " + ec.message();
        return false;
    }
    return true;
}

// a and b (both existing) trade places: after it a holds what b held.
bool Swap(const std::string &a, const std::string &b, SwapMode mode, std::string *error) {
    if (mode == SwapMode::kExchange &&
        renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        return true;
    }
    // These three errors mean that the exchange is not supported here, and the plain renames take
    // over. Another error, such as a lack of permission, would hit them too and is reported.
    if (mode == SwapMode::kExchange && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        *error = "cannot exchange " + a + " and " + b + ": " + Errno();
        return false;
    }
    const std::string park = a + ".swap";
    // A leftover of an earlier swap has to go, because a directory cannot be renamed onto one that
    // is not empty.
    if (!RemoveTree(park, error)) {
        return false;
    }
    if (rename(a.c_str(), park.c_str()) != 0) {
        *error = "cannot rename " + a + ": " + Errno();
        return false;
    }
    // For this moment a does not exist. If the rename fails, the parked content is moved back,
    // which leaves both names as they were.
    if (rename(b.c_str(), a.c_str()) != 0) {
        *error = "cannot rename " + b + " to " + a + ": " + Errno();
        rename(park.c_str(), a.c_str());
        return false;
    }
    if (rename(park.c_str(), b.c_str()) != 0) {
        *error = "cannot rename " + park + " to " + b + ": " + Errno();
        return false;  // a holds b's content already; b's old content waits in park
    }
    return true;
}

}  // namespace

bool IsDirectory(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string InstallDirName(const std::string &dir) {
    std::string d = dir;
    // "rules//" becomes "rules", while "/" stays. With the slash kept, adding ".new" would name an
    // entry inside the directory instead of a sibling.
    while (d.size() > 1 && d.back() == '/') {
        d.pop_back();
    }
    return d;
}

InstallResult InstallPackage(const std::string &dir, const std::string &archive,
                             const Unpacker &unpack, SwapMode mode) {
    InstallResult r;
    const std::string target = InstallDirName(dir);
    const std::string staging = StagingDirName(dir);
    const std::string previous = PreviousDirName(dir);
    // None of these has a usable sibling: "." would give "..new", for example.
    if (target.empty() || target == "/" || target == "." || target == "..") {
        r.error = "'" + dir + "' cannot be an install directory";
        return r;
    }
    const bool had_target = Exists(target);
    // A link to a directory is refused too, since IsDirectory does not follow links.
    if (had_target && !IsDirectory(target)) {
        r.error = target + " is not a directory";
        return r;
    }
    std::error_code ec;
    fs::create_directories(Parent(target), ec);
    if (ec) {
        r.error = "cannot create " + Parent(target) + ": " + ec.message();
        return r;
    }
    // A DIR.new left by a run that died is ours to replace.
    if (!RemoveTree(staging, &r.error)) {
        return r;
    }
    if (mkdir(staging.c_str(), 0755) != 0) {
        r.error = "cannot create " + staging + ": " + Errno();
        return r;
    }
    std::string why;
    if (!unpack(archive, staging, &why)) {
        std::string ignored;
        RemoveTree(staging, &ignored);
        r.error = why + "; " + target + " is unchanged";
        return r;
    }
    // Must come before the swap, so that the content is on disk by the time the name points to it.
    SyncTree(staging);
    // On a first install there is nothing to keep, so an existing DIR.previous is left alone.
    if (!had_target) {
        if (rename(staging.c_str(), target.c_str()) != 0) {
            r.error = "cannot rename " + staging + " to " + target + ": " + Errno();
            return r;
        }
    } else {
        // Swap first, so that DIR never goes missing; then the replaced
        // content, now in DIR.new, becomes DIR.previous.
        if (!Swap(target, staging, mode, &r.error)) {
            // Swap moves staging away in its second rename. If staging is gone, the new content is
            // in the target and just the third rename failed; if it is still there, nothing was
            // swapped and it can be removed.
            r.installed = !IsDirectory(staging);  // swapped, but the old content is parked
            if (!r.installed) {
                std::string ignored;
                RemoveTree(staging, &ignored);
            }
            return r;
        }
        // Set before the clean-up, so a failure below still reports the new content as installed.
        r.installed = true;
        if (!RemoveTree(previous, &r.error)) {
            return r;
        }
        if (rename(staging.c_str(), previous.c_str()) != 0) {
            r.error = "cannot keep the previous content as " + previous + ": " + Errno();
            return r;
        }
    }
    r.installed = true;
    SyncDir(Parent(target));
    return r;
}

InstallResult RollBack(const std::string &dir, SwapMode mode) {
    InstallResult r;
    const std::string target = InstallDirName(dir);
    const std::string previous = PreviousDirName(dir);
    if (!IsDirectory(previous)) {
        r.error = "nothing to roll back to: " + previous + " does not exist";
        return r;
    }
    // With no target there is nothing to trade, so the kept directory is simply renamed, and no
    // DIR.previous remains for a second roll-back.
    if (!Exists(target)) {
        if (rename(previous.c_str(), target.c_str()) != 0) {
            r.error = "cannot rename " + previous + " to " + target + ": " + Errno();
            return r;
        }
    } else if (!IsDirectory(target)) {
        r.error = target + " is not a directory";
        return r;
    } else if (!Swap(target, previous, mode, &r.error)) {
        // The same test as after a failed swap in InstallPackage, but nothing is removed here: the
        // directory still in place is the only older copy.
        r.installed = !IsDirectory(previous);
        return r;
    }
    r.installed = true;
    // Flushes the parent, where the names live, so that the renames last through a crash.
    SyncDir(Parent(target));
    return r;
}

}  // namespace sdbcli
