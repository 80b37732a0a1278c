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

bool Rename(const std::string &from, const std::string &to, std::string *error) {
    if (rename(from.c_str(), to.c_str()) != 0) {
        *error = "cannot rename " + from + " to " + to + ": " + Errno();
        return false;
    }
    return true;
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

ino_t TreeId(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? st.st_ino : 0;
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

namespace {

bool CheckTarget(const std::string &dir, std::string *error) {
    const std::string target = InstallDirName(dir);
    if (target.empty() || target == "/" || target == "." || target == "..") {
        *error = "'" + dir + "' cannot be an install directory";
        return false;
    }
    if (Exists(target) && !IsDirectory(target)) {
        *error = target + " is not a directory";
        return false;
    }
    return true;
}

// Moves what DIR.previous holds out of the way, to be removed at the end.
bool Discard(const std::string &dir, std::string *error) {
    const std::string previous = PreviousDirName(dir);
    if (!Exists(previous)) {
        return true;
    }
    return RemoveTree(DiscardDirName(dir), error) && Rename(previous, DiscardDirName(dir), error);
}

InstallResult FinishInstall(const Step &step, SwapMode mode) {
    InstallResult r;
    const std::string &target = step.dir;
    const std::string staging = StagingDirName(target);
    const std::string previous = PreviousDirName(target);
    if (TreeId(staging) == step.incoming) {
        if (step.outgoing != 0 && TreeId(target) == step.outgoing) {
            // Swap first, so that DIR never goes missing where the
            // filesystem can exchange; the replaced tree then moves on.
            if (!Discard(target, &r.error)) {
                return r;
            }
            const bool exchanged =
                mode == SwapMode::kExchange && renameat2(AT_FDCWD, target.c_str(), AT_FDCWD,
                                                         staging.c_str(), RENAME_EXCHANGE) == 0;
            if (!exchanged && mode == SwapMode::kExchange && errno != EINVAL && errno != ENOSYS &&
                errno != ENOTSUP) {
                r.error = "cannot exchange " + target + " and " + staging + ": " + Errno();
                return r;
            }
            // Without an exchange DIR is missing between the two renames.
            if (!exchanged &&
                (!Rename(target, previous, &r.error) || !Rename(staging, target, &r.error))) {
                return r;
            }
        } else if (!Exists(target)) {
            if (!Rename(staging, target, &r.error)) {
                return r;
            }
        } else {
            r.error = target + " holds content this install did not expect; " + staging +
                      " is left as it is";
            return r;
        }
    }
    if (TreeId(target) != step.incoming) {
        r.error = "the unpacked package is no longer in " + staging + " or " + target;
        return r;
    }
    r.installed = true;
    if (step.outgoing != 0 && TreeId(staging) == step.outgoing) {
        if (!Discard(target, &r.error)) {
            return r;
        }
        if (!Rename(staging, previous, &r.error)) {
            r.error = "cannot keep the previous content as " + previous + ": " + r.error;
            return r;
        }
    }
    if (!RemoveTree(DiscardDirName(target), &r.error)) {
        return r;
    }
    SyncDir(Parent(target));
    return r;
}

InstallResult FinishRollBack(const Step &step, SwapMode mode) {
    InstallResult r;
    const std::string &target = step.dir;
    const std::string previous = PreviousDirName(target);
    const std::string park = target + ".swap";
    if (TreeId(previous) == step.incoming) {
        if (step.outgoing != 0 && TreeId(target) == step.outgoing) {
            if (!Swap(target, previous, mode, &r.error)) {
                r.installed = TreeId(target) == step.incoming;
                return r;
            }
        } else if (!Exists(target)) {
            if (!Rename(previous, target, &r.error)) {
                return r;
            }
        }
    }
    if (TreeId(target) != step.incoming) {
        r.error = "the content to roll back to is no longer in " + previous + " or " + target;
        return r;
    }
    r.installed = true;
    // Three plain renames stopped after the second: the rest of the swap.
    if (step.outgoing != 0 && TreeId(park) == step.outgoing && !Exists(previous) &&
        !Rename(park, previous, &r.error)) {
        return r;
    }
    SyncDir(Parent(target));
    return r;
}

}  // namespace

bool PrepareInstall(const std::string &dir, const std::string &archive, const Unpacker &unpack,
                    Step *step, std::string *error) {
    const std::string target = InstallDirName(dir);
    const std::string staging = StagingDirName(dir);
    if (!CheckTarget(dir, error)) {
        return false;
    }
    std::error_code ec;
    fs::create_directories(Parent(target), ec);
    if (ec) {
        *error = "cannot create " + Parent(target) + ": " + ec.message();
        return false;
    }
    // A DIR.new or DIR.discard left by a run that died is ours to replace.
    if (!RemoveTree(staging, error) || !RemoveTree(DiscardDirName(dir), error)) {
        return false;
    }
    if (mkdir(staging.c_str(), 0755) != 0) {
        *error = "cannot create " + staging + ": " + Errno();
        return false;
    }
    std::string why;
    if (!unpack(archive, staging, &why)) {
        std::string ignored;
        RemoveTree(staging, &ignored);
        *error = why + "; " + target + " is unchanged";
        return false;
    }
    SyncTree(staging);
    *step = {Step::Kind::kInstall, target, TreeId(staging), TreeId(target)};
    return true;
}

bool PrepareRollBack(const std::string &dir, Step *step, std::string *error) {
    const std::string target = InstallDirName(dir);
    const std::string previous = PreviousDirName(dir);
    if (!IsDirectory(previous)) {
        *error = "nothing to roll back to: " + previous + " does not exist";
        return false;
    }
    if (!CheckTarget(dir, error)) {
        return false;
    }
    *step = {Step::Kind::kRollBack, target, TreeId(previous), TreeId(target)};
    return true;
}

InstallResult FinishStep(const Step &step, SwapMode mode) {
    return step.kind == Step::Kind::kInstall ? FinishInstall(step, mode)
                                             : FinishRollBack(step, mode);
}

InstallResult InstallPackage(const std::string &dir, const std::string &archive,
                             const Unpacker &unpack, SwapMode mode) {
    Step step;
    InstallResult r;
    if (!PrepareInstall(dir, archive, unpack, &step, &r.error)) {
        return r;
    }
    return FinishStep(step, mode);
}

InstallResult RollBack(const std::string &dir, SwapMode mode) {
    Step step;
    InstallResult r;
    if (!PrepareRollBack(dir, &step, &r.error)) {
        return r;
    }
    return FinishStep(step, mode);
}

}  // namespace sdbcli
