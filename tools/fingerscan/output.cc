#include "output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace fingerscan_tool {

bool Emit(FILE *stream, const std::string &text, const char *what) {
    if (fwrite(text.data(), 1, text.size(), stream) != text.size() || fflush(stream) != 0) {
        fprintf(stderr, "fingerscan: writing %s: %s\n", what, strerror(errno));
        return false;
    }
    return true;
}

bool WriteAll(int fd, const void *data, size_t n) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (n > 0) {
        const ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

namespace {

bool CannotWrite(const char *path, int error) {
    fprintf(stderr, "fingerscan: %s: cannot be written: %s\n", path, strerror(error));
    return false;
}

}  // namespace

bool WriteFile(const char *path, const std::string &text) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return CannotWrite(path, errno);
    }
    bool ok = WriteAll(fd, text.data(), text.size());
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    return ok || CannotWrite(path, error);
}

bool ReplaceFile(const char *path, const std::string &text) {
    const std::string temporary = std::string(path) + ".tmp-" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && WriteAll(fd, text.data(), text.size());
    if (fd >= 0 && close(fd) != 0) {
        ok = false;
    }
    if (ok && rename(temporary.c_str(), path) == 0) {
        return true;
    }
    const int error = errno;
    unlink(temporary.c_str());
    return CannotWrite(path, error);
}

StdoutCapture::StdoutCapture() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    sink_ = memfd_create("fingerscan-messages", MFD_CLOEXEC);
    if (saved_ >= 0 && sink_ >= 0) {
        dup2(sink_, STDOUT_FILENO);
    }
}

std::string StdoutCapture::Finish() {
    std::string text;
    if (saved_ < 0) {
        return text;
    }
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    if (sink_ >= 0) {
        char buffer[4096];
        ssize_t n;
        lseek(sink_, 0, SEEK_SET);
        while ((n = read(sink_, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        close(sink_);
        sink_ = -1;
    }
    return text;
}

}  // namespace fingerscan_tool
