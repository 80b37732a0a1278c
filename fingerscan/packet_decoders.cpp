// The decoders' helpers for HTTP requests and DNS messages.
#include <string.h>

#include "packet_decoders.h"

namespace fingerscan {

int32_t LineLength(const uint8_t *start, const uint8_t *end) {
    for (const uint8_t *p = start; p + 1 < end;) {
        const uint8_t *cr = static_cast<const uint8_t *>(memchr(p, '\r', end - p - 1));
        if (cr == nullptr) {
            return 0;
        }
        if (cr[1] == '\n') {
            return static_cast<int32_t>(cr - start);
        }
        p = cr + 1;
    }
    return 0;
}

// GetHttpAttribute for the four names of g_http_attr at once. Each name ends
// in ": ", so one walk over the places where ": " occurs finds every name's
// first occurrence: the name's other bytes must lie just before such a place,
// and the first place that has them is where the name first occurs. Names of
// another form are looked for one by one.
void GetHttpAttributes(const uint8_t *payload, uint32_t len, const uint8_t *value[kHttpNames],
                       int32_t size[kHttpNames]) {
    // Each name's bytes before ": ", taken once (the names are globals the
    // library calls in the walk might change for all the compiler knows, so
    // it would load them again at every colon), and for each byte the names
    // that end in it: a colon is then checked against those alone.
    size_t rest[kHttpNames];
    uint8_t ending_in[256] = {};
    unsigned unnamed = 0;  // names with nothing before ": "
    bool one_walk = true;
    for (int k = 0; k < kHttpNames; ++k) {
        value[k] = nullptr;
        size[k] = 0;
        const size_t name_len = strlen(g_http_attr[k]);
        one_walk = one_walk && name_len >= 2 && g_http_attr[k][name_len - 2] == ':' &&
                   g_http_attr[k][name_len - 1] == ' ';
        rest[k] = name_len - 2;
        if (name_len >= 2 && rest[k] > 0) {
            ending_in[static_cast<uint8_t>(g_http_attr[k][rest[k] - 1])] |= 1U << k;
        } else {
            unnamed |= 1U << k;
        }
    }
    static_assert(kHttpNames <= 8, "a byte of names");
    if (!one_walk) {
        for (int k = 0; k < kHttpNames; ++k) {
            size[k] = GetHttpAttribute(payload, len, g_http_attr[k], &value[k]);
        }
        return;
    }
    const uint8_t *end = payload + len;
    unsigned missing = (1U << kHttpNames) - 1;
    for (const uint8_t *p = payload; missing != 0 && p + 1 < end;) {
        const uint8_t *colon = static_cast<const uint8_t *>(memchr(p, ':', end - p - 1));
        if (colon == nullptr) {
            break;
        }
        p = colon + 1;
        if (colon[1] != ' ') {
            continue;
        }
        const size_t before = static_cast<size_t>(colon - payload);
        unsigned candidates = missing & (unnamed | (before > 0 ? ending_in[colon[-1]] : 0U));
        for (; candidates != 0; candidates &= candidates - 1) {
            const int k = __builtin_ctz(candidates);
            if (rest[k] <= before && memcmp(colon - rest[k], g_http_attr[k], rest[k]) == 0) {
                missing &= ~(1U << k);
                value[k] = colon + 2;
                size[k] = LineLength(colon + 2, end);
            }
        }
    }
}

int32_t FindUri(const uint8_t *payload, uint32_t len, const uint8_t **uri, int *method) {
    uint32_t skip;
    if (len >= 4 && memcmp(payload, "GET ", 4) == 0) {
        *method = kHttpGet;
        skip = 4;
    } else if (len >= 5 && memcmp(payload, "POST ", 5) == 0) {
        *method = kHttpPost;
        skip = 5;
    } else {
        *method = kHttpOther;
        return 0;
    }
    const uint8_t *start = payload + skip;
    const uint32_t rest = len - skip;
    *uri = start;
    const void *space = memchr(start, ' ', rest);
    const uint32_t before = space != nullptr
                                ? static_cast<uint32_t>(static_cast<const uint8_t *>(space) - start)
                                : rest;
    return static_cast<int32_t>(before + 1);
}

bool DnsWorthDecoding(const uint8_t *message, int32_t len, uint16_t direction) {
    if (message == nullptr || len < kDnsHeader) {
        return false;
    }
    const bool response = (message[2] & 0x80) != 0;
    if ((message[3] & 0x40) != 0) {
        return false;
    }
    if (direction == kDnsToServer && (response || Be16(message + 6) != 0)) {
        return false;
    }
    if (direction == kDnsFromServer && (!response || Be16(message + 4) != 1)) {
        return false;
    }
    return true;
}

}  // namespace fingerscan
