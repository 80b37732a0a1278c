// The command's capture conversion on arbitrary bytes: each input is a file
// handed to the conversion (gzip, pcapng, the other byte order, nanosecond
// timestamps, into a classic capture in memory, then the walk over its
// records), and the same bytes read as a stream into window spools, as
// standard input is read. A small memory limit lets the refusals at the
// limit run too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "capture_input.h"
#include "packet_source.h"
#include "spool.h"

namespace {

constexpr uint64_t kLimit = 1 << 20;

struct Spooled {
    fingerscan_tool::Spool spool;
    uint64_t windows = 0;
};

void Add(u_char *user, const struct pcap_pkthdr *header, const u_char *data) {
    auto *s = reinterpret_cast<Spooled *>(user);
    if (s->spool.Add(*header, data) == fingerscan_tool::Spool::Append::kFull) {
        ++s->windows;
        if (s->spool.Start(fingerscan_tool::Spool::kMinCap)) {
            s->spool.Add(*header, data);
        }
    }
    // A window never holds more than its cap, whatever the records claim.
    if (s->spool.bytes() > fingerscan_tool::Spool::kMinCap) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int fd = memfd_create("fuzz-capture", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t put = write(fd, data + done, size - done);
        if (put <= 0) {
            close(fd);
            return 0;
        }
        done += static_cast<size_t>(put);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    {
        fingerscan_tool::CaptureInput input;
        input.set_limit(kLimit);
        if (input.Open(path.c_str())) {
            input.CountRecords();
        }
    }
    lseek(fd, 0, SEEK_SET);
    {
        static volatile int stop = 0;
        fingerscan_tool::PacketSource source;
        Spooled spooled;
        if (source.OpenStream(fd, &stop) && spooled.spool.Start(fingerscan_tool::Spool::kMinCap)) {
            source.Dispatch(Add, reinterpret_cast<u_char *>(&spooled));
            spooled.spool.Flush();
            source.warnings();
        }
    }
    close(fd);
    return 0;
}
