// libFuzzer target: arbitrary bytes as a capture file, analysed on the
// calling thread and on worker threads, which must agree on the result code
// and on every byte of the record. The records after the global header are
// repeated until the file spans several of the workers' read blocks, so the
// chain of record headers crosses block ends, also through truncated and
// overlong records.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fingerscan.h"
#include "fingerscan_internal.h"

namespace {

constexpr size_t kHeader = 24;
constexpr size_t kSpan = 400 * 1024;  // about three read blocks

struct Run {
    int code;
    FingerResult record;
};

// One analysis of the file behind fd, from its start.
void Analyse(int fd, unsigned workers, Run *run) {
    memset(&run->record, 0, sizeof(run->record));
    run->code = -1;
    if (InitialProgram() != 0) {
        ReleaseGloableVar();
        return;
    }
    FILE *stream = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(dup(fd), "rb") : nullptr;
    if (stream == nullptr) {
        ReleaseGloableVar();
        return;
    }
    run->code = workers > 1 ? DecodePcapFileInParallel(stream, workers) : DecodePcapFile(stream);
    fclose(stream);
    if (run->code == 0) {
        OutputResult(&run->record);
    }
    ReleaseGloableVar();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    if (size > kHeader) {
        while (file.size() < kSpan) {
            file.insert(file.end(), data + kHeader, data + size);
        }
    }
    // A memory file is a regular file: the workers read it with pread.
    const int fd = memfd_create("capture", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
        close(fd);
        return 0;
    }
    static Run plain, shared;
    Analyse(fd, 1, &plain);
    Analyse(fd, 3, &shared);
    close(fd);
    if (plain.code != shared.code ||
        memcmp(&plain.record, &shared.record, sizeof(plain.record)) != 0) {
        fprintf(stderr, "workers disagree: result %d against %d\n", shared.code, plain.code);
        abort();
    }
    return 0;
}
