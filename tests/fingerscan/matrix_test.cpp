// Fingerprint matrix: dominant bytes and their thresholds, rows by shared
// frequency, and segments of the rows.
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using Matrix = FingerState;

// Feeds text to ScanPayload as one payload of the given class. The return check alone does not
// show that a payload was counted, since ignored arguments also return 0; tests that care look at
// payload_count or the dominant bytes.
void Scan(const std::string &payload, int finger_class = 0) {
    EXPECT_EQ(ScanPayload(reinterpret_cast<const uint8_t *>(payload.data()),
                          static_cast<uint32_t>(payload.size()), finger_class),
              0);
}

TEST_F(Matrix, FirstPayloadDominatesEveryPosition) {
    Scan("GET /");
    const FingerClass &fc = g_all_fingers[0];
    EXPECT_EQ(fc.payload_count, 1u);
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(fc.dominant[p], static_cast<uint8_t>("GET /"[p])) << p;
        EXPECT_EQ(fc.dominant_count[p], 1u) << p;
    }
    // The text has five bytes, so position 5 is the first one no payload reached and must keep a
    // zero byte and a zero count.
    EXPECT_EQ(fc.dominant_count[5], 0u);
    EXPECT_EQ(fc.dominant[5], 0u);
    EXPECT_EQ(g_all_fingers[1].payload_count, 0u) << "other classes untouched";
}

// A byte takes a position over only when its count exceeds the dominant one: at A 1, B 1 the
// earlier A stays, and at B 2 it is replaced.
TEST_F(Matrix, TieKeepsTheDominantByteAndMajorityTakesOver) {
    Scan("A");
    Scan("B");
    EXPECT_EQ(g_all_fingers[0].dominant[0], 'A');
    EXPECT_EQ(g_all_fingers[0].dominant_count[0], 1u);
    Scan("B");
    EXPECT_EQ(g_all_fingers[0].dominant[0], 'B');
    EXPECT_EQ(g_all_fingers[0].dominant_count[0], 2u);
    // Losing dominance does not clear the loser's own tally.
    EXPECT_EQ(g_all_fingers[0].counts[0][uint8_t{'A'}], 1u);
}

TEST_F(Matrix, ThresholdGrowsWithThePayloadCount) {
    // 128 payloads: the threshold is 2, so a new byte at an untouched
    // position needs a third sighting before it becomes dominant.
    for (int i = 0; i < 128; ++i) {
        Scan("A");
    }
    const FingerClass &fc = g_all_fingers[0];
    // Each of these payloads also counts A at position 0, which ends at 128 + 3 = 131, while X at
    // position 1 goes 1, 2, 3 and only 3 exceeds the threshold.
    Scan("AX");
    Scan("AX");
    EXPECT_EQ(fc.dominant_count[1], 0u);
    EXPECT_EQ(fc.dominant[1], 0u);
    Scan("AX");
    EXPECT_EQ(fc.dominant[1], 'X');
    EXPECT_EQ(fc.dominant_count[1], 3u);
    EXPECT_EQ(fc.dominant_count[0], 131u);
}

TEST_F(Matrix, LongPayloadsCountTheirFirst512Bytes) {
    std::string payload(600, 'z');
    // Index 511 is the last counted position. A different byte there shows that it is reached, and
    // the zero count of z below shows that bytes 512 to 599 are not folded onto it.
    payload[511] = 'e';
    Scan(payload);
    const FingerClass &fc = g_all_fingers[0];
    EXPECT_EQ(fc.dominant[511], 'e');
    EXPECT_EQ(fc.counts[511][uint8_t{'z'}], 0u);
    EXPECT_EQ(fc.payload_count, 1u);
}

// Null data, zero length and classes outside 0 to 7 return 0 just as a counted payload does, so
// only the untouched payload counts and the kept row value 77 show that nothing happened.
TEST_F(Matrix, IgnoredArguments) {
    const uint8_t byte = 'q';
    EXPECT_EQ(ScanPayload(nullptr, 4, 0), 0);
    EXPECT_EQ(ScanPayload(&byte, 0, 0), 0);
    EXPECT_EQ(ScanPayload(&byte, 1, 8), 0);
    EXPECT_EQ(ScanPayload(&byte, 1, -1), 0);
    for (int c = 0; c < kFingerClasses; ++c) {
        EXPECT_EQ(g_all_fingers[c].payload_count, 0u) << c;
    }
    EXPECT_EQ(GetFingerByFreq(8), 0);
    uint8_t out[256];
    uint16_t row = 77;
    EXPECT_EQ(GetFingerTop5(out, 0, 8, &row), 0);
    EXPECT_EQ(row, 77);
}

TEST_F(Matrix, WithoutStateNothingHappens) {
    // TearDown releases again after this, so ReleaseGloableVar has to tolerate a second call.
    ReleaseGloableVar();
    const uint8_t byte = 'q';
    uint8_t out[256];
    uint16_t row = 0;
    EXPECT_EQ(ScanPayload(&byte, 1, 0), 0);
    EXPECT_EQ(GetFingerByFreq(0), 0);
    EXPECT_EQ(GetFingerTop5(out, 0, 0, &row), 0);
}

// Sets position p's dominant byte and count directly.
void SetDominant(int finger_class, int p, uint8_t byte, uint32_t count) {
    // The per-byte counts and payload_count stay as they were, so tests built on this exercise the
    // row code from dominant values alone.
    g_all_fingers[finger_class].dominant[p] = byte;
    g_all_fingers[finger_class].dominant_count[p] = count;
}

// Takes the half-open range from..to of a row. The explicit length keeps zero bytes in the string,
// which the check of an unwritten row needs.
std::string Row(int finger_class, int r, int from, int to) {
    const uint8_t *row = g_sub_finger->row[finger_class][r];
    return std::string(reinterpret_cast<const char *>(row) + from, static_cast<size_t>(to - from));
}

TEST_F(Matrix, DistinctCountsCollectedInOrderOfFirstAppearance) {
    uint32_t values[kFingerValueSlots] = {};
    uint32_t positions[kFingerValueSlots] = {};
    // Counts run from 100 to 130, and positions 31 to 39 repeat 100 to 108. Slots 0 to 28 take 100
    // to 128; 129 and 130 come too late to get one.
    for (int p = 0; p < 40; ++p) {
        SetDominant(1, p, 'a', 100 + static_cast<uint32_t>(p % 31));  // 31 distinct counts
    }
    GetFingerByFreqforFinger(1, values, positions);
    EXPECT_EQ(values[0], 100u);
    EXPECT_EQ(positions[0], 2u);  // p = 0 and 31
    EXPECT_EQ(values[28], 128u);
    EXPECT_EQ(positions[28], 1u);
    EXPECT_EQ(values[29], 0u) << "slot 29 is never filled";

    // Sorting must move each position tally with its value: 100, shared by two positions, goes
    // from slot 0 to slot 28.
    GetFingerByFreqforDescend(values, positions);
    EXPECT_EQ(values[0], 128u);
    EXPECT_EQ(positions[0], 1u);
    EXPECT_EQ(values[27], 101u);
    EXPECT_EQ(positions[27], 2u);
    EXPECT_EQ(values[28], 100u);
    EXPECT_EQ(positions[28], 2u);
    EXPECT_EQ(values[29], 0u);
}

TEST_F(Matrix, RowsForCountsSharedByTwoOrMorePositions) {
    SetDominant(2, 0, 'G', 5);
    SetDominant(2, 1, 'E', 5);
    SetDominant(2, 2, 'T', 5);
    SetDominant(2, 10, 'x', 9);
    SetDominant(2, 11, 'y', 9);
    SetDominant(2, 20, 'z', 7);  // alone with its count: no row
    SetDominant(2, 30, 'p', 3);
    SetDominant(2, 511, 'q', 3);
    // The other 504 positions share count 0 and still yield no row. Rows are numbered by falling
    // count, and the lone 7 leaves no gap, so 5 follows 9 directly.
    EXPECT_EQ(GetFingerByFreq(2), 3);
    // freq is flat with five entries per class, so class 2 starts at index 10.
    EXPECT_EQ(g_sub_finger->freq[2 * 5 + 0], 9);
    EXPECT_EQ(g_sub_finger->freq[2 * 5 + 1], 5);
    EXPECT_EQ(g_sub_finger->freq[2 * 5 + 2], 3);
    EXPECT_EQ(Row(2, 0, 8, 14), ",,xy,,");
    EXPECT_EQ(Row(2, 1, 0, 5), "GET,,");
    EXPECT_EQ(Row(2, 2, 29, 32), ",p,");
    EXPECT_EQ(Row(2, 2, 511, 512), "q");
    EXPECT_EQ(Row(2, 3, 0, 4), std::string(4, '\0')) << "rows beyond stay as they were";
    EXPECT_EQ(g_sub_finger->freq[2 * 5 + 3], 0);
}

TEST_F(Matrix, AtMostFiveRowsAndFrequencyKeptIn16Bits) {
    for (int v = 0; v < 7; ++v) {
        SetDominant(0, 2 * v, 'a', 70000 + static_cast<uint32_t>(v));
        SetDominant(0, 2 * v + 1, 'b', 70000 + static_cast<uint32_t>(v));
    }
    EXPECT_EQ(GetFingerByFreq(0), 5);
    // 70006 does not fit in 16 bits and is stored as 70006 - 65536 = 4470. Of the seven shared
    // counts the five highest remain, 70006 down to 70002.
    EXPECT_EQ(g_sub_finger->freq[0], static_cast<uint16_t>(70006));
    EXPECT_EQ(g_sub_finger->freq[4], static_cast<uint16_t>(70002));
    EXPECT_EQ(Row(0, 0, 12, 14), "ab");
}

TEST_F(Matrix, EveryPositionDifferentWritesNoRow) {
    for (int p = 0; p < kFingerPositions; ++p) {
        // Adding 1 keeps position 0 from having count 0; every count then belongs to a single
        // position, too few for a row.
        SetDominant(3, p, 'k', static_cast<uint32_t>(p) + 1);
    }
    EXPECT_EQ(GetFingerByFreq(3), 0);
}

TEST_F(Matrix, ScannedPayloadsMakeOneRow) {
    for (int i = 0; i < 3; ++i) {
        Scan("GET /index.html", 4);
    }
    EXPECT_EQ(GetFingerByFreq(4), 1);
    uint8_t out[256] = {};
    uint16_t row = 9;
    // All 15 positions have count 3 and so share row 0; the comma after them ends the segment at
    // length 15.
    EXPECT_EQ(GetFingerTop5(out, 0, 4, &row), 15);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 15), "GET /index.html");
    EXPECT_EQ(row, 0);
}

struct SegmentCase {
    const char *name;
    std::vector<std::string> rows;                      // row texts, ',' beyond the text
    // Expected segments in the order GetFingerTop5 numbers them, which runs on across rows: "ij"
    // is segment 2 although it is the first in row 1.
    std::vector<std::pair<std::string, int>> segments;  // text, row
};

TEST_F(Matrix, SegmentsOfTheRows) {
    const std::string run300(300, 'r');
    // A cut remainder is judged like any other run: 300 bytes give 256 and 44, but 257 give 256
    // and a single byte that is skipped. In the last case x at position 511 does not join the next
    // row.
    const SegmentCase cases[] = {
        {"runs of one are skipped", {"ab,c,,defg", ",h,ij"}, {{"ab", 0}, {"defg", 0}, {"ij", 1}}},
        {"long runs are cut after 256 bytes",
         {run300},
         {{std::string(256, 'r'), 0}, {std::string(44, 'r'), 0}}},
        {"a cut leaving one byte", {std::string(257, 's')}, {{std::string(256, 's'), 0}}},
        {"rows end at 512", {std::string(511, ',') + "x", ",yy"}, {{"yy", 1}}},
    };
    for (const SegmentCase &c : cases) {
        // Fresh rows hold zeros, which would read as segments themselves, so all rows of the class
        // are filled with separators before each case.
        memset(g_sub_finger->row[5], ',', sizeof(g_sub_finger->row[5]));
        for (size_t r = 0; r < c.rows.size(); ++r) {
            memcpy(g_sub_finger->row[5][r], c.rows[r].data(), c.rows[r].size());
        }
        for (size_t i = 0; i < c.segments.size(); ++i) {
            uint8_t out[256] = {};
            uint16_t row = 99;
            const int len = GetFingerTop5(out, static_cast<int>(i), 5, &row);
            EXPECT_EQ(
                std::string(reinterpret_cast<char *>(out), static_cast<size_t>(len > 0 ? len : 0)),
                c.segments[i].first)
                << c.name << ", segment " << i;
            EXPECT_EQ(row, c.segments[i].second) << c.name << ", segment " << i;
        }
        uint8_t out[256] = {7};
        uint16_t row = 99;
        // Asks for one segment past the last; the preset 7 and 99 reveal any write to the outputs.
        EXPECT_EQ(GetFingerTop5(out, static_cast<int>(c.segments.size()), 5, &row), 0) << c.name;
        EXPECT_EQ(row, 99) << c.name << ": no segment, row untouched";
        EXPECT_EQ(out[0], 7) << c.name << ": no segment, nothing copied";
    }
}

// Zero is not a separator, so an unwritten row is one run of 512 bytes, cut into two of 256. Five
// rows give segments 0 to 9, with segment i in row i / 2.
TEST_F(Matrix, NeverWrittenRowsAreTwoZeroSegmentsEach) {
    for (int i = 0; i < 10; ++i) {
        uint8_t out[256];
        // The nonzero fill proves that the zeros checked below were really copied.
        memset(out, 0xEE, sizeof(out));
        uint16_t row = 99;
        ASSERT_EQ(GetFingerTop5(out, i, 6, &row), 256) << i;
        EXPECT_EQ(row, i / 2);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[255], 0);
    }
    uint8_t out[256];
    uint16_t row = 0;
    EXPECT_EQ(GetFingerTop5(out, 10, 6, &row), 0);
}

// The row reads "a,bc": the comma, though a real dominant byte, splits it, the single a is
// skipped, and "bc" becomes segment 0.
TEST_F(Matrix, DominantCommaReadsAsSeparator) {
    SetDominant(7, 0, 'a', 4);
    SetDominant(7, 1, ',', 4);
    SetDominant(7, 2, 'b', 4);
    SetDominant(7, 3, 'c', 4);
    ASSERT_EQ(GetFingerByFreq(7), 1);
    uint8_t out[256] = {};
    uint16_t row = 9;
    EXPECT_EQ(GetFingerTop5(out, 0, 7, &row), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 2), "bc");
}

}  // namespace
