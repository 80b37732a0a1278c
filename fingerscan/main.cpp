// Analysis entry: creation and release of the analysis state, the top-five
// selections and the writers that turn the statistics into the result record.
#include <stdlib.h>

#include "fingerscan_internal.h"
#include "tessel.h"

namespace {

inline float Ratio(uint32_t part, uint32_t whole) {
    // The division runs in double and is then narrowed to float. A zero whole yields 0 rather than
    // infinity or NaN, so records of captures without a given protocol stay comparable.
    return whole == 0 ? 0.0f : static_cast<float>(static_cast<double>(part) / whole);
}

// Overwrites the pointer without freeing what it held, so the old block must be released first.
// calloc matters here: zero counts and zero ports are what the rankings read as empty.
template <typename T>
bool Allocate(T **block, size_t size) {
    *block = static_cast<T *>(calloc(1, size));
    return *block != nullptr;
}

template <typename T>
void Release(T **block) {
    // free accepts null, and the pointer is nulled afterwards, so releasing twice or after a
    // partial set-up does no harm.
    free(*block);
    *block = nullptr;
}

// T is deduced from the pointer. Given the address of an array such as g_tcp_flags, sizeof
// therefore covers all its elements, not just the first.
template <typename T>
void Clear(T *object) {
    memset_s(object, sizeof(*object), 0, sizeof(*object));
}

}  // namespace

// On failure the blocks obtained so far stay allocated; the caller has to run ReleaseGloableVar,
// as startFingerAnalysis does. The content tables are not created here, which is why the writers
// test them for null.
FINGER_API int InitialProgram(void) {
    ForgetAddressIndex();
    if (!Allocate(&g_pIP_topstat, sizeof(AddrEntry) * kAddrEntries)) {
        return FINGER_NO_MEMORY;
    }
    for (int row = 0; row < kPortRows; ++row) {
        if (!Allocate(&g_pstate_port[row], sizeof(PortEntry) * kPortEntries) ||
            !Allocate(&g_top5port[row], sizeof(PortEntry) * kTopN)) {
            return FINGER_NO_MEMORY;
        }
    }
    if (!Allocate(&g_all_fingers, sizeof(FingerClass) * kFingerClasses) ||
        !Allocate(&g_sub_finger, sizeof(SubFinger))) {
        return FINGER_NO_MEMORY;
    }
    return FINGER_OK;
}

// Undoes InitialProgram from any stage of completion and zeroes the counters, so the next analysis
// does not add to the figures of this one. The thread and read-only settings survive.
FINGER_API void ReleaseGloableVar(void) {
    Release(&g_pIP_topstat);
    ForgetAddressIndex();
    for (int row = 0; row < kPortRows; ++row) {
        Release(&g_pstate_port[row]);
        Release(&g_top5port[row]);
    }
    FreeContentTables(g_http_attr_state, FINGER_HTTP_BLOCKS);
    FreeContentTables(g_dns_domain, FINGER_DNS_BLOCKS);
    FreeContentTables(g_udp_finger, FINGER_UDP_BLOCKS);
    Clear(&g_udp_finger_offset);
    Release(&g_all_fingers);
    Release(&g_sub_finger);
    Clear(&g_pkt_num);
    Clear(&g_state_pkt_len);
    Clear(&g_tcp_flags);
    Clear(&g_pkt_http_method);
    ResetPcapReader();
}

// Selection of the five largest counts: at each position the first entry
// with the greatest count among the rest is swapped in. Ties therefore do
// not keep their order.
FINGER_API void FindTop5(ContentTable *table, int entries) {
    if (table == nullptr) {
        return;
    }
    // Caps the scan at the table's capacity. A zero or negative count leaves both loops without a
    // pass.
    const int n = entries < kContentEntries ? entries : kContentEntries;
    for (int i = 0; i < kTopN && i < n; ++i) {
        int best = i;
        for (int j = i + 1; j < n; ++j) {
            // The strict comparison keeps the earliest of equal counts. With A=3, B=3, C=5 the
            // first pass swaps A and C, giving C, B, A; the second leaves B in place, so B now
            // precedes A.
            if (ContentAt(table, j)->count > ContentAt(table, best)->count) {
                best = j;
            }
        }
        if (best != i) {
            ContentSwap(table, i, best);
        }
    }
    ContentRelistOnes(table);  // positions moved
}

// Reorders the address table in place. The index calls take no table argument and work on shared
// state, so the table passed should be g_pIP_topstat, as in OutputResult.
FINGER_API void FindTop5IP(AddrEntry *table, int entries) {
    if (table == nullptr) {
        return;
    }
    SyncAddressTable();
    const int n = entries < kAddrEntries ? entries : kAddrEntries;
    for (int i = 0; i < kTopN && i < n; ++i) {
        int best = i;
        for (int j = i + 1; j < n; ++j) {
            if (table[j].count > table[best].count) {
                best = j;
            }
        }
        if (best != i) {
            const AddrEntry entry = table[i];
            table[i] = table[best];
            table[best] = entry;
        }
    }
    ForgetAddressIndex();  // positions moved
}

// Row 0 holds TCP and row 1 UDP. Unlike the other two selections this one inserts into a separate
// table, because in g_pstate_port the position of an entry is its port number and must not change.
FINGER_API void FindTop5Port(int row) {
    if (row < 0 || row >= kPortRows || g_pstate_port[row] == nullptr ||
        g_top5port[row] == nullptr) {
        return;
    }
    const PortEntry *ports = g_pstate_port[row];
    PortEntry *top = g_top5port[row];
    for (uint32_t p = 0; p < kPortEntries - 1; ++p) {
        const uint32_t c = ports[p].count;
        if (c == 0) {
            continue;
        }
        for (int j = 0; j < kTopN; ++j) {
            // Port 0 marks a free slot; the table starts out zeroed by InitialProgram.
            if (top[j].port == 0) {
                top[j] = PortEntry{p, c};
                break;
            }
            // A pass visits each port once, so a match here can only be an entry left by an
            // earlier call for the same row.
            if (top[j].port == p) {
                top[j].count = c;
                break;
            }
            if (top[j].count > c) {
                continue;
            }
            // A later port with an equal count ranks first.
            if (j < kTopN - 1) {
                // Source and destination overlap, hence memmove. With five slots and j = 1, three
                // entries move from 1..3 to 2..4 and the former last one drops out. At the last
                // slot there is nothing to shift.
                memmove_s(&top[j + 1], sizeof(PortEntry) * (kTopN - 1 - j), &top[j],
                          sizeof(PortEntry) * (kTopN - 1 - j));
            }
            top[j] = PortEntry{p, c};
            break;
        }
    }
}

FINGER_API void IpInt2String(uint32_t address, char *text) {
    if (text == nullptr) {
        return;
    }
    sprintf_s(text, 16, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
              address & 0xFF);
}

// Copies the leading slots without sorting, so FindTop5IP and FindTop5Port must have run before.
// Length buckets, TCP flags and HTTP methods keep their index order and are not ranked.
FINGER_API void OutputResultMaxTop5(FingerResult *result) {
    const PktNum &n = g_pkt_num;
    for (int i = 0; i < FINGER_TOP; ++i) {
        const AddrEntry entry = g_pIP_topstat != nullptr ? g_pIP_topstat[i] : AddrEntry{};
        IpInt2String(entry.address, result->top_ip[i]);
        result->top_ip_count[i] = entry.count;
        result->top_ip_ratio[i] = Ratio(entry.count, n.ip);

        result->len_bucket[i] = g_state_pkt_len[i];
        result->len_ratio[i] = Ratio(g_state_pkt_len[i], n.ip);

        const PortEntry udp = g_top5port[1] != nullptr ? g_top5port[1][i] : PortEntry{};
        result->udp_port[i] = udp.port;
        result->udp_port_count[i] = udp.count;
        result->udp_port_ratio[i] = Ratio(udp.count, n.udp);

        const PortEntry tcp = g_top5port[0] != nullptr ? g_top5port[0][i] : PortEntry{};
        result->tcp_port[i] = tcp.port;
        result->tcp_port_count[i] = tcp.count;
        result->tcp_port_ratio[i] = Ratio(tcp.count, n.tcp);

        result->tcp_flags[i] = g_tcp_flags[i];
        result->tcp_flag_ratio[i] = Ratio(g_tcp_flags[i], n.tcp);
    }
    for (int i = 0; i < 3; ++i) {
        result->http_method[i] = g_pkt_http_method[i];
        result->http_method_ratio[i] = Ratio(g_pkt_http_method[i], n.http);
    }
}

namespace {

// Ranks a content table and writes its five first entries; prefix bytes of
// each content go into out_content, the rest of that field stays zero.
template <size_t Width>
void WriteRanking(ContentTable *table, uint32_t total, uint8_t (*out_content)[Width],
                  uint32_t *out_count, float *out_ratio) {
    // Ranking reorders the table itself, so the entries read below are the largest ones only after
    // this call.
    FindTop5(table, kContentEntries);
    for (int i = 0; i < FINGER_TOP; ++i) {
        const ContentEntry *entry = ContentAt(table, i);
        memcpy_s(out_content[i], Width, entry->content, Width);
        const uint32_t count = static_cast<uint32_t>(entry->count);
        out_count[i] = count;
        out_ratio[i] = Ratio(count, total);
    }
}

}  // namespace

FINGER_API void OutputResultUDPFingerState(FingerResult *result) {
    const uint32_t udp = g_pkt_num.udp;
    for (int k = 0; k < FINGER_UDP_BLOCKS; ++k) {
        FingerUdpBlock &block = result->udp_block[k];
        Clear(&block);
        // Leaves the whole block zero, its number included; the HTTP and DNS writers set the block
        // number before their tests.
        if (g_udp_finger[k] == nullptr || udp == 0) {
            continue;
        }
        block.total = udp;
        block.block = static_cast<uint16_t>(k);
        block.offset = g_udp_finger_offset[k];
        WriteRanking(g_udp_finger[k], udp, block.content, block.count, block.ratio);
    }
}

FINGER_API void OutputResultHttpAttrState(FingerResult *result) {
    // Taken from the record, not from g_pkt_num, so OutputResult has to fill in the packet counts
    // before calling this writer. The DNS writer depends on the same order.
    const uint32_t http = result->http_packets;
    for (int k = 0; k < FINGER_HTTP_BLOCKS; ++k) {
        FingerContentBlock &block = result->http_block[k];
        Clear(&block);
        block.block = static_cast<uint16_t>(k);
        if (g_http_attr_state[k] == nullptr || http == 0) {
            continue;
        }
        block.total = http;
        WriteRanking(g_http_attr_state[k], http, block.content, block.count, block.ratio);
    }
}

FINGER_API void OutputDNSDomainState(FingerResult *result) {
    const uint32_t dns = result->dns_packets;
    for (int k = 0; k < FINGER_DNS_BLOCKS; ++k) {
        FingerContentBlock &block = result->dns_block[k];
        Clear(&block);
        // DNS blocks are numbered on from the HTTP ones: the first gets FINGER_HTTP_BLOCKS itself.
        block.block = static_cast<uint16_t>(FINGER_HTTP_BLOCKS + k);
        if (dns == 0) {
            continue;
        }
        // Set before the table is tested, so a block without a table still reports the number of
        // DNS packets.
        block.total = dns;
        if (g_dns_domain[k] != nullptr) {
            WriteRanking(g_dns_domain[k], dns, block.content, block.count, block.ratio);
        }
    }
}

FINGER_API void OutputResult(FingerResult *result) {
    if (result == nullptr) {
        return;
    }
    // Padding and unranked groups read as zero, so equal analyses give
    // byte-identical records.
    Clear(result);
    const PktNum &n = g_pkt_num;
    // Must precede OutputResultMaxTop5, which takes the first slots as they stand.
    FindTop5IP(g_pIP_topstat, kAddrEntries);
    result->ip_packets = n.ip;
    result->ip_ratio = 1.0f;
    result->udp_packets = n.udp;
    result->udp_ratio = Ratio(n.udp, n.ip);
    // Without packets of the protocol the scan over all ports is skipped, and the top table keeps
    // its initial zeros.
    if (n.udp != 0) {
        FindTop5Port(1);
    }
    result->tcp_packets = n.tcp;
    result->tcp_ratio = Ratio(n.tcp, n.ip);
    if (n.tcp != 0) {
        FindTop5Port(0);
    }
    result->http_packets = n.http;
    // HTTP is measured against TCP packets, and DNS below against UDP packets, not against all IP
    // packets.
    result->http_ratio = Ratio(n.http, n.tcp);
    result->dns_packets = n.dns;
    result->dns_ratio = Ratio(n.dns, n.udp);
    OutputResultMaxTop5(result);
    OutputResultUDPFingerState(result);
    OutputResultHttpAttrState(result);
    OutputDNSDomainState(result);
}

namespace {

unsigned g_analysis_threads;  // 0: FINGERSCAN_THREADS decides
int g_read_only;              // 0: opened for update, as hosts have always had it

unsigned ClampThreads(unsigned long n) {
    // Compares before narrowing. Where unsigned long has 64 bits, 4294967297 would otherwise wrap
    // to 1 instead of being capped.
    return n > kMaxWorkers ? kMaxWorkers : static_cast<unsigned>(n);
}

}  // namespace

// A count set by the host wins over the environment variable; without a usable value in either,
// the analysis runs on one thread.
FINGER_API unsigned FingerAnalysisThreads(void) {
    if (g_analysis_threads != 0) {
        return g_analysis_threads;
    }
    const char *text = getenv("FINGERSCAN_THREADS");
    // strtoul would accept leading blanks and a sign, turning "-1" into a huge number, so the
    // first character has to be a digit.
    if (text == nullptr || *text < '0' || *text > '9') {
        return 1;
    }
    char *end = nullptr;
    const unsigned long n = strtoul(text, &end, 10);
    // Trailing characters reject the whole value: "4x" and "0" both give 1. A number too large for
    // strtoul comes back as its maximum and is capped.
    return *end != '\0' || n == 0 ? 1 : ClampThreads(n);
}

// Passing 0 hands the choice back to the environment. The return value is the count in effect,
// which may differ from n.
FINGER_API int setFingerAnalysisThreads(unsigned n) {
    g_analysis_threads = ClampThreads(n);
    return static_cast<int>(FingerAnalysisThreads());
}

FINGER_API int setFingerAnalysisReadOnly(int on) {
    g_read_only = on != 0 ? 1 : 0;
    return g_read_only;
}

// Sets up the global state, decodes the capture into it, writes the record and releases the state
// on every way out. As that state is shared, calls must not overlap. The result is written only on
// success; after an error it keeps its former contents.
FINGER_API int startFingerAnalysis(const char *path, FingerResult *result) {
    if (path == nullptr || result == nullptr) {
        printf("\r\n invalid parameters");
        return FINGER_BAD_FILE;
    }
    int code = InitialProgram();
    if (code != FINGER_OK) {
        ReleaseGloableVar();
        return code;
    }
    // Opened for update unless the host asked otherwise: hosts of this
    // library have always required a writable capture.
    FILE *stream = fopen(path, g_read_only != 0 ? "rb" : "r+b");
    if (stream == nullptr) {
        printf("\r\nThe file %s was not opened", path);
        ReleaseGloableVar();
        return FINGER_BAD_FILE;
    }
    const unsigned threads = FingerAnalysisThreads();
    code = threads > 1 ? DecodePcapFileInParallel(stream, threads) : DecodePcapFile(stream);
    // The stream is closed before the decoder's code is examined, so a failed decode does not
    // leave it open. If closing fails too, FINGER_READ_ERROR replaces the decoder's code.
    if (fclose(stream) != 0) {
        printf("\r\nThe file %s was not closed", path);
        ReleaseGloableVar();
        return FINGER_READ_ERROR;
    }
    if (code != FINGER_OK) {
        printf("\r\nDecodePcapFile error");
        ReleaseGloableVar();
        return code;
    }
    // Has to come before the release, since the writers read the global tables and counters.
    OutputResult(result);
    ReleaseGloableVar();
    return FINGER_OK;
}
