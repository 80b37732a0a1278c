// The run lock: one sdbupdate at a time per update directory. It is an flock
// on DIR/sdbupdate.lock, released by the kernel however the process ends, and
// the file holds the holder's process id for the message of a run that finds
// it taken.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "safe_dir.h"

namespace sdbcli {

class RunLock {
  public:
    enum class Result { kAcquired, kBusy, kError, kInterrupted };

    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    // Takes the lock of dir, trying for up to wait_seconds while another
    // process holds it. kBusy, kError and kInterrupted leave the reason in
    // *message; for kBusy holder() is the holder's process id (0 when it
    // could not be read).
    // The lock file is a regular file with one link, never reached through a
    // link. While waiting, stop is asked every 50 ms; when it says yes the
    // wait ends with kInterrupted.
    Result Acquire(const SafeDir &dir, unsigned wait_seconds, std::string *message,
                   const std::function<bool()> &stop = nullptr);
    // The same for a directory not opened yet.
    Result Acquire(const std::string &dir, unsigned wait_seconds, std::string *message);
    void Release();
    pid_t holder() const { return holder_; }

    static constexpr const char *kName = "sdbupdate.lock";
    static std::string PathFor(const std::string &dir) { return dir + "/" + kName; }

  private:
    SafeDir own_;  // for the overload that opens the directory itself
    int fd_ = -1;
    pid_t holder_ = 0;
};

}  // namespace sdbcli
