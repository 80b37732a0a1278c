/*
 * Opens, reads, replaces, moves and removes files through one held directory descriptor. Open or
 * OpenBelow must succeed before the file calls, which pass that descriptor to the *at system
 * calls. OpenFile and Trouble judge what they find with NotAPlainFile, ReadFile builds on
 * OpenFile, and MoveTo asks Trouble about its target. ReadFile also reads errno after OpenFile, so
 * the order in which errno is saved and restored matters.
 */
#include "safe_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sdbcli {

namespace {

std::string Why(int err) {
    return std::strerror(err);
}

bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The link test needs a stat taken without following links, as Trouble does. A link count of 0, a
// file removed while open, is refused as well.
std::string NotAPlainFile(const std::string &path, const struct stat &st) {
    if (S_ISLNK(st.st_mode)) {
        return path + " is a symbolic link; links in this directory are never followed (remove it)";
    }
    if (S_ISDIR(st.st_mode)) {
        return path + " is a directory, not a file";
    }
    if (!S_ISREG(st.st_mode)) {
        return path + " is not a regular file (a FIFO, socket or device)";
    }
    if (st.st_nlink != 1) {
        return path + " has " + std::to_string(st.st_nlink) +
               " hard links; a file with other names is never written (remove it)";
    }
    return "";
}

SafeDir::~SafeDir() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// A directory held before is closed first, so a failed Open leaves the object closed, unlike
// OpenBelow, which changes nothing until its walk has succeeded.
bool SafeDir::Open(const std::string &dir, std::string *error) {
    if (fd_ >= 0) {
        close(fd_);
    }
    path_ = dir;
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        *error = "cannot open the directory " + dir + ": " + Why(errno);
        return false;
    }
    return true;
}

bool SafeDir::OpenBelow(const SafeDir &parent, const std::string &relative, bool create,
                        std::string *error) {
    std::string path = parent.path_;
    int fd = fcntl(parent.fd_, F_DUPFD_CLOEXEC, 0);
    // Each turn takes one step and swaps fd for the next directory. For "a/b" the steps are "a"
    // (slash 1, start 2) and "b" (slash 3, start 4); 4 is past the size 3 and ends the loop.
    for (size_t start = 0; fd >= 0 && start < relative.size();) {
        const size_t slash = std::min(relative.find('/', start), relative.size());
        const std::string step = relative.substr(start, slash - start);
        start = slash + 1;
        path += "/" + step;
        // An empty step comes from a leading or doubled slash; ".." would climb out of parent.
        if (step.empty() || step == "." || step == "..") {
            *error = "cannot name a directory by " + path;
            close(fd);
            errno = EINVAL;
            return false;
        }
        // EEXIST is let through because the openat below decides whether what exists is a
        // directory.
        if (create && mkdirat(fd, step.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = "cannot create " + path + ": " + Why(errno);
            close(fd);
            return false;
        }
        const int next = openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept because fstatat and close may overwrite errno, and put back at the end of the turn
        // so a caller can still tell ENOENT.
        const int err = errno;
        struct stat st {};
        if (next < 0 && err != ENOENT && fstatat(fd, step.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            *error = S_ISLNK(st.st_mode) ? NotAPlainFile(path, st) : path + " is not a directory";
        } else if (next < 0) {
            *error = "cannot open the directory " + path + ": " + Why(err);
        }
        close(fd);
        fd = next;
        errno = err;
    }
    if (fd < 0) {
        // An unchanged path means no step was tried: duplicating parent's descriptor failed, and
        // no message has been set yet.
        if (path == parent.path_) {
            *error = "cannot open the directory " + path + ": " + Why(errno);
        }
        return false;
    }
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = fd;
    path_ = path;
    return true;
}

std::string SafeDir::Trouble(const std::string &name) const {
    struct stat st {};
    if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? "" : "cannot examine " + PathOf(name) + ": " + Why(errno);
    }
    return NotAPlainFile(PathOf(name), st);
}

int SafeDir::OpenFile(const std::string &name, int flags, mode_t mode, std::string *error) const {
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. O_NOFOLLOW guards just the last path component,
    // which is enough as name has no slash.
    const int fd =
        openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) {
        const int err = errno;
        const std::string trouble = err == ENOENT ? "" : Trouble(name);
        *error = !trouble.empty() ? trouble : "cannot open " + PathOf(name) + ": " + Why(err);
        errno = err;
        return -1;
    }
    struct stat st {};
    std::string why;
    // Examines the descriptor, not the name, so the verdict holds for the very file that was
    // opened even if the name changes meanwhile.
    if (fstat(fd, &st) != 0) {
        why = "cannot examine " + PathOf(name) + ": " + Why(errno);
    } else {
        why = NotAPlainFile(PathOf(name), st);
    }
    // Reads and writes of a regular file never wait; the flag was for the open.
    const int fl = why.empty() ? fcntl(fd, F_GETFL) : -1;
    if (why.empty() && (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)) {
        why = "cannot use " + PathOf(name) + ": " + Why(errno);
    }
    if (!why.empty()) {
        close(fd);
        *error = why;
        // A fixed value other than ENOENT, or ReadFile would take a refused file for a missing
        // one.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool SafeDir::ReadFile(const std::string &name, size_t limit, std::optional<std::string> *text,
                       std::string *error) const {
    text->reset();
    const int fd = OpenFile(name, O_RDONLY, 0, error);
    if (fd < 0) {
        // A missing file is success with no value in *text, although OpenFile has put a message in
        // *error.
        return errno == ENOENT;
    }
    std::string got;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = "cannot read " + PathOf(name) + ": " + Why(errno);
            close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        // Counts the bytes actually read, so a file growing meanwhile is still bounded. With a
        // limit of 10000, reads of 8192 and 1808 pass; one byte more is refused.
        if (got.size() + static_cast<size_t>(n) > limit) {
            *error = PathOf(name) + " is larger than " + std::to_string(limit) + " bytes";
            close(fd);
            return false;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    *text = std::move(got);
    return true;
}

bool SafeDir::Replace(const std::string &name, const std::string &text, mode_t mode,
                      std::string *error) const {
    const std::string tmp = name + ".tmp";
    // A leftover temporary would make the O_EXCL create below fail.
    if (unlinkat(fd_, tmp.c_str(), 0) != 0 && errno != ENOENT) {
        *error = "cannot remove " + PathOf(tmp) + ": " + Why(errno);
        return false;
    }
    const int fd =
        openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = "cannot create " + PathOf(tmp) + ": " + Why(errno);
        return false;
    }
    // The data is flushed before the rename; otherwise a crash could leave name pointing at
    // content that never reached the disk.
    const bool written = WriteAll(fd, text) && fsync(fd) == 0;
    const int err = errno;
    close(fd);
    if (!written || renameat(fd_, tmp.c_str(), fd_, name.c_str()) != 0) {
        *error = "cannot write " + PathOf(name) + ": " + Why(written ? errno : err);
        unlinkat(fd_, tmp.c_str(), 0);
        return false;
    }
    // The rename itself is sure to survive a crash only once the directory is flushed. A failure
    // here returns false though name already holds the new text.
    if (fsync(fd_) != 0) {
        *error = "cannot flush " + path_ + ": " + Why(errno);
        return false;
    }
    return true;
}

bool SafeDir::Remove(const std::string &name, std::string *error) const {
    if (unlinkat(fd_, name.c_str(), 0) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        *error = "cannot remove " + PathOf(name) + ": " + Why(errno);
        return false;
    }
    if (fsync(fd_) != 0) {
        *error = "cannot flush " + path_ + ": " + Why(errno);
        return false;
    }
    return true;
}

bool SafeDir::MoveTo(const std::string &name, const SafeDir &to, const std::string &toName,
                     std::string *error) const {
    if (const std::string why = to.Trouble(toName); !why.empty()) {
        *error = why;
        return false;
    }
    if (renameat(fd_, name.c_str(), to.fd_, toName.c_str()) != 0) {
        *error = "cannot move " + PathOf(name) + " to " + to.PathOf(toName) + ": " + Why(errno);
        return false;
    }
    // The target directory goes first, so the new entry is flushed before the removal of the old
    // one.
    for (const SafeDir *d : {&to, this}) {
        if (fsync(d->fd_) != 0) {
            *error = "cannot flush " + d->path_ + ": " + Why(errno);
            return false;
        }
    }
    return true;
}

void SafeDir::RemoveIfEmpty(const std::string &name) const {
    // ENOTEMPTY and ENOENT are the expected answers; nothing else is lost.
    unlinkat(fd_, name.c_str(), AT_REMOVEDIR);
}

}  // namespace sdbcli
