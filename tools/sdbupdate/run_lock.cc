#include "run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sdbcli {

namespace {

// Gives 0 unless the file starts with a positive number ended by a newline or the end of the text;
// a new holder may not have written its id yet.
pid_t ReadHolder(int fd) {
    char buf[32] = {0};
    const ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
    if (n <= 0) {
        return 0;
    }
    char *end = nullptr;
    const long pid = std::strtol(buf, &end, 10);
    return pid > 0 && (*end == '\n' || *end == '\0') ? static_cast<pid_t>(pid) : 0;
}

// The monotonic clock keeps a change of the system time from stretching or cutting the wait.
double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

RunLock::~RunLock() {
    Release();
}

void RunLock::Release() {
    if (fd_ >= 0) {
        close(fd_);  // the lock goes with the descriptor
        fd_ = -1;
    }
}

RunLock::Result RunLock::Acquire(const std::string &dir, unsigned wait_seconds,
                                 std::string *message) {
    Release();
    if (!own_.Open(dir, message)) {
        *message = "cannot open the lock file " + PathFor(dir) + ": " + std::strerror(errno);
        return Result::kError;
    }
    return Acquire(own_, wait_seconds, message);
}

RunLock::Result RunLock::Acquire(const SafeDir &dir, unsigned wait_seconds, std::string *message,
                                 const std::function<bool()> &stop) {
    Release();
    holder_ = 0;
    const std::string path = dir.PathOf(kName);
    // Close-on-exec: a hook that leaves a daemon behind must not keep the
    // lock. Never truncated on open: that would happen before the checks.
    std::string why;
    const int fd = dir.OpenFile(kName, O_RDWR | O_CREAT, 0644, &why);
    if (fd < 0) {
        *message = "cannot open the lock file: " + why;
        return Result::kError;
    }
    const double deadline = Now() + wait_seconds;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            *message = "cannot lock " + path + ": " + std::strerror(errno);
            close(fd);
            return Result::kError;
        }
        if (stop && stop()) {
            *message = "interrupted while waiting for the lock on " + dir.Path() +
                       "; nothing was sent to the server";
            close(fd);
            return Result::kInterrupted;
        }
        if (Now() >= deadline) {
            holder_ = ReadHolder(fd);
            *message = "another sdbupdate (" +
                       (holder_ > 0 ? "process " + std::to_string(holder_)
                                    : std::string("process id unknown")) +
                       ") holds the lock on " + dir.Path();
            if (wait_seconds > 0) {
                *message += " (waited " + std::to_string(wait_seconds) + " s)";
            }
            close(fd);
            return Result::kBusy;
        }
        usleep(50000);
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        *message = "cannot write the lock file " + path + ": " + std::strerror(errno);
        close(fd);
        return Result::kError;
    }
    fd_ = fd;
    return Result::kAcquired;
}

}  // namespace sdbcli
