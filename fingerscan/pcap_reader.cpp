// The buffered capture reader.
#include "pcap_reader.h"

#include "tessel.h"

namespace fingerscan {

namespace {

constexpr uint32_t kLinkEthernet = 1;

}  // namespace

void BindReader(PcapReader &r, FILE *stream) {
    r.stream = stream;
    r.pos = 0;
    r.end = 0;
    r.drained = false;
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
        const size_t got = fread_unlocked(r.chunk + r.end, 1, want, r.stream);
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
    if (captured > kFrameBuffer) {
        // The first 2048 bytes are decoded; the rest is read past so that
        // the stream stays in step, and a record cut short counts for
        // nothing.
        memcpy_s(r.frame, sizeof(r.frame), frame, kept);
        frame = r.frame;
        if (Skip(r, captured - kFrameBuffer) < captured - kFrameBuffer) {
            return false;
        }
    }
    *out = Record{frame, static_cast<int32_t>(kept)};
    return true;
}

}  // namespace fingerscan
