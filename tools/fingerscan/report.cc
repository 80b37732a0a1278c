#include "report.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

namespace fingerscan_tool {

// printf into a growing string.
void Put(std::string &out, const char *format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    if (static_cast<size_t>(n) < sizeof buffer) {
        out.append(buffer, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    out += big;
}

// Content fields are zero-filled to their width; a content of full width has no terminator.
size_t ContentLength(const uint8_t *content, size_t width) {
    const void *zero = memchr(content, 0, width);
    return zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - content) : width;
}

// Labels shared by the writers.
const char *const kLengthBuckets[5] = {"0-99", "100-299", "300-599", "600-999", "1000+"};
const char *const kTcpFlags[5] = {"SYN", "SYN+ACK", "ACK", "FIN", "RST"};
const char *const kTcpFlagKeys[5] = {"syn", "syn_ack", "ack", "fin", "rst"};
const char *const kMethods[3] = {"GET", "POST", "other"};
const char *const kMethodKeys[3] = {"get", "post", "other"};
const char *const kUdpWindows[FINGER_UDP_BLOCKS] = {"first 4 bytes", "first 8 bytes",
                                                    "last 4 bytes", "last 8 bytes"};
const char *const kUdpWindowKeys[FINGER_UDP_BLOCKS] = {"first_4", "first_8", "last_4", "last_8"};
const size_t kUdpWindowWidth[FINGER_UDP_BLOCKS] = {4, 8, 4, 8};
const char *const kHttpBlocks[FINGER_HTTP_BLOCKS] = {"URI depth 1", "URI depth 2", "URI depth 3",
                                                     "URI depth 4", "URI depth 5", "Host",
                                                     "User-Agent",  "Cookie",      "Referer"};
const char *const kHttpBlockKeys[FINGER_HTTP_BLOCKS] = {"uri_depth_1", "uri_depth_2", "uri_depth_3",
                                                        "uri_depth_4", "uri_depth_5", "host",
                                                        "user_agent",  "cookie",      "referer"};
const char *const kDnsBlocks[FINGER_DNS_BLOCKS] = {"last label", "second-last label",
                                                   "third-last label", "fourth-last label"};
const char *const kDnsBlockKeys[FINGER_DNS_BLOCKS] = {"last", "second_last", "third_last",
                                                      "fourth_last"};

bool Printable(uint8_t c) {
    return c >= 0x20 && c < 0x7f;
}

std::string Hex(const uint8_t *bytes, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        Put(out, i ? " %02x" : "%02x", bytes[i]);
    }
    return out;
}

namespace {

// Quoted text; bytes outside printable ASCII appear as \xNN.
std::string QuotedText(const uint8_t *bytes, size_t n) {
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = bytes[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (Printable(c)) {
            out += static_cast<char>(c);
        } else {
            Put(out, "\\x%02x", c);
        }
    }
    return out + "\"";
}

bool AllPrintable(const uint8_t *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!Printable(bytes[i])) {
            return false;
        }
    }
    return true;
}

double Percent(float ratio) {
    return static_cast<double>(ratio) * 100.0;
}

// ---------------------------------------------------------------- text report

// The value first, as in the address and port rows, then its count and share.
void TextContentBlock(std::string &out, const char *title, const FingerContentBlock &b) {
    Put(out, "  %s\n", title);
    bool any = false;
    for (int i = 0; i < FINGER_TOP; ++i) {
        if (b.count[i] == 0) {
            continue;
        }
        any = true;
        size_t n = ContentLength(b.content[i], FINGER_CONTENT_LEN);
        Put(out, "    %-32s %10u %7.2f%%", QuotedText(b.content[i], n).c_str(), b.count[i],
            Percent(b.ratio[i]));
        if (!AllPrintable(b.content[i], n)) {
            Put(out, "  [%s]", Hex(b.content[i], n).c_str());
        }
        out += '\n';
    }
    if (!any) {
        out += "    (none)\n";
    }
}

// Well-known ports by the names people know them by; others stay numbers.
const char *ServiceName(uint32_t port) {
    static const struct {
        uint32_t port;
        const char *name;
    } kServices[] = {
        {20, "ftp-data"},     {21, "ftp"},        {22, "ssh"},         {23, "telnet"},
        {25, "smtp"},         {53, "dns"},        {67, "dhcp"},        {68, "dhcp"},
        {69, "tftp"},         {80, "http"},       {110, "pop3"},       {123, "ntp"},
        {137, "netbios"},     {138, "netbios"},   {139, "netbios"},    {143, "imap"},
        {161, "snmp"},        {162, "snmp-trap"}, {389, "ldap"},       {443, "https"},
        {445, "smb"},         {514, "syslog"},    {587, "submission"}, {636, "ldaps"},
        {993, "imaps"},       {995, "pop3s"},     {1080, "socks"},     {1900, "ssdp"},
        {3128, "http-proxy"}, {3306, "mysql"},    {3389, "rdp"},       {5353, "mdns"},
        {5355, "llmnr"},      {8080, "http-alt"},
    };
    for (const auto &s : kServices) {
        if (s.port == port) {
            return s.name;
        }
    }
    return nullptr;
}

void TextPorts(std::string &out, const uint32_t *port, const uint32_t *count, const float *ratio) {
    out += "  top source ports\n";
    bool any = false;
    for (int i = 0; i < FINGER_TOP; ++i) {
        if (count[i] == 0) {
            continue;
        }
        any = true;
        const char *service = ServiceName(port[i]);
        std::string label = std::to_string(port[i]);
        if (service != nullptr) {
            label += std::string(" (") + service + ")";
        }
        Put(out, "    %-20s %10u %7.2f%%\n", label.c_str(), count[i], Percent(ratio[i]));
    }
    if (!any) {
        out += "    (none)\n";
    }
}

// ---------------------------------------------------------------- JSON

void JsonFloat(std::string &out, float value) {
    if (!std::isfinite(value)) {
        out += "null";  // JSON has no NaN or infinity
        return;
    }
    // Nine significant digits give back the same float when read again.
    Put(out, "%.9g", static_cast<double>(value));
}

void JsonCounted(std::string &out, uint32_t count, float ratio) {
    Put(out, "\"count\": %u, \"ratio\": ", count);
    JsonFloat(out, ratio);
}

void JsonContent(std::string &out, const uint8_t *bytes, size_t n) {
    out += "\"text\": " + JsonString(bytes, n) + ", \"hex\": \"";
    for (size_t i = 0; i < n; ++i) {
        Put(out, "%02x", bytes[i]);
    }
    out += "\", ";
}

// `"name": {"packets": N, "ratio": R` of one protocol group; the caller closes it.
void JsonGroup(std::string &out, const char *name, uint32_t packets, float ratio) {
    Put(out, "  \"%s\": {\"packets\": %u, \"ratio\": ", name, packets);
    JsonFloat(out, ratio);
}

// `{"key": {"count": .., "ratio": ..}, ...}` for fixed counters such as flags.
void JsonNamedCounts(std::string &out, const char *const *keys, const uint32_t *count,
                     const float *ratio, int n) {
    out += "{";
    for (int i = 0; i < n; ++i) {
        Put(out, "%s\"%s\": {", i ? ", " : "", keys[i]);
        JsonCounted(out, count[i], ratio[i]);
        out += "}";
    }
    out += "}";
}

// The non-empty entries of a content ranking; width 0 means zero-terminated.
void JsonRanking(std::string &out, const uint8_t *contents, size_t stride, size_t width,
                 const uint32_t *count, const float *ratio) {
    out += "\"top\": [";
    const char *sep = "";
    for (int i = 0; i < FINGER_TOP; ++i) {
        if (count[i] == 0) {
            continue;
        }
        const uint8_t *c = contents + static_cast<size_t>(i) * stride;
        out += sep;
        out += "{";
        JsonContent(out, c, width ? width : ContentLength(c, stride));
        JsonCounted(out, count[i], ratio[i]);
        out += "}";
        sep = ", ";
    }
    out += "]";
}

void JsonPorts(std::string &out, const uint32_t *port, const uint32_t *count, const float *ratio) {
    out += "\"top_ports\": [";
    const char *sep = "";
    for (int i = 0; i < FINGER_TOP; ++i) {
        if (count[i] == 0) {
            continue;
        }
        Put(out, "%s{\"port\": %u, ", sep, port[i]);
        JsonCounted(out, count[i], ratio[i]);
        out += "}";
        sep = ", ";
    }
    out += "]";
}

void JsonContentBlocks(std::string &out, const FingerContentBlock *blocks, int n,
                       const char *const *keys) {
    out += "\"blocks\": [";
    for (int k = 0; k < n; ++k) {
        const FingerContentBlock &b = blocks[k];
        Put(out, "%s\n      {\"name\": \"%s\", \"block\": %u, \"total\": %u, ", k ? "," : "",
            keys[k], b.block, b.total);
        JsonRanking(out, &b.content[0][0], FINGER_CONTENT_LEN, 0, b.count, b.ratio);
        out += "}";
    }
    out += "]";
}

}  // namespace

std::string JsonString(const unsigned char *bytes, size_t n) {
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = bytes[i];
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (Printable(c)) {
                    out += static_cast<char>(c);
                } else {
                    Put(out, "\\u%04x", c);
                }
        }
    }
    return out + "\"";
}

std::string JsonString(const std::string &text) {
    return JsonString(reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

std::string TextReport(const char *capture, const FingerResult &r) {
    std::string out;
    Put(out, "capture %s\n\n", capture);

    Put(out, "IPv4 packets %u\n", r.ip_packets);
    out += "  top source addresses\n";
    bool any = false;
    for (int i = 0; i < FINGER_TOP; ++i) {
        if (r.top_ip_count[i] == 0) {
            continue;
        }
        any = true;
        Put(out, "    %-20.16s %10u %7.2f%%\n", r.top_ip[i], r.top_ip_count[i],
            Percent(r.top_ip_ratio[i]));
    }
    if (!any) {
        out += "    (none)\n";
    }
    out += "  IP total length\n";
    for (int i = 0; i < 5; ++i) {
        Put(out, "    %-20s %10u %7.2f%%\n", kLengthBuckets[i], r.len_bucket[i],
            Percent(r.len_ratio[i]));
    }

    Put(out, "\nUDP datagrams %u (%.2f%% of IPv4)\n", r.udp_packets, Percent(r.udp_ratio));
    TextPorts(out, r.udp_port, r.udp_port_count, r.udp_port_ratio);
    for (int k = 0; k < FINGER_UDP_BLOCKS; ++k) {
        const FingerUdpBlock &b = r.udp_block[k];
        // The record keeps where the window lay in the latest datagram only;
        // for a window at the end that tells how long that payload was.
        const size_t width = kUdpWindowWidth[k];
        if (k < 2 || b.total == 0) {
            Put(out, "  %s of each UDP payload\n", kUdpWindows[k]);
        } else {
            Put(out, "  %s of each UDP payload (in the latest datagram bytes %u-%zu)\n",
                kUdpWindows[k], b.offset, b.offset + width - 1);
        }
        any = false;
        for (int i = 0; i < FINGER_TOP; ++i) {
            if (b.count[i] == 0) {
                continue;
            }
            any = true;
            Put(out, "    %-23s  %-34s %10u %7.2f%%\n", Hex(b.content[i], width).c_str(),
                QuotedText(b.content[i], width).c_str(), b.count[i], Percent(b.ratio[i]));
        }
        if (!any) {
            out += "    (none)\n";
        }
    }

    Put(out, "\nTCP segments %u (%.2f%% of IPv4)\n", r.tcp_packets, Percent(r.tcp_ratio));
    TextPorts(out, r.tcp_port, r.tcp_port_count, r.tcp_port_ratio);
    out += "  flags\n";
    for (int i = 0; i < 5; ++i) {
        Put(out, "    %-20s %10u %7.2f%%\n", kTcpFlags[i], r.tcp_flags[i],
            Percent(r.tcp_flag_ratio[i]));
    }

    Put(out, "\nHTTP payloads to port 80 %u (%.2f%% of TCP)\n", r.http_packets,
        Percent(r.http_ratio));
    out += "  methods\n";
    for (int i = 0; i < 3; ++i) {
        Put(out, "    %-20s %10u %7.2f%%\n", kMethods[i], r.http_method[i],
            Percent(r.http_method_ratio[i]));
    }
    for (int k = 0; k < FINGER_HTTP_BLOCKS; ++k) {
        TextContentBlock(out, kHttpBlocks[k], r.http_block[k]);
    }

    Put(out, "\nDNS messages %u (%.2f%% of UDP)\n", r.dns_packets, Percent(r.dns_ratio));
    for (int k = 0; k < FINGER_DNS_BLOCKS; ++k) {
        TextContentBlock(out, kDnsBlocks[k], r.dns_block[k]);
    }
    return out;
}

std::string JsonReport(const char *capture, const FingerResult &r) {
    std::string out = "{\n  \"capture\": ";
    out += JsonString(reinterpret_cast<const unsigned char *>(capture), strlen(capture));

    out += ",\n";
    JsonGroup(out, "ipv4", r.ip_packets, r.ip_ratio);
    out += ",\n    \"top_sources\": [";
    const char *sep = "";
    for (int i = 0; i < FINGER_TOP; ++i) {
        if (r.top_ip_count[i] == 0) {
            continue;
        }
        size_t n = ContentLength(reinterpret_cast<const uint8_t *>(r.top_ip[i]), 16);
        out += sep;
        out +=
            "{\"address\": " + JsonString(reinterpret_cast<const unsigned char *>(r.top_ip[i]), n) +
            ", ";
        JsonCounted(out, r.top_ip_count[i], r.top_ip_ratio[i]);
        out += "}";
        sep = ", ";
    }
    out += "],\n    \"length_buckets\": [";
    for (int i = 0; i < 5; ++i) {
        Put(out, "%s{\"range\": \"%s\", ", i ? ", " : "", kLengthBuckets[i]);
        JsonCounted(out, r.len_bucket[i], r.len_ratio[i]);
        out += "}";
    }
    out += "]},\n";

    JsonGroup(out, "udp", r.udp_packets, r.udp_ratio);
    out += ",\n    ";
    JsonPorts(out, r.udp_port, r.udp_port_count, r.udp_port_ratio);
    out += ",\n    \"windows\": [";
    for (int k = 0; k < FINGER_UDP_BLOCKS; ++k) {
        const FingerUdpBlock &b = r.udp_block[k];
        Put(out, "%s\n      {\"name\": \"%s\", \"block\": %u, \"total\": %u, \"offset\": %u, ",
            k ? "," : "", kUdpWindowKeys[k], b.block, b.total, b.offset);
        JsonRanking(out, &b.content[0][0], FINGER_UDP_WINDOW, kUdpWindowWidth[k], b.count, b.ratio);
        out += "}";
    }
    out += "]},\n";

    JsonGroup(out, "tcp", r.tcp_packets, r.tcp_ratio);
    out += ",\n    ";
    JsonPorts(out, r.tcp_port, r.tcp_port_count, r.tcp_port_ratio);
    out += ",\n    \"flags\": ";
    JsonNamedCounts(out, kTcpFlagKeys, r.tcp_flags, r.tcp_flag_ratio, 5);
    out += "},\n";

    JsonGroup(out, "http", r.http_packets, r.http_ratio);
    out += ",\n    \"methods\": ";
    JsonNamedCounts(out, kMethodKeys, r.http_method, r.http_method_ratio, 3);
    out += ",\n    ";
    JsonContentBlocks(out, r.http_block, FINGER_HTTP_BLOCKS, kHttpBlockKeys);
    out += "},\n";

    JsonGroup(out, "dns", r.dns_packets, r.dns_ratio);
    out += ",\n    ";
    JsonContentBlocks(out, r.dns_block, FINGER_DNS_BLOCKS, kDnsBlockKeys);
    out += "}\n}\n";
    return out;
}

}  // namespace fingerscan_tool
