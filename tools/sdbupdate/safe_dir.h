// Files in a directory that other programs may be able to write to. The
// directory is opened once and every file in it is reached relative to that
// descriptor, never through a link: a symbolic link, a hard link to a file
// elsewhere, a FIFO or a device found where a file should be is refused with
// a message naming it. Replacements go through a temporary beside the file,
// flushed and renamed over it, so a crash leaves the old or the new content.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace sdbcli {

class SafeDir {
  public:
    SafeDir() = default;
    ~SafeDir();
    SafeDir(const SafeDir &) = delete;
    SafeDir &operator=(const SafeDir &) = delete;

    // Opens dir, which must be a directory (a link naming one is followed:
    // the operator chose the path).
    bool Open(const std::string &dir, std::string *error);
    // Opens relative below parent ("a/b"; "" is parent itself), each step
    // reached without following a link; with create, missing steps are
    // made. A link or a file on the way is refused with a message naming
    // it. errno is ENOENT when a step is missing.
    bool OpenBelow(const SafeDir &parent, const std::string &relative, bool create,
                   std::string *error);
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    const std::string &Path() const { return path_; }
    std::string PathOf(const std::string &name) const { return path_ + "/" + name; }

    // Opens name (no slash in it) with flags (O_RDONLY or O_RDWR, O_CREAT
    // to create it), close-on-exec, without following a link and without
    // waiting on a FIFO; -1 unless it is a regular file with one link, with
    // *error naming it. errno is ENOENT for a missing file.
    int OpenFile(const std::string &name, int flags, mode_t mode, std::string *error) const;

    // The content of name, at most limit bytes (a longer file is refused),
    // or no value when there is no such file. False when it cannot be read.
    bool ReadFile(const std::string &name, size_t limit, std::optional<std::string> *text,
                  std::string *error) const;

    // Makes name hold text: written to name.tmp (whatever was there is
    // removed first), flushed, renamed over name, and the directory flushed.
    // The caller holds a lock that makes name.tmp its own.
    bool Replace(const std::string &name, const std::string &text, mode_t mode,
                 std::string *error) const;

    // Removes name (a link is removed, never followed) and flushes the
    // directory; a missing file is no error.
    bool Remove(const std::string &name, std::string *error) const;

    // Moves name to toName in to and flushes both directories. A plain file
    // at toName is replaced; anything else there is refused, named.
    bool MoveTo(const std::string &name, const SafeDir &to, const std::string &toName,
                std::string *error) const;

    // Removes the directory name if it is empty; one still holding files
    // (a partial download) stays.
    void RemoveIfEmpty(const std::string &name) const;

    // Why what lies at name is not a plain file of ours ("" when it is, or
    // when nothing is there).
    std::string Trouble(const std::string &name) const;

  private:
    int fd_ = -1;
    std::string path_;
};

// Why st is not a regular file with one link, "" when it is; path names it.
std::string NotAPlainFile(const std::string &path, const struct stat &st);

}  // namespace sdbcli
