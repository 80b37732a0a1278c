// The buffered capture reader.
#include "pcap_reader.h"

#include <errno.h>
#include <unistd.h>

#include "tessel.h"

namespace fingerscan {

namespace {

constexpr uint32_t kMagicMicro = 0xA1B2C3D4;
constexpr uint32_t kMagicNano = 0xA1B23C4D;
constexpr uint32_t kLinkEthernet = 1;

}  // namespace

void BindReader(PcapReader &r, FILE *stream) {
    r.stream = stream;
    r.pos = 0;
    r.end = 0;
    r.drained = false;
}

size_t ReadInto(PcapReader &r, uint8_t *to, size_t want) {
    if (r.stream != nullptr) {
        return fread_unlocked(to, 1, want, r.stream);
    }
    size_t got = 0;
    while (got < want && r.offset < r.limit) {
        const uint64_t left = r.limit - r.offset;
        const ssize_t n = pread(r.fd, to + got, want - got < left ? want - got : left,
                                static_cast<off_t>(r.offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            r.failed = n < 0;
            break;
        }
        got += static_cast<size_t>(n);
        r.offset += static_cast<uint64_t>(n);
    }
    return got;
}

bool Fill(PcapReader &r, size_t n) {
    if (r.end - r.pos >= n) {
        return true;
    }
    if (r.drained) {
        return false;
    }
    if (r.pos != 0) {
        memmove_s(r.chunk, kChunk, r.chunk + r.pos, r.end - r.pos);
        r.end -= r.pos;
        r.pos = 0;
    }
    while (r.end < n) {
        const size_t want = kChunk - r.end;
        const size_t got = ReadInto(r, r.chunk + r.end, want);
        r.end += got;
        if (got < want) {
            r.drained = true;
            break;
        }
    }
    return r.end >= n;
}

uint64_t Skip(PcapReader &r, uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
        if (Available(r) == 0 && !Fill(r, 1)) {
            break;
        }
        const uint64_t step = n - done < Available(r) ? n - done : Available(r);
        r.pos += static_cast<size_t>(step);
        done += step;
    }
    return done;
}

int CheckGlobalHeader(const uint8_t *header, size_t got) {
    if (got < kGlobalHeader) {
        printf("\r\nfile read error = %d", static_cast<int>(got));
        return FINGER_BAD_FILE;
    }
    const uint32_t magic = Native32(header);
    // Only the reader's own byte order is accepted; swapped files fail here.
    if (magic != kMagicMicro && magic != kMagicNano) {
        printf("\r\nThe file type is incorrect");
        return FINGER_BAD_FILE;
    }
    if (Native32(header + 20) != kLinkEthernet) {
        printf("\r\nfile type is not ethernet");
        return FINGER_BAD_FILE;
    }
    return FINGER_OK;
}

bool NextRecord(PcapReader &r, Record *out) {
    if (!Fill(r, kRecordHeader)) {
        r.pos = r.end;  // a partial header is the end of the data
        return false;
    }
    const uint32_t captured = CapturedLength(r.chunk + r.pos);
    const size_t kept = captured < kFrameBuffer ? captured : kFrameBuffer;
    if (!Fill(r, kRecordHeader + kept)) {
        r.pos = r.end;  // a truncated last record is ignored
        return false;
    }
    const uint8_t *frame = r.chunk + r.pos + kRecordHeader;
    r.pos += kRecordHeader + kept;
    ++r.records;
    if (captured > kFrameBuffer) {
        // The first 2048 bytes are decoded; the rest is read past so that
        // the stream stays in step, and a record cut short counts for
        // nothing.
        memcpy_s(r.frame, sizeof(r.frame), frame, kept);
        frame = r.frame;
        if (Skip(r, captured - kFrameBuffer) < captured - kFrameBuffer) {
            --r.records;
            return false;
        }
    }
    *out = Record{frame, static_cast<int32_t>(kept)};
    return true;
}

}  // namespace fingerscan
