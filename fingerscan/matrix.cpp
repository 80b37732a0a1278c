// Byte-frequency fingerprints: per payload position, how often each byte
// value was seen and which byte dominates; rows of dominant bytes that share
// one frequency.
#include "fingerscan_internal.h"
#include "tessel.h"

FINGER_VAR FingerClass *g_all_fingers = nullptr;
FINGER_VAR SubFinger *g_sub_finger = nullptr;

namespace {

inline bool ValidClass(int finger_class) {
    return finger_class >= 0 && finger_class < kFingerClasses;
}

}  // namespace

FINGER_API int ScanPayload(const uint8_t *payload, uint32_t len, int finger_class) {
    if (payload == nullptr || len == 0 || g_all_fingers == nullptr || !ValidClass(finger_class)) {
        return 0;
    }
    FingerClass &fc = g_all_fingers[finger_class];
    ++fc.payload_count;
    // A byte must be seen in more than one payload in 64 before it may take
    // over a position or refresh its dominant count.
    const uint32_t threshold = fc.payload_count >> 6;
    const uint32_t n = len < uint32_t{kFingerPositions} ? len : uint32_t{kFingerPositions};
    for (uint32_t p = 0; p < n; ++p) {
        const uint8_t b = payload[p];
        const uint32_t c = ++fc.counts[p][b];
        if (c > threshold) {
            fc.dominant_count[p] = fc.counts[p][fc.dominant[p]];
            if (c > fc.dominant_count[p]) {
                fc.dominant[p] = b;
                fc.dominant_count[p] = c;
            }
        }
    }
    return 0;
}

FINGER_API void GetFingerByFreqforFinger(int finger_class, uint32_t values[kFingerValueSlots],
                                         uint32_t positions[kFingerValueSlots]) {
    if (g_all_fingers == nullptr || !ValidClass(finger_class)) {
        return;
    }
    const FingerClass &fc = g_all_fingers[finger_class];
    for (int p = 0; p < kFingerPositions; ++p) {
        const uint32_t m = fc.dominant_count[p];
        if (m == 0) {
            continue;
        }
        // The last slot stays empty so the list is always terminated.
        for (int s = 0; s < kFingerValueSlots - 1; ++s) {
            if (values[s] == m) {
                ++positions[s];
                break;
            }
            if (values[s] == 0) {
                values[s] = m;
                positions[s] = 1;
                break;
            }
        }
    }
}

FINGER_API void GetFingerByFreqforDescend(uint32_t values[kFingerValueSlots],
                                          uint32_t positions[kFingerValueSlots]) {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int s = kFingerValueSlots - 1; s > 0; --s) {
            if (values[s] > values[s - 1]) {
                const uint32_t v = values[s];
                values[s] = values[s - 1];
                values[s - 1] = v;
                const uint32_t q = positions[s];
                positions[s] = positions[s - 1];
                positions[s - 1] = q;
                swapped = true;
            }
        }
    }
}

FINGER_API int GetFingerByFreq(int finger_class) {
    if (g_all_fingers == nullptr || g_sub_finger == nullptr || !ValidClass(finger_class)) {
        return 0;
    }
    uint32_t values[kFingerValueSlots];
    uint32_t positions[kFingerValueSlots];
    memset_s(values, sizeof(values), 0, sizeof(values));
    memset_s(positions, sizeof(positions), 0, sizeof(positions));
    GetFingerByFreqforFinger(finger_class, values, positions);
    GetFingerByFreqforDescend(values, positions);

    const FingerClass &fc = g_all_fingers[finger_class];
    int rows = 0;
    for (int s = 0; s < kFingerValueSlots && rows < kFingerRows; ++s) {
        if (positions[s] < 2) {
            continue;
        }
        uint8_t *row = g_sub_finger->row[finger_class][rows];
        for (int p = 0; p < kFingerPositions; ++p) {
            row[p] = fc.dominant_count[p] == values[s] ? fc.dominant[p] : ',';
        }
        g_sub_finger->freq[finger_class * kFingerRows + rows] = static_cast<uint16_t>(values[s]);
        ++rows;
    }
    return rows;
}

FINGER_API int GetFingerTop5(uint8_t *out, int index, int finger_class, uint16_t *row) {
    if (out == nullptr || row == nullptr || g_sub_finger == nullptr || !ValidClass(finger_class) ||
        index < 0) {
        return 0;
    }
    int seen = 0;
    for (int r = 0; r < kFingerRows; ++r) {
        const uint8_t *bytes = g_sub_finger->row[finger_class][r];
        int p = 0;
        while (p < kFingerPositions) {
            if (bytes[p] == ',') {
                ++p;
                continue;
            }
            // A run longer than a segment is cut; its rest starts a new run.
            int end = p;
            while (end < kFingerPositions && bytes[end] != ',' && end - p < kSegmentMax) {
                ++end;
            }
            const int len = end - p;
            if (len >= 2) {
                if (seen == index) {
                    memcpy_s(out, kSegmentMax, bytes + p, static_cast<rsize_t>(len));
                    *row = static_cast<uint16_t>(r);
                    return len;
                }
                ++seen;
            }
            p = end;
        }
    }
    return 0;
}
