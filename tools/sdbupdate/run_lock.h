// The run lock: one sdbupdate at a time per update directory. It is an flock
// on DIR/sdbupdate.lock, released by the kernel however the process ends, and
// the file holds the holder's process id for the message of a run that finds
// it taken.
#pragma once

#include <sys/types.h>

#include <string>

namespace sdbcli {

class RunLock {
  public:
    enum class Result { kAcquired, kBusy, kError };

    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    // Takes the lock of dir, trying for up to wait_seconds while another
    // process holds it. kBusy and kError leave the reason in *message; for
    // kBusy holder() is the holder's process id (0 when it could not be read).
    Result Acquire(const std::string &dir, unsigned wait_seconds, std::string *message);
    void Release();
    pid_t holder() const { return holder_; }

    static std::string PathFor(const std::string &dir) { return dir + "/sdbupdate.lock"; }

  private:
    int fd_ = -1;
    pid_t holder_ = 0;
};

}  // namespace sdbcli
