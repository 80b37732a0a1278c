#include "capture_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace fingerscan_oracle {
namespace {

constexpr size_t kFrameBuffer = 2048;  // the analyser decodes at most this much of a record

// ------------------------------------------------------------------ raw records

// Captured bytes of every complete record, in file order (native byte order only).
bool ReadRecords(const std::string &path, std::vector<std::string> *frames) {
    std::ifstream in(path, std::ios::binary);
    char header[24];
    if (!in.read(header, sizeof header)) {
        return false;
    }
    uint32_t magic;
    memcpy(&magic, header, 4);
    if (magic != 0xA1B2C3D4 && magic != 0xA1B23C4D) {
        return false;
    }
    char record[16];
    while (in.read(record, sizeof record)) {
        uint32_t caplen;
        memcpy(&caplen, record + 8, 4);
        std::string bytes(caplen, '\0');
        if (!in.read(bytes.data(), caplen)) {
            break;  // a truncated last record is not a frame
        }
        frames->push_back(std::move(bytes));
    }
    return true;
}

// ------------------------------------------------------------------ rule models

// Selection of the first five by count: for each place in turn, the first
// entry with the greatest count among the rest (a later one wins only with a
// greater count) is swapped into it.
template <typename Entry, typename Count>
void SelectTop5(std::vector<Entry> &entries, Count count) {
    for (size_t i = 0; i < 5 && i < entries.size(); ++i) {
        size_t best = i;
        for (size_t j = i + 1; j < entries.size(); ++j) {
            if (count(entries[j]) > count(entries[best])) {
                best = j;
            }
        }
        std::swap(entries[i], entries[best]);
    }
}

// The bounded content table: prefix match on the stored bytes, first free entry
// taken, else the first entry with the smallest count evicted and the newcomer
// appended at the end.
class ContentTable {
  public:
    void Add(const std::string &bytes) {
        if (bytes.empty() || bytes.size() > 256) {
            return;
        }
        size_t smallest = 0;
        for (size_t i = 0; i < kEntries; ++i) {
            Entry &e = entries_[i];
            if (memcmp(e.content.data(), bytes.data(), bytes.size()) == 0 || e.count == 0) {
                if (e.count == 0) {
                    std::copy(bytes.begin(), bytes.end(), e.content.begin());
                }
                ++e.count;
                return;
            }
            if (e.count < entries_[smallest].count) {
                smallest = i;
            }
        }
        entries_.erase(entries_.begin() + static_cast<long>(smallest));
        Entry fresh{};
        std::copy(bytes.begin(), bytes.end(), fresh.content.begin());
        fresh.count = 1;
        entries_.push_back(fresh);
    }

    std::vector<Ranked> Top5() {
        SelectTop5(entries_, [](const Entry &e) { return e.count; });
        std::vector<Ranked> top;
        for (size_t i = 0; i < 5 && entries_[i].count > 0; ++i) {
            const auto &c = entries_[i].content;
            top.push_back(
                {std::string(c.begin(), c.end()), static_cast<uint32_t>(entries_[i].count)});
        }
        return top;
    }

    bool used() const { return entries_[0].count > 0; }

  private:
    static constexpr size_t kEntries = 100;
    struct Entry {
        int32_t count;
        std::array<uint8_t, 256> content;
    };
    std::vector<Entry> entries_ = std::vector<Entry>(kEntries, Entry{});
};

std::string Dotted(uint32_t a) {
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff,
             a & 0xff);
    return text;
}

uint32_t ParseAddress(const std::string &text) {
    unsigned a, b, c, d;
    if (sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) {
        return 0;
    }
    return a << 24 | b << 16 | c << 8 | d;
}

// The address table: the same eviction and selection as the content table,
// keyed by the address value.
class AddressTable {
  public:
    void Add(uint32_t address) {
        size_t smallest = 0;
        for (size_t i = 0; i < kEntries; ++i) {
            auto &[a, count] = entries_[i];
            if (a == address || count == 0) {
                a = address;
                ++count;
                return;
            }
            if (count < entries_[smallest].second) {
                smallest = i;
            }
        }
        entries_.erase(entries_.begin() + static_cast<long>(smallest));
        entries_.push_back({address, 1});
    }

    std::vector<Ranked> Top5() {
        SelectTop5(entries_, [](const std::pair<uint32_t, uint32_t> &e) { return e.second; });
        std::vector<Ranked> top;
        for (size_t i = 0; i < 5 && entries_[i].second > 0; ++i) {
            top.push_back({Dotted(entries_[i].first), entries_[i].second});
        }
        return top;
    }

  private:
    static constexpr size_t kEntries = 100;
    std::vector<std::pair<uint32_t, uint32_t>> entries_ =
        std::vector<std::pair<uint32_t, uint32_t>>(kEntries, {0, 0});
};

// Highest counts first; on equal counts the higher port first.
std::vector<std::pair<uint32_t, uint32_t>> TopPorts(const std::map<uint32_t, uint32_t> &counts) {
    std::vector<std::pair<uint32_t, uint32_t>> all(counts.begin(), counts.end());
    std::sort(all.begin(), all.end(), [](const auto &x, const auto &y) {
        return x.second != y.second ? x.second > y.second : x.first > y.first;
    });
    if (all.size() > 5) {
        all.resize(5);
    }
    return all;
}

// ------------------------------------------------------------------ tshark fields

enum Field {
    kNumber,
    kIpVersion,
    kIpHdrLen,
    kIpLen,
    kIpFragOffset,
    kIpProto,
    kIpSrc,
    kTcpSrcPort,
    kTcpDstPort,
    kTcpHdrLen,
    kTcpFlags,
    kTcpLen,
    kUdpSrcPort,
    kUdpDstPort,
    kDnsFlags,
    kDnsQueries,
    kDnsAnswers,
    kDnsQryName,
    kHttpMethod,
    kHttpUri,
    kHttpHost,
    kHttpUserAgent,
    kHttpCookie,
    kHttpReferer,
    kFieldCount
};

const char *const kFieldNames[kFieldCount] = {"frame.number",
                                              "ip.version",
                                              "ip.hdr_len",
                                              "ip.len",
                                              "ip.frag_offset",
                                              "ip.proto",
                                              "ip.src",
                                              "tcp.srcport",
                                              "tcp.dstport",
                                              "tcp.hdr_len",
                                              "tcp.flags",
                                              "tcp.len",
                                              "udp.srcport",
                                              "udp.dstport",
                                              "dns.flags",
                                              "dns.count.queries",
                                              "dns.count.answers",
                                              "dns.qry.name",
                                              "http.request.method",
                                              "http.request.uri",
                                              "http.host",
                                              "http.user_agent",
                                              "http.cookie",
                                              "http.referer"};

constexpr char kSeparator = '\x1e';   // between fields
constexpr char kAggregator = '\x1f';  // between occurrences of one field

std::vector<std::string> Split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(sep, start);
        parts.push_back(
            s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

struct Row {
    std::vector<std::vector<std::string>> fields;  // occurrences per field

    bool Has(Field f) const { return !fields[f].empty() && !fields[f][0].empty(); }
    const std::string &First(Field f) const { return fields[f][0]; }
    long Num(Field f) const { return Has(f) ? strtol(First(f).c_str(), nullptr, 0) : -1; }
};

// The d-th delimiter ("/" or the space that ends the URI), searched from
// position 1; each prefix before one is a URI prefix of depth d.
std::vector<std::string> UriPrefixes(const std::string &uri, bool ended_by_space) {
    std::string scanned = ended_by_space ? uri + " " : uri;
    std::vector<std::string> prefixes;
    for (size_t q = 1; q < scanned.size() && prefixes.size() < 5; ++q) {
        if (scanned[q] == '/' || (ended_by_space && q == scanned.size() - 1)) {
            prefixes.push_back(uri.substr(0, q));
        }
    }
    return prefixes;
}

// The value after the first occurrence of name anywhere in the payload, up to
// the CR LF that ends it; empty when either is missing.
std::string HeaderValue(const std::string &data, const char *name) {
    size_t at = data.find(name);
    if (at == std::string::npos) {
        return {};
    }
    size_t start = at + strlen(name);
    size_t end = data.find("\r\n", start);
    return end == std::string::npos ? std::string() : data.substr(start, end - start);
}

// RFC 1035 walk over the question and answer sections of a message: the
// labels of each name as they stand in the message (a compression pointer ends
// a name and is not followed). The walk ends at a name or record that would run
// past the message, at a label type other than 0 or a pointer, and at a name
// whose encoding passes 256 bytes, which itself records nothing.
std::vector<std::vector<std::string>> WalkDns(const std::string &m, unsigned questions,
                                              unsigned answers) {
    std::vector<std::vector<std::string>> names;
    size_t pos = 12;
    for (unsigned n = 0; n < questions + answers; ++n) {
        std::vector<std::string> labels;
        size_t total = 0;
        bool ended = false, fits = true;
        size_t at = pos;
        while (labels.size() < 128) {
            if (at >= m.size()) {
                fits = false;
                break;
            }
            uint8_t c = static_cast<uint8_t>(m[at]);
            if (c == 0) {
                at += 1;
                ended = true;
                break;
            }
            if ((c & 0xc0) == 0xc0) {
                at += 2;
                ended = true;
                break;
            }
            if (c & 0xc0) {
                break;  // another label type: the name ends, and the walk with it
            }
            if (at + 1 + c > m.size() || total + 1 + c > 256) {
                fits = false;
                break;
            }
            labels.push_back(m.substr(at + 1, c));
            total += 1 + c;
            at += 1 + c;
        }
        if (!fits) {
            break;
        }
        names.push_back(labels);
        if (!ended) {
            break;
        }
        at += 4;
        if (n >= questions) {
            if (at + 6 > m.size()) {
                break;
            }
            size_t rdlength =
                static_cast<uint8_t>(m[at + 4]) << 8 | static_cast<uint8_t>(m[at + 5]);
            at += 6 + rdlength;
        }
        if (at > m.size()) {
            break;
        }
        pos = at;
    }
    return names;
}

std::string Disagreement(size_t index, const char *what, const std::string &tshark,
                         const std::string &rule) {
    return "frame " + std::to_string(index + 1) + " " + what + ": tshark " +
           testing::PrintToString(tshark) + ", by the rule " + testing::PrintToString(rule);
}

}  // namespace

// ------------------------------------------------------------------ helpers

std::string RunCommand(const std::vector<std::string> &argv, int *status, std::string *err) {
    int pipefd[2];
    std::string out;
    *status = -1;
    if (pipe(pipefd) != 0) {
        return out;
    }
    FILE *err_file = err ? tmpfile() : nullptr;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        if (err_file) {
            dup2(fileno(err_file), STDERR_FILENO);
        } else {
            FILE *null = freopen("/dev/null", "w", stderr);
            (void)null;
        }
        std::vector<char *> args;
        for (const auto &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipefd[1]);
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipefd[0], buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    int ws = 0;
    if (pid > 0 && waitpid(pid, &ws, 0) == pid) {
        *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    if (err_file) {
        err->clear();
        rewind(err_file);
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, err_file)) > 0) {
            err->append(chunk, got);
        }
        fclose(err_file);
    }
    return out;
}

std::string CopyInto(const std::string &source, const std::string &dir) {
    namespace fs = std::filesystem;
    fs::path target = fs::path(dir) / fs::path(source).filename();
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    return target.string();
}

std::string OtherByteOrder(std::string bytes, size_t *records) {
    auto swap16 = [&](size_t at) { std::swap(bytes[at], bytes[at + 1]); };
    auto swap32 = [&](size_t at) {
        std::swap(bytes[at], bytes[at + 3]);
        std::swap(bytes[at + 1], bytes[at + 2]);
    };
    swap32(0);
    swap16(4);
    swap16(6);
    for (size_t at : {8, 12, 16, 20}) {
        swap32(at);
    }
    size_t count = 0;
    for (size_t at = 24; at + 16 <= bytes.size(); ++count) {
        uint32_t caplen;
        memcpy(&caplen, &bytes[at + 8], 4);
        for (size_t field = 0; field < 16; field += 4) {
            swap32(at + field);
        }
        at += 16 + caplen;
    }
    if (records != nullptr) {
        *records = count;
    }
    return bytes;
}

ScratchDir::ScratchDir(const std::string &tag) {
    const char *base = getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/fingerscan-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) {
        path_ = buf.data();
    }
}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

// ------------------------------------------------------------------ the oracle

namespace {

// tshark's fields of every frame, in file order; empty on failure (reported).
bool ReadTsharkRows(const std::string &path, std::vector<Row> *rows) {
    std::vector<std::string> argv = {"tshark", "-n",
                                     "-r",     path,
                                     "-o",     "tcp.desegment_tcp_streams:FALSE",
                                     "-o",     "http.desegment_headers:FALSE",
                                     "-o",     "http.desegment_body:FALSE",
                                     "-T",     "fields",
                                     "-E",     "occurrence=a",
                                     "-E",     std::string("aggregator=") + kAggregator,
                                     "-E",     std::string("separator=") + kSeparator};
    for (const char *f : kFieldNames) {
        argv.push_back("-e");
        argv.push_back(f);
    }
    int status;
    std::string text = RunCommand(argv, &status);
    if (status != 0) {
        ADD_FAILURE() << "tshark failed on " << path << " (status " << status << ")";
        return false;
    }
    for (const std::string &line : Split(text, '\n')) {
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> cols = Split(line, kSeparator);
        if (cols.size() != kFieldCount) {
            ADD_FAILURE() << "tshark line with " << cols.size() << " fields: " << line;
            return false;
        }
        Row row;
        for (const auto &c : cols) {
            row.fields.push_back(c.empty() ? std::vector<std::string>{} : Split(c, kAggregator));
        }
        rows->push_back(std::move(row));
    }
    return true;
}

// Applies the analyser's rules frame by frame, one method per layer, and
// keeps the tables the rules keep.
class Oracle {
  public:
    explicit Oracle(Expected *e) : e_(e) {}

    void Frame(size_t i, const Row &row, const std::string &record) {
        const std::string frame = record.substr(0, kFrameBuffer);
        CountTsharkView(row, record);
        // The EtherType is taken from the frame bytes: tshark names an
        // encapsulation's inner type where the outer one is not 0x0800.
        bool ethertype_ipv4 =
            frame.size() > 14 && static_cast<uint8_t>(frame[12]) == 0x08 && frame[13] == 0;
        if (!ethertype_ipv4) {
            if (row.Has(kIpVersion) && row.First(kIpVersion) == "4") {
                ++e_->tagged_ipv4;
            }
            return;
        }
        Ip(i, row, frame);
    }

    void Rank() {
        e_->distinct_sources = static_cast<uint32_t>(sources_.size());
        e_->top_ip = addresses_.Top5();
        e_->udp_ports = TopPorts(udp_ports_);
        e_->tcp_ports = TopPorts(tcp_ports_);
        if (e_->udp > 0) {
            for (int k = 0; k < FINGER_UDP_BLOCKS; ++k) {
                e_->udp_window[k] = udp_windows_[k].Top5();
            }
        }
        e_->http_tables = http_tables_made_;
        if (e_->http > 0 && http_tables_made_) {
            for (int k = 0; k < FINGER_HTTP_BLOCKS; ++k) {
                e_->http_block[k] = http_tables_[k].Top5();
            }
        }
        if (e_->dns > 0) {
            for (int k = 0; k < FINGER_DNS_BLOCKS; ++k) {
                e_->dns_block[k] = dns_tables_[k].Top5();
            }
        }
    }

  private:
    // What tshark itself makes of the frame, for the tests' cross-checks.
    void CountTsharkView(const Row &row, const std::string &record) {
        ++e_->frames;
        if (record.size() > kFrameBuffer) {
            ++e_->oversized;
        }
        if (row.Has(kDnsFlags)) {
            ++e_->tshark_dns_anywhere;
        }
        if (row.Has(kHttpMethod)) {
            ++e_->tshark_requests;
        }
        if (row.Has(kIpVersion)) {
            for (const auto &v : row.fields[kIpVersion]) {
                if (v == "4") {
                    ++e_->tshark_ipv4;
                    break;
                }
            }
        }
    }

    void Ip(size_t i, const Row &row, const std::string &frame) {
        if (!row.Has(kIpVersion) || row.Num(kIpVersion) != 4 || row.Num(kIpHdrLen) < 20) {
            return;
        }
        long ihl = row.Num(kIpHdrLen);
        long ip_bytes = static_cast<long>(frame.size()) - 14;
        if (ip_bytes < 20 || ip_bytes < ihl) {
            return;
        }
        if (row.Num(kIpFragOffset) > 0) {
            ++e_->later_fragments;
            return;
        }
        ++e_->ip;
        uint32_t src = ParseAddress(row.First(kIpSrc));
        addresses_.Add(src);
        ++sources_[src];
        long total = row.Num(kIpLen);
        if (total >= 0) {
            ++e_->len_bucket[total < 100    ? 0
                             : total < 300  ? 1
                             : total < 600  ? 2
                             : total < 1000 ? 3
                                            : 4];
        }
        long rest = ip_bytes - ihl;
        if (rest <= 0) {
            return;
        }
        const size_t l4 = 14 + static_cast<size_t>(ihl);
        long proto = row.Num(kIpProto);
        if (proto == 6) {
            Tcp(i, row, frame, l4, rest);
        } else if (proto == 17) {
            Udp(i, row, frame, l4, rest, ihl, total);
        }
    }

    void Tcp(size_t i, const Row &row, const std::string &frame, size_t l4, long rest) {
        long thl = row.Num(kTcpHdrLen);
        if (thl < 20 || thl > 60 || rest < thl) {
            return;
        }
        ++e_->tcp;
        ++tcp_ports_[static_cast<uint32_t>(row.Num(kTcpSrcPort))];
        long flags = row.Num(kTcpFlags);
        if (flags & 0x01) {
            ++e_->tcp_flags[3];
        } else if (flags & 0x04) {
            ++e_->tcp_flags[4];
        } else if ((flags & 0x12) == 0x02) {
            ++e_->tcp_flags[0];
        } else if ((flags & 0x12) == 0x12) {
            ++e_->tcp_flags[1];
        } else if ((flags & 0x12) == 0x10) {
            ++e_->tcp_flags[2];
        }
        long payload = rest - thl;
        if (payload <= 0 || row.Num(kTcpDstPort) != 80) {
            return;
        }
        ++e_->http;
        if (row.Num(kTcpLen) > 0) {
            ++e_->tshark_http_payloads;
        } else {
            ++e_->padded_http;
        }
        Http(i, row, frame.substr(l4 + static_cast<size_t>(thl)));
    }

    void Http(size_t i, const Row &row, const std::string &data) {
        size_t uri_start;
        if (data.size() >= 4 && data.compare(0, 4, "GET ") == 0) {
            ++e_->http_method[0];
            uri_start = 4;
        } else if (data.size() >= 5 && data.compare(0, 5, "POST ") == 0) {
            ++e_->http_method[1];
            uri_start = 5;
        } else {
            ++e_->http_method[2];
            if (row.Has(kHttpMethod)) {
                e_->http_requests.push_back(row.First(kHttpMethod) + " " +
                                            (row.Has(kHttpUri) ? row.First(kHttpUri) : ""));
            }
            return;
        }
        http_tables_made_ = true;
        // URI and header values by the request's bytes; tshark's reading
        // of the same request is the cross-check.
        size_t space = data.find(' ', uri_start);
        bool ended = space != std::string::npos;
        std::string uri = data.substr(uri_start, ended ? space - uri_start : std::string::npos);
        e_->http_requests.push_back(data.substr(0, uri_start) + uri);
        if (row.Has(kHttpUri) && row.First(kHttpUri) != uri) {
            e_->disagreements.push_back(Disagreement(i, "URI", row.First(kHttpUri), uri));
        }
        std::vector<std::string> prefixes = UriPrefixes(uri, ended);
        for (size_t d = 0; d < prefixes.size(); ++d) {
            http_tables_[d].Add(prefixes[d]);
        }
        const Field fields[4] = {kHttpHost, kHttpUserAgent, kHttpCookie, kHttpReferer};
        const char *const names[4] = {"Host: ", "User-Agent: ", "Cookie: ", "Referer: "};
        for (int k = 0; k < 4; ++k) {
            std::string value = HeaderValue(data, names[k]);
            http_tables_[5 + k].Add(value);
            std::string theirs = row.Has(fields[k]) ? row.First(fields[k]) : "";
            if (theirs != value) {
                e_->disagreements.push_back(Disagreement(i, names[k], theirs, value));
            }
        }
    }

    void Udp(size_t i, const Row &row, const std::string &frame, size_t l4, long rest, long ihl,
             long total) {
        if (rest - 8 <= 0) {
            return;
        }
        int16_t p = static_cast<int16_t>(rest - 8);
        ++e_->udp;
        long sport = row.Num(kUdpSrcPort), dport = row.Num(kUdpDstPort);
        ++udp_ports_[static_cast<uint32_t>(sport)];
        std::string data = frame.substr(l4 + 8);
        if (total >= 0 && total - ihl - 8 <= 0) {
            ++e_->padded_udp;
        }
        if (p > 4)
            udp_windows_[0].Add(data.substr(0, 4));
        if (p > 8)
            udp_windows_[1].Add(data.substr(0, 8));
        if (p > 12)
            udp_windows_[2].Add(data.substr(static_cast<size_t>(p - 4), 4));
        if (p > 16)
            udp_windows_[3].Add(data.substr(static_cast<size_t>(p - 8), 8));
        e_->udp_offset[0] = e_->udp_offset[1] = 0;
        e_->udp_offset[2] = static_cast<uint16_t>(p - 4);
        e_->udp_offset[3] = static_cast<uint16_t>(p - 8);

        if ((dport == 53 || sport == 53) && row.Has(kDnsFlags)) {
            ++e_->tshark_dns;
        }
        for (int direction : {1, 2}) {
            if ((direction == 1 && dport != 53) || (direction == 2 && sport != 53)) {
                continue;
            }
            if (p > 11) {
                Dns(i, row, data, direction);
            }
        }
    }

    void Dns(size_t i, const Row &row, const std::string &data, int direction) {
        auto byte = [&](size_t at) { return static_cast<uint8_t>(data[at]); };
        bool response = byte(2) & 0x80;
        unsigned questions = byte(4) << 8 | byte(5), answers = byte(6) << 8 | byte(7);
        if (row.Has(kDnsFlags) && row.Num(kDnsFlags) != (byte(2) << 8 | byte(3))) {
            e_->disagreements.push_back(Disagreement(i, "DNS flags", row.First(kDnsFlags), ""));
        }
        if (byte(3) & 0x40) {
            return;
        }
        if (direction == 1 && (response || answers != 0)) {
            return;
        }
        if (direction == 2 && (!response || questions != 1)) {
            return;
        }
        ++e_->dns;
        std::vector<std::vector<std::string>> names = WalkDns(data, questions, answers);
        for (size_t q = 0; q < names.size() && q < questions && q < row.fields[kDnsQryName].size();
             ++q) {
            std::string dotted;
            for (const auto &l : names[q]) {
                dotted += (dotted.empty() ? "" : ".") + l;
            }
            if (dotted != row.fields[kDnsQryName][q]) {
                e_->disagreements.push_back(
                    Disagreement(i, "DNS question", row.fields[kDnsQryName][q], dotted));
            }
        }
        for (const auto &labels : names) {
            for (size_t k = 0; k < labels.size() && k < 4; ++k) {
                dns_tables_[k].Add(labels[labels.size() - 1 - k]);
            }
        }
    }

    Expected *e_;
    AddressTable addresses_;
    std::map<uint32_t, uint32_t> sources_, udp_ports_, tcp_ports_;
    ContentTable udp_windows_[FINGER_UDP_BLOCKS], http_tables_[FINGER_HTTP_BLOCKS],
        dns_tables_[FINGER_DNS_BLOCKS];
    bool http_tables_made_ = false;
};

}  // namespace

bool Compute(const std::string &path, Expected *e) {
    std::vector<std::string> frames;
    if (!ReadRecords(path, &frames)) {
        ADD_FAILURE() << path << ": not a capture in this machine's byte order";
        return false;
    }
    std::vector<Row> rows;
    if (!ReadTsharkRows(path, &rows)) {
        return false;
    }
    if (rows.size() < frames.size()) {
        ADD_FAILURE() << "tshark saw " << rows.size() << " frames, the file holds "
                      << frames.size();
        return false;
    }
    Oracle oracle(e);
    for (size_t i = 0; i < frames.size(); ++i) {
        oracle.Frame(i, rows[i], frames[i]);
    }
    oracle.Rank();
    return true;
}

// ------------------------------------------------------------------ comparison

namespace {

float Ratio(uint32_t count, uint32_t total) {
    return total == 0 ? 0.0f : static_cast<float>(count) / static_cast<float>(total);
}

std::string Padded(const std::string &s, size_t width) {
    std::string out = s.substr(0, width);
    out.resize(width, '\0');
    return out;
}

void ExpectContents(const char *what, int k, const std::vector<Ranked> &expected, uint32_t total,
                    const uint8_t *contents, size_t stride, size_t width, const uint32_t *count,
                    const float *ratio) {
    for (size_t i = 0; i < FINGER_TOP; ++i) {
        SCOPED_TRACE(testing::Message() << what << " block " << k << " entry " << i);
        Ranked want = i < expected.size() ? expected[i] : Ranked{};
        std::string got(reinterpret_cast<const char *>(contents + i * stride), width);
        EXPECT_EQ(testing::PrintToString(Padded(want.key, width)), testing::PrintToString(got));
        EXPECT_EQ(want.count, count[i]);
        EXPECT_FLOAT_EQ(Ratio(want.count, total), ratio[i]);
    }
}

void ExpectPorts(const char *what, const std::vector<std::pair<uint32_t, uint32_t>> &expected,
                 uint32_t total, const uint32_t *port, const uint32_t *count, const float *ratio) {
    for (size_t i = 0; i < FINGER_TOP; ++i) {
        SCOPED_TRACE(testing::Message() << what << " port entry " << i);
        auto want = i < expected.size() ? expected[i] : std::pair<uint32_t, uint32_t>{0, 0};
        EXPECT_EQ(want.first, port[i]);
        EXPECT_EQ(want.second, count[i]);
        EXPECT_FLOAT_EQ(Ratio(want.second, total), ratio[i]);
    }
}

}  // namespace

void ExpectRecordMatches(const Expected &e, const FingerResult &r) {
    EXPECT_EQ(e.ip, r.ip_packets);
    EXPECT_FLOAT_EQ(1.0f, r.ip_ratio);
    for (size_t i = 0; i < FINGER_TOP; ++i) {
        SCOPED_TRACE(testing::Message() << "source address entry " << i);
        Ranked want = i < e.top_ip.size() ? e.top_ip[i] : Ranked{"0.0.0.0", 0};
        EXPECT_EQ(want.key, std::string(r.top_ip[i], strnlen(r.top_ip[i], 16)));
        EXPECT_EQ(want.count, r.top_ip_count[i]);
        EXPECT_FLOAT_EQ(Ratio(want.count, e.ip), r.top_ip_ratio[i]);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(e.len_bucket[i], r.len_bucket[i]) << "length bucket " << i;
        EXPECT_FLOAT_EQ(Ratio(e.len_bucket[i], e.ip), r.len_ratio[i]) << "length bucket " << i;
    }

    EXPECT_EQ(e.udp, r.udp_packets);
    EXPECT_FLOAT_EQ(Ratio(e.udp, e.ip), r.udp_ratio);
    ExpectPorts("UDP", e.udp_ports, e.udp, r.udp_port, r.udp_port_count, r.udp_port_ratio);
    for (int k = 0; k < FINGER_UDP_BLOCKS; ++k) {
        const FingerUdpBlock &b = r.udp_block[k];
        bool filled = e.udp > 0;
        EXPECT_EQ(filled ? e.udp : 0u, b.total) << "UDP window " << k;
        EXPECT_EQ(filled ? k : 0, b.block) << "UDP window " << k;
        EXPECT_EQ(filled ? e.udp_offset[k] : 0, b.offset) << "UDP window " << k;
        ExpectContents("UDP window", k, e.udp_window[k], e.udp, &b.content[0][0], FINGER_UDP_WINDOW,
                       FINGER_UDP_WINDOW, b.count, b.ratio);
    }

    EXPECT_EQ(e.tcp, r.tcp_packets);
    EXPECT_FLOAT_EQ(Ratio(e.tcp, e.ip), r.tcp_ratio);
    ExpectPorts("TCP", e.tcp_ports, e.tcp, r.tcp_port, r.tcp_port_count, r.tcp_port_ratio);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(e.tcp_flags[i], r.tcp_flags[i]) << "TCP flag " << i;
        EXPECT_FLOAT_EQ(Ratio(e.tcp_flags[i], e.tcp), r.tcp_flag_ratio[i]) << "TCP flag " << i;
    }

    EXPECT_EQ(e.http, r.http_packets);
    EXPECT_FLOAT_EQ(Ratio(e.http, e.tcp), r.http_ratio);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e.http_method[i], r.http_method[i]) << "HTTP method " << i;
        EXPECT_FLOAT_EQ(Ratio(e.http_method[i], e.http), r.http_method_ratio[i]);
    }
    for (int k = 0; k < FINGER_HTTP_BLOCKS; ++k) {
        const FingerContentBlock &b = r.http_block[k];
        uint32_t total = e.http_tables ? e.http : 0;
        EXPECT_EQ(k, b.block);
        EXPECT_EQ(total, b.total) << "HTTP block " << k;
        ExpectContents("HTTP", k, e.http_block[k], e.http, &b.content[0][0], FINGER_CONTENT_LEN,
                       FINGER_CONTENT_LEN, b.count, b.ratio);
    }

    EXPECT_EQ(e.dns, r.dns_packets);
    EXPECT_FLOAT_EQ(Ratio(e.dns, e.udp), r.dns_ratio);
    for (int k = 0; k < FINGER_DNS_BLOCKS; ++k) {
        const FingerContentBlock &b = r.dns_block[k];
        EXPECT_EQ(9 + k, b.block);
        EXPECT_EQ(e.dns, b.total) << "DNS block " << k;
        ExpectContents("DNS", k, e.dns_block[k], e.dns, &b.content[0][0], FINGER_CONTENT_LEN,
                       FINGER_CONTENT_LEN, b.count, b.ratio);
    }
}

}  // namespace fingerscan_oracle
