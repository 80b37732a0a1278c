#include "html_report.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "report.h"

namespace fingerscan_tool {
namespace {

// Long values are cut on the page; the title attribute keeps them whole.
constexpr size_t kShownBytes = 48;

struct Service {
    unsigned port;
    const char *name;
};

// Well-known ports, as in the IANA registry.
constexpr Service kServices[] = {
    {20, "ftp-data"},
    {21, "ftp"},
    {22, "ssh"},
    {23, "telnet"},
    {25, "smtp"},
    {53, "domain"},
    {67, "bootps"},
    {68, "bootpc"},
    {69, "tftp"},
    {80, "http"},
    {88, "kerberos"},
    {110, "pop3"},
    {111, "sunrpc"},
    {119, "nntp"},
    {123, "ntp"},
    {137, "netbios-ns"},
    {138, "netbios-dgm"},
    {139, "netbios-ssn"},
    {143, "imap"},
    {161, "snmp"},
    {162, "snmptrap"},
    {179, "bgp"},
    {389, "ldap"},
    {443, "https"},
    {445, "microsoft-ds"},
    {465, "submissions"},
    {500, "isakmp"},
    {514, "syslog"},
    {520, "rip"},
    {546, "dhcpv6-client"},
    {547, "dhcpv6-server"},
    {587, "submission"},
    {636, "ldaps"},
    {853, "domain-s"},
    {873, "rsync"},
    {989, "ftps-data"},
    {990, "ftps"},
    {993, "imaps"},
    {995, "pop3s"},
    {1080, "socks"},
    {1194, "openvpn"},
    {1433, "ms-sql-s"},
    {1812, "radius"},
    {1900, "ssdp"},
    {3128, "http-proxy"},
    {3306, "mysql"},
    {3389, "ms-wbt-server"},
    {4500, "ipsec-nat-t"},
    {5060, "sip"},
    {5353, "mdns"},
    {5432, "postgresql"},
    {6379, "redis"},
    {8080, "http-alt"},
    {8443, "https-alt"},
};

const char *ServiceName(unsigned port) {
    for (const Service &s : kServices) {
        if (s.port == port) {
            return s.name;
        }
    }
    return nullptr;
}

std::string Escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Percent(float ratio) {
    std::string out;
    Put(out, "%.1f%%", std::isfinite(ratio) ? static_cast<double>(ratio) * 100.0 : 0.0);
    return out;
}

// A value cell: the shown text, and the whole value as its title when cut.
std::string ValueCell(const uint8_t *bytes, size_t n) {
    bool cut = false;
    std::string shown = HtmlValue(bytes, n, kShownBytes, &cut);
    if (!cut) {
        return "<td class=\"v\">" + shown + "</td>";
    }
    return "<td class=\"v\" title=\"" + HtmlValue(bytes, n, n, nullptr) + "\">" + shown + "</td>";
}

struct Bar {
    std::string label;  // plain text, escaped when written
    uint32_t count;
    float ratio;
};

// Horizontal bars with the label left and count and share right of each bar.
void BarChart(std::string &out, const char *id, const char *title, const std::vector<Bar> &bars) {
    Put(out, "<figure id=\"%s\"><figcaption>%s</figcaption>", id, title);
    if (bars.empty()) {
        out += "<p class=\"none\">none</p></figure>\n";
        return;
    }
    uint32_t most = 1;
    for (const Bar &b : bars) {
        most = std::max(most, b.count);
    }
    std::string alt = std::string(title) + ": ";
    for (size_t i = 0; i < bars.size(); ++i) {
        Put(alt, "%s%s %u (%s)", i ? "; " : "", bars[i].label.c_str(), bars[i].count,
            Percent(bars[i].ratio).c_str());
    }
    const int row = 20, height = static_cast<int>(bars.size()) * row + 4;
    Put(out,
        "<svg class=\"chart\" viewBox=\"0 0 310 %d\" role=\"img\" aria-label=\"%s\">"
        "<title>%s</title>",
        height, Escape(alt).c_str(), Escape(alt).c_str());
    for (size_t i = 0; i < bars.size(); ++i) {
        const Bar &b = bars[i];
        const int y = static_cast<int>(i) * row + 2;
        const double width = 105.0 * b.count / most;
        Put(out,
            "<g class=\"row\"><text class=\"k\" x=\"104\" y=\"%d\">%s</text>"
            "<rect class=\"bar\" x=\"110\" y=\"%d\" width=\"%.1f\" height=\"14\"/>"
            "<text class=\"n\" x=\"%.1f\" y=\"%d\">%u (%s)</text></g>",
            y + 12, Escape(b.label).c_str(), y + 1, std::max(width, 1.0),
            110 + std::max(width, 1.0) + 4, y + 12, b.count, Percent(b.ratio).c_str());
    }
    out += "</svg></figure>\n";
}

std::vector<Bar> Ports(const uint32_t *port, const uint32_t *count, const float *ratio) {
    std::vector<Bar> bars;
    for (int i = 0; i < FINGER_TOP; ++i) {
        if (count[i] == 0) {
            continue;
        }
        std::string label = std::to_string(port[i]);
        if (const char *name = ServiceName(port[i])) {
            label += std::string(" ") + name;
        }
        bars.push_back({label, count[i], ratio[i]});
    }
    return bars;
}

std::vector<Bar> Fixed(const char *const *labels, const uint32_t *count, const float *ratio,
                       int n) {
    std::vector<Bar> bars;
    for (int i = 0; i < n; ++i) {
        bars.push_back({labels[i], count[i], ratio[i]});
    }
    return bars;
}

// The IP length buckets as columns.
void Histogram(std::string &out, const FingerResult &r) {
    out += "<figure id=\"length_buckets\"><figcaption>IP total length (bytes)</figcaption>";
    std::string alt = "IP total length: ";
    uint32_t most = 1;
    for (int i = 0; i < 5; ++i) {
        most = std::max(most, r.len_bucket[i]);
        Put(alt, "%s%s %u (%s)", i ? "; " : "", kLengthBuckets[i], r.len_bucket[i],
            Percent(r.len_ratio[i]).c_str());
    }
    Put(out,
        "<svg class=\"chart\" viewBox=\"0 0 310 150\" role=\"img\" aria-label=\"%s\">"
        "<title>%s</title>",
        Escape(alt).c_str(), Escape(alt).c_str());
    for (int i = 0; i < 5; ++i) {
        const double height = std::max(90.0 * r.len_bucket[i] / most, 1.0);
        const int x = i * 62;
        Put(out,
            "<g class=\"col\"><rect class=\"bar\" x=\"%d\" y=\"%.1f\" width=\"48\" "
            "height=\"%.1f\"/><text class=\"n\" x=\"%d\" y=\"%.1f\">%u</text>"
            "<text class=\"k\" x=\"%d\" y=\"128\">%s</text>"
            "<text class=\"p\" x=\"%d\" y=\"144\">%s</text></g>",
            x + 7, 112 - height, height, x + 31, 108 - height, r.len_bucket[i], x + 31,
            kLengthBuckets[i], x + 31, Percent(r.len_ratio[i]).c_str());
    }
    out += "</svg></figure>\n";
}

// A ranking of captured contents with bars proportional to the counts.
void RankTable(std::string &out, const char *id, const char *title, uint32_t total,
               const uint8_t *contents, size_t stride, size_t width, const uint32_t *count,
               const float *ratio) {
    uint32_t most = 0;
    for (int i = 0; i < FINGER_TOP; ++i) {
        most = std::max(most, count[i]);
    }
    Put(out,
        "<table class=\"rank\" id=\"%s\"><caption>%s <span class=\"of\">of %u</span></caption>", id,
        title, total);
    if (most == 0) {
        out += "<tbody><tr><td class=\"none\">none</td></tr></tbody></table>\n";
        return;
    }
    const bool hex = width != 0;
    out += hex ? "<thead><tr><th>bytes</th><th>text</th><th>count</th><th>share</th></tr></thead>"
               : "<thead><tr><th>value</th><th>count</th><th>share</th></tr></thead>";
    out += "<tbody>";
    for (int i = 0; i < FINGER_TOP; ++i) {
        if (count[i] == 0) {
            continue;
        }
        const uint8_t *c = contents + static_cast<size_t>(i) * stride;
        const size_t n = hex ? width : ContentLength(c, stride);
        out += "<tr>";
        if (hex) {
            out += "<td class=\"h\">" + Hex(c, n) + "</td>";
        }
        out += ValueCell(c, n);
        Put(out,
            "<td class=\"n\">%u</td><td class=\"r\"><span class=\"bar\" style=\"width:%.0f%%\">"
            "</span><span class=\"p\">%s</span></td></tr>",
            count[i], 100.0 * count[i] / most, Percent(ratio[i]).c_str());
    }
    out += "</tbody></table>\n";
}

void Tile(std::string &out, const char *id, const char *label, uint32_t count, const char *share) {
    Put(out,
        "<div class=\"tile\" id=\"%s\"><span class=\"n\">%u</span> <span class=\"l\">%s</span>", id,
        count, label);
    if (share != nullptr) {
        Put(out, " <span class=\"p\">%s</span>", share);
    }
    out += "</div>";
}

const char kStyle[] = R"(
:root{--fg:#1b1f24;--muted:#59636e;--bg:#fff;--card:#f6f8fa;--line:#d0d7de;--bar:#2f6fbe;--bar2:#7fa7d9}
@media (prefers-color-scheme:dark){:root{--fg:#e6edf3;--muted:#9aa5b1;--bg:#0d1117;--card:#161b22;--line:#30363d;--bar:#5a9be6;--bar2:#2d5a8e}}
*{box-sizing:border-box}
body{margin:0 auto;max-width:1100px;padding:12px;font:14px/1.35 system-ui,sans-serif;color:var(--fg);background:var(--bg)}
h1{font-size:1.3em;margin:0 0 4px}h2{font-size:1.05em;margin:14px 0 6px;border-bottom:1px solid var(--line)}
.file{font-family:ui-monospace,monospace;overflow-wrap:anywhere;margin:0}
.meta,.of,.none,figcaption .of{color:var(--muted)}.meta{margin:2px 0 8px}
.warn{border-left:4px solid #d29922;padding:2px 8px;margin:4px 0}
.tiles{display:flex;flex-wrap:wrap;gap:6px}
.tile{background:var(--card);border:1px solid var(--line);border-radius:6px;padding:4px 10px}
.tile .n{font-size:1.25em;font-weight:600}.tile .p{color:var(--muted)}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,300px),1fr));gap:10px}
.grid.wide{grid-template-columns:repeat(auto-fill,minmax(min(100%,440px),1fr))}
.grid>*{align-self:start}
figure{margin:0;background:var(--card);border:1px solid var(--line);border-radius:6px;padding:6px}
figcaption,caption{font-weight:600;text-align:left;padding:0 0 4px}
svg.chart{width:100%;height:auto;display:block}
svg text{fill:var(--fg);font:11px system-ui,sans-serif}
svg .k{text-anchor:end}svg .col .k,svg .col .n,svg .col .p{text-anchor:middle}svg .p{fill:var(--muted)}
svg .bar{fill:var(--bar)}
table.rank{width:100%;border-collapse:collapse;background:var(--card);border:1px solid var(--line);border-radius:6px;table-layout:fixed}
table.rank th{font-weight:normal;color:var(--muted);text-align:left;font-size:.85em}
table.rank th:last-child{width:30%}table.rank th:nth-last-child(2){width:4.5em}
.wide table.rank th:first-child{width:9.5em}
table.rank td,table.rank th{padding:2px 6px;vertical-align:top}
td.v,td.h{font-family:ui-monospace,monospace;font-size:.9em;overflow-wrap:anywhere}
td.n{text-align:right}
td.r{position:relative}td.r .bar{display:block;height:.9em;margin-top:.2em;background:var(--bar2)}
td.r .p{position:absolute;left:8px;top:1px;font-size:.85em}
.esc{color:var(--muted)}
footer{margin-top:12px;color:var(--muted);font-size:.85em}
@page{size:A4;margin:10mm}
@media print{
body{font-size:7.5pt;padding:0;max-width:none;color:#000;background:#fff}
:root{--fg:#000;--muted:#555;--bg:#fff;--card:#fff;--line:#bbb;--bar:#2f6fbe;--bar2:#9dbbe3}
.grid{grid-template-columns:repeat(3,1fr);gap:5px}.grid.wide{grid-template-columns:repeat(2,1fr)}
h2{margin:6px 0 3px;break-after:avoid}figure,table.rank{break-inside:avoid}
svg text{font-size:10px}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}
}
)";

}  // namespace

std::string HtmlValue(const unsigned char *bytes, size_t n, size_t max_bytes, bool *cut) {
    std::string shown;
    const size_t limit = std::min(n, max_bytes);
    for (size_t i = 0; i < limit; ++i) {
        const uint8_t c = bytes[i];
        if (c == '\\') {
            shown += "\\\\";
        } else if (Printable(c)) {
            shown += static_cast<char>(c);
        } else {
            Put(shown, "\\x%02x", c);
        }
    }
    if (cut != nullptr) {
        *cut = limit < n;
    }
    return Escape(shown) + (limit < n ? "\xe2\x80\xa6" : "");
}

std::string HtmlReport(const HtmlSource &source, const FingerResult &r) {
    bool cut = false;
    const std::string name = HtmlValue(reinterpret_cast<const unsigned char *>(source.name.data()),
                                       source.name.size(), source.name.size(), &cut);
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        // Nothing may run or load, even if a value escaped its escaping.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"color-scheme\" content=\"light dark\">\n";
    out +=
        "<title>fingerscan: " + name + "</title>\n<style>" + kStyle + "</style></head>\n<body>\n";
    out += "<header><h1>Capture report</h1><p class=\"file\">" + name + "</p>";
    Put(out, "<p class=\"meta\" id=\"source\"><span id=\"size\">%llu</span> bytes", source.size);
    if (!source.format.empty()) {
        out += ", " + Escape(source.format);
    }
    Put(out, ", <span id=\"frames\">%llu</span> frames</p>", source.frames);
    for (const std::string &w : source.warnings) {
        out += "<p class=\"warn\">" + Escape(w) + "</p>";
    }
    out += "<div class=\"tiles\">";
    Tile(out, "ipv4", "IPv4 packets", r.ip_packets, nullptr);
    Tile(out, "tcp", "TCP", r.tcp_packets, (Percent(r.tcp_ratio) + " of IPv4").c_str());
    Tile(out, "udp", "UDP", r.udp_packets, (Percent(r.udp_ratio) + " of IPv4").c_str());
    Tile(out, "http", "HTTP to port 80", r.http_packets,
         (Percent(r.http_ratio) + " of TCP").c_str());
    Tile(out, "dns", "DNS", r.dns_packets, (Percent(r.dns_ratio) + " of UDP").c_str());
    out += "</div></header>\n";

    out += "<main>\n<h2>Who talks, on which ports</h2>\n<div class=\"grid\">\n";
    std::vector<Bar> sources;
    for (int i = 0; i < FINGER_TOP; ++i) {
        if (r.top_ip_count[i] != 0) {
            const size_t n = ContentLength(reinterpret_cast<const uint8_t *>(r.top_ip[i]), 16);
            sources.push_back({std::string(r.top_ip[i], n), r.top_ip_count[i], r.top_ip_ratio[i]});
        }
    }
    BarChart(out, "top_sources", "Top source addresses", sources);
    BarChart(out, "tcp_ports", "Top TCP source ports",
             Ports(r.tcp_port, r.tcp_port_count, r.tcp_port_ratio));
    BarChart(out, "udp_ports", "Top UDP source ports",
             Ports(r.udp_port, r.udp_port_count, r.udp_port_ratio));
    out += "</div>\n<h2>Sizes, flags and methods</h2>\n<div class=\"grid\">\n";
    Histogram(out, r);
    BarChart(out, "tcp_flags", "TCP flags", Fixed(kTcpFlags, r.tcp_flags, r.tcp_flag_ratio, 5));
    BarChart(out, "http_methods", "HTTP methods",
             Fixed(kMethods, r.http_method, r.http_method_ratio, 3));
    out += "</div>\n<h2>HTTP requests to port 80</h2>\n<div class=\"grid\">\n";
    for (int k = 0; k < FINGER_HTTP_BLOCKS; ++k) {
        const FingerContentBlock &b = r.http_block[k];
        RankTable(out, kHttpBlockKeys[k], kHttpBlocks[k], b.total, &b.content[0][0],
                  FINGER_CONTENT_LEN, 0, b.count, b.ratio);
    }
    out += "</div>\n<h2>DNS names</h2>\n<div class=\"grid\">\n";
    for (int k = 0; k < FINGER_DNS_BLOCKS; ++k) {
        const FingerContentBlock &b = r.dns_block[k];
        RankTable(out, kDnsBlockKeys[k], kDnsBlocks[k], b.total, &b.content[0][0],
                  FINGER_CONTENT_LEN, 0, b.count, b.ratio);
    }
    out += "</div>\n<h2>UDP payload windows</h2>\n<div class=\"grid wide\">\n";
    for (int k = 0; k < FINGER_UDP_BLOCKS; ++k) {
        const FingerUdpBlock &b = r.udp_block[k];
        std::string title = kUdpWindows[k];
        Put(title, " (offset %u)", b.offset);
        RankTable(out, kUdpWindowKeys[k], Escape(title).c_str(), b.total, &b.content[0][0],
                  FINGER_UDP_WINDOW, kUdpWindowWidth[k], b.count, b.ratio);
    }
    out +=
        "</div>\n</main>\n<footer>Written by fingerscan from its analysis record. "
        "Captured bytes are shown as text; bytes outside printable ASCII as \\xNN. "
        "This page holds no script and loads nothing.</footer>\n</body></html>\n";
    return out;
}

}  // namespace fingerscan_tool
