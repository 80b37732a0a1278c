// The buffered capture reader: the global header's checks, and records read
// in large chunks from a stdio stream. Records are handed out where they lie
// in the chunk.
#ifndef FINGERSCAN_PCAP_READER_H
#define FINGERSCAN_PCAP_READER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "fingerscan_internal.h"

namespace fingerscan {

constexpr size_t kGlobalHeader = 24;
constexpr size_t kRecordHeader = 16;
constexpr uint32_t kMagicMicro = 0xA1B2C3D4;
constexpr uint32_t kMagicNano = 0xA1B23C4D;  // the record times' fraction in nanoseconds

inline uint32_t Be16(const uint8_t *p) {
    return (uint32_t{p[0]} << 8) | p[1];
}

inline uint32_t Native32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// The captured length of the record header at p.
inline uint32_t CapturedLength(const uint8_t *record) {
    return Native32(record + 8);
}

// Reading in chunks keeps the per-record cost far below that of one stdio
// call per header and per body; only a record cut by the chunk's end is
// moved to the chunk's front.
constexpr size_t kChunk = 256 * 1024;

struct PcapReader {
    FILE *stream;
    size_t pos;
    size_t end;
    bool drained;                 // a short read: nothing more comes
    uint8_t *chunk;               // kChunk bytes
    uint8_t frame[kFrameBuffer];  // the decoded part of a longer record
};

// Starts reading the stream afresh (null: no stream).
void BindReader(PcapReader &r, FILE *stream);

inline size_t Available(const PcapReader &r) {
    return r.end - r.pos;
}

inline bool Exhausted(const PcapReader &r) {
    return r.drained && Available(r) == 0;
}

// Tries to have n contiguous bytes buffered (n <= kChunk); false when the
// stream ends or fails first. Whatever arrived stays buffered.
bool Fill(PcapReader &r, size_t n);

// Consumes up to n bytes without keeping them; returns the number consumed.
uint64_t Skip(PcapReader &r, uint64_t n);

// The checks of the 24-byte global header, with their messages; got is the
// number of bytes that arrived. FINGER_OK or FINGER_BAD_FILE.
int CheckGlobalHeader(const uint8_t *header, size_t got);

// One record taken from the reader: its first captured bytes (at most the
// frame buffer's worth) and their number.
struct Record {
    const uint8_t *frame;
    int32_t kept;
};

// The next record that lies wholly in the chunk and is no longer than the
// frame buffer, without a refill; false for the one cut by the chunk's end,
// a longer one and the end of the data (left to NextRecord).
inline bool NextBuffered(PcapReader &r, Record *out) {
    const size_t left = r.end - r.pos;
    if (left < kRecordHeader) {
        return false;
    }
    const uint8_t *record = r.chunk + r.pos;
    const uint32_t captured = CapturedLength(record);
    if (captured > kFrameBuffer || left - kRecordHeader < captured) {
        return false;
    }
    r.pos += kRecordHeader + captured;
    *out = Record{record + kRecordHeader, static_cast<int32_t>(captured)};
    return true;
}

// The next record, refilling the chunk as needed; false when no complete
// record remains (a partial header or a truncated last record ends the
// data, uncounted).
bool NextRecord(PcapReader &r, Record *out);

}  // namespace fingerscan

#endif
