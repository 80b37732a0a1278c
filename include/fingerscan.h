/*
 * libfingerscan: analysis of a classic pcap capture (Ethernet, IPv4, TCP,
 * UDP, DNS, HTTP) into a fixed-layout result record.
 *
 * The record crosses the library boundary and is binding byte for byte on
 * x86-64 Linux (little-endian, natural alignment); the sizes and offsets are
 * pinned below. Every ratio is the quotient of two counters, 0.0 when the
 * divisor is 0. Rankings shorter than five are padded: the unused places
 * hold zeros, and an unused address reads "0.0.0.0".
 *
 * Decisions this library takes on input the format leaves open:
 *  - Of a record longer than 2048 captured bytes (the size of the frame
 *    buffer) only that much is decoded; its remaining bytes are skipped so
 *    that the next record is still found where it begins.
 *  - No header is read past the bytes actually captured: every length handed
 *    to a layer comes from the frame buffer, an IPv4 or TCP header shorter
 *    than 20 bytes or than its own stated length is skipped at that layer.
 *  - A DNS name whose labels run past the message ends the message's walk
 *    and records nothing of that name.
 *  - A missing path or a missing result record prints "\r\n invalid
 *    parameters" and returns 1.
 *  - Ratios are the quotient computed in double precision and rounded to
 *    float once.
 *
 * Not reentrant: all analysis state is process-wide. One call at a time,
 * also when the analysis runs on worker threads.
 */
#ifndef FINGERSCAN_H
#define FINGERSCAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of startFingerAnalysis. */
enum {
    FINGER_OK = 0,          /* record filled */
    FINGER_BAD_FILE = 1,    /* missing argument, file not opened, bad capture */
    FINGER_NO_MEMORY = 2,   /* a table could not be allocated */
    FINGER_READ_ERROR = 3,  /* read error between records, or file not closed */
    FINGER_INTERNAL = 4     /* a decoder received no data */
};

#define FINGER_TOP 5
#define FINGER_UDP_WINDOW 9
#define FINGER_CONTENT_LEN 256
#define FINGER_UDP_BLOCKS 4
#define FINGER_HTTP_BLOCKS 9
#define FINGER_DNS_BLOCKS 4

/* One UDP payload window ranking: first 4, first 8, last 4 or last 8 bytes. */
typedef struct FingerUdpBlock {
    uint32_t total;     /* UDP packets */
    uint16_t block;     /* 0..3 */
    uint16_t offset;    /* window offset in the most recent UDP payload */
    uint8_t content[FINGER_TOP][FINGER_UDP_WINDOW]; /* window bytes, zero-filled */
    uint32_t count[FINGER_TOP];
    float ratio[FINGER_TOP];                         /* count / UDP packets */
} FingerUdpBlock;

/* One content ranking: HTTP URI prefix or header value, or a DNS label. */
typedef struct FingerContentBlock {
    uint32_t total;     /* HTTP packets (blocks 0..8) or DNS messages (9..12) */
    uint16_t block;     /* 0..8 HTTP: URI depth 1..5, Host, User-Agent, Cookie,
                           Referer; 9..12 DNS: last label .. fourth-last */
    /* Zero-filled to 256 bytes; no terminator when a content is 256 long. */
    uint8_t content[FINGER_TOP][FINGER_CONTENT_LEN];
    uint32_t count[FINGER_TOP];
    float ratio[FINGER_TOP];                         /* count / total */
} FingerContentBlock;

typedef struct FingerResult {
    uint32_t ip_packets;                 /* IPv4 packets, later fragments excluded */
    float ip_ratio;                      /* always 1.0 */
    char top_ip[FINGER_TOP][16];         /* most frequent source addresses */
    uint32_t top_ip_count[FINGER_TOP];
    float top_ip_ratio[FINGER_TOP];      /* count / IPv4 packets */
    uint32_t len_bucket[5];              /* IP total length 0-99, 100-299,
                                            300-599, 600-999, 1000+ */
    float len_ratio[5];

    uint32_t udp_packets;
    float udp_ratio;                     /* UDP / IPv4 */
    uint32_t udp_port[FINGER_TOP];       /* most frequent UDP source ports */
    uint32_t udp_port_count[FINGER_TOP];
    float udp_port_ratio[FINGER_TOP];    /* count / UDP */
    FingerUdpBlock udp_block[FINGER_UDP_BLOCKS];

    uint32_t tcp_packets;
    float tcp_ratio;                     /* TCP / IPv4 */
    uint32_t tcp_port[FINGER_TOP];       /* most frequent TCP source ports */
    uint32_t tcp_port_count[FINGER_TOP];
    float tcp_port_ratio[FINGER_TOP];    /* count / TCP */
    uint32_t tcp_flags[5];               /* SYN, SYN+ACK, ACK, FIN, RST */
    float tcp_flag_ratio[5];             /* count / TCP */

    uint32_t http_packets;               /* TCP segments with payload to port 80 */
    float http_ratio;                    /* HTTP / TCP */
    uint32_t http_method[3];             /* GET, POST, other */
    float http_method_ratio[3];          /* count / HTTP */
    FingerContentBlock http_block[FINGER_HTTP_BLOCKS];

    uint32_t dns_packets;
    float dns_ratio;                     /* DNS / UDP */
    FingerContentBlock dns_block[FINGER_DNS_BLOCKS];
} FingerResult;

/* Analyses the capture at path and fills *result on success (0). On any
 * failure the record is left untouched. By default the file is opened for
 * reading and update, so the caller needs write permission on it; see
 * setFingerAnalysisReadOnly. */
int startFingerAnalysis(const char *path, FingerResult *result);

/* With on non-zero the later calls of startFingerAnalysis open the capture
 * for reading only, so a capture the caller may read but not write (as
 * tcpdump leaves it: root's, mode 0644) can be analysed; 0 restores the
 * default (read and update). Same record either way. Returns the setting
 * now in force, 0 or 1. */
int setFingerAnalysisReadOnly(int on);

/* Worker threads for the later calls of startFingerAnalysis. With n > 1
 * the capture is read once by n threads (at most 11 are used), and each
 * table takes its updates in capture order, so the record is the same byte
 * for byte as with one; the calling thread is one of them. 0 restores the
 * default: the number in the environment variable FINGERSCAN_THREADS, else
 * 1 (no threads). Returns the number of threads the next analysis uses. */
int setFingerAnalysisThreads(unsigned n);

/* Fingerprint matrix, for hosts that drive the state directly:
 * InitialProgram, then ScanPayload / GetFingerByFreq / GetFingerTop5, then
 * ReleaseGloableVar. Must not overlap an analysis. Classes are 0..7; for
 * another class, or before InitialProgram, the calls do nothing and return
 * 0. GetFingerTop5 returns the segment's length, or 0 (nothing copied, *row
 * untouched) when the row set has no segment of that index. */
int InitialProgram(void);
void ReleaseGloableVar(void);
int ScanPayload(const uint8_t *payload, uint32_t len, int finger_class);
int GetFingerByFreq(int finger_class);
int GetFingerTop5(uint8_t *out, int index, int finger_class, uint16_t *row);

/* Formats an address (first octet in the most significant byte) as dotted
 * decimal into a 16-byte buffer. */
void IpInt2String(uint32_t address, char *text);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#define FINGER_STATIC_ASSERT static_assert
#else
#define FINGER_STATIC_ASSERT _Static_assert
#endif
#include <stddef.h>
FINGER_STATIC_ASSERT(sizeof(FingerUdpBlock) == 96, "FingerUdpBlock layout");
FINGER_STATIC_ASSERT(offsetof(FingerUdpBlock, count) == 56, "FingerUdpBlock counts");
FINGER_STATIC_ASSERT(sizeof(FingerContentBlock) == 1328, "FingerContentBlock layout");
FINGER_STATIC_ASSERT(offsetof(FingerContentBlock, content) == 6, "FingerContentBlock contents");
FINGER_STATIC_ASSERT(offsetof(FingerContentBlock, count) == 1288, "FingerContentBlock counts");
FINGER_STATIC_ASSERT(offsetof(FingerResult, top_ip) == 8, "address group");
FINGER_STATIC_ASSERT(offsetof(FingerResult, len_bucket) == 128, "length group");
FINGER_STATIC_ASSERT(offsetof(FingerResult, udp_packets) == 168, "UDP group");
FINGER_STATIC_ASSERT(offsetof(FingerResult, udp_block) == 236, "UDP windows");
FINGER_STATIC_ASSERT(offsetof(FingerResult, tcp_packets) == 620, "TCP group");
FINGER_STATIC_ASSERT(offsetof(FingerResult, tcp_flags) == 688, "TCP flags");
FINGER_STATIC_ASSERT(offsetof(FingerResult, http_packets) == 728, "HTTP group");
FINGER_STATIC_ASSERT(offsetof(FingerResult, http_block) == 760, "HTTP blocks");
FINGER_STATIC_ASSERT(offsetof(FingerResult, dns_packets) == 12712, "DNS group");
FINGER_STATIC_ASSERT(offsetof(FingerResult, dns_block) == 12720, "DNS blocks");
FINGER_STATIC_ASSERT(sizeof(FingerResult) == 18032, "FingerResult layout");
#undef FINGER_STATIC_ASSERT

#endif
