// Writes the generated captures the report tests render:
//   mix.pcap      every part of the record filled: HTTP with all four headers
//                 at several URI depths, DNS names, other UDP, all TCP flags,
//                 every length bucket, binary bytes and a value too long to show
//   hostile.pcap  header values, URIs and DNS labels made of markup
//   full.pcap     every ranking five deep with values too long to show whole,
//                 the most a page has to hold
//
//   make_captures DIR
#include <cstdio>
#include <string>

#include "pcap_builder.h"

namespace {

using namespace pcapb;

// Builds one complete GET or POST request. The arguments go in as they are, with no escaping, so
// markup, control bytes or an overlong value reach the capture unchanged, and the empty line at
// the end closes the header part.
std::string Request(const std::string &method, const std::string &uri, const std::string &host,
                    const std::string &agent, const std::string &cookie,
                    const std::string &referer) {
    return method + " " + uri + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + agent +
           "\r\nCookie: " + cookie + "\r\nReferer: " + referer + "\r\nAccept: */*\r\n\r\n";
}

Bytes DnsQuery(const std::string &name) {
    return Dns(DnsHeader{}, Question(Name(name)));
}

Bytes Mix() {
    Capture c;
    const uint32_t client = Addr(192, 168, 7, 20), server = Addr(192, 168, 7, 1),
                   resolver = Addr(192, 168, 7, 53);
    // 6 + 200 = 206 characters, the value too long to show.
    const std::string long_agent = "agent-" + std::string(200, 'x');
    for (int i = 0; i < 6; ++i) {
        // Each round is a connection of its own, told apart by the client port: 50000 for round 0
        // up to 50005 for round 5.
        c.Add(TcpFrame(client, static_cast<uint16_t>(50000 + i), 80, kSyn));
        c.Add(TcpFrame(server, 80, static_cast<uint16_t>(50000 + i), kSyn | kAck));
        // Rounds 0 to 2 differ in the fourth of six path segments, so rankings by depth see both
        // shared and distinct values. Rounds 3 to 5 repeat one short URI.
        std::string uri =
            i < 3 ? "/shop/cart/item/" + std::to_string(i) + "/view/x" : "/index.html";
        // The choices give uneven counts: five GET to one POST, four requests to one host and two
        // to the other, one long agent to five short ones.
        c.Add(
            HttpFrame(Request(i == 5 ? "POST" : "GET", uri, i < 4 ? "shop.example" : "cdn.example",
                              i == 0 ? long_agent : "mix-agent/2.0", "id=7; tab=\x01\x7f",
                              "http://start.example/"),
                      client));
        // Body sizes of 400, 700 and 1200 bytes, beside the SYN and FIN frames without a body,
        // spread the packets over the length buckets.
        Bytes body(i == 2 ? 1200 : i == 3 ? 700 : 400, 'b');
        c.Add(TcpFrame(server, 80, static_cast<uint16_t>(50000 + i), kPsh | kAck, body));
        c.Add(TcpFrame(client, static_cast<uint16_t>(50000 + i), 80, kFin | kAck));
    }
    c.Add(TcpFrame(client, 50100, 443, kRst));
    // The first name comes twice, so the ranking has one entry with a higher count than the rest.
    for (const char *name : {"www.shop.example.net", "mail.example.net", "a.b.c.example.org",
                             "www.shop.example.net"}) {
        c.Add(UdpFrame(client, 53000, 53, DnsQuery(name)));
    }
    // Time queries: binary payload windows from a port of a named service.
    Bytes ntp(48, 0);
    // A first and a last byte other than zero keep the payload from being zero throughout.
    ntp[0] = 0x23;
    ntp[47] = 0xfe;
    for (int i = 0; i < 3; ++i) {
        c.Add(UdpFrame(server, 123, 123, ntp));
    }
    c.Add(UdpFrame(resolver, 5353, 5353, Text("\xff\x00<tag>\\end")));
    return c.Build();
}

Bytes Hostile() {
    Capture c;
    const std::string script = "\"><script>alert(1)</script>";
    const std::string agent = "</svg><script>alert(2)</script><svg onload=alert(3)>";
    const std::string cookie = "x=<img src=x onerror=alert(4)>; y='&amp;'";
    const std::string referer = "javascript:alert(5)//--></style></title><!--";
    const std::string uri = "/<iframe/src=//198.51.100.7>/&lt;b&gt;/\"'/]]>";
    // Three identical requests give each of these values a count of 3.
    for (int i = 0; i < 3; ++i) {
        c.Add(HttpFrame(Request("GET", uri, script, agent, cookie, referer), Addr(10, 9, 8, 7)));
    }
    // DNS labels may hold any byte.
    Bytes name = {6,   '<', 'b', '>', '&', 0x01, 0xff, 7,   '<', '/',
                  's', 'v', 'g', '>', '"', 3,    'c',  'o', 'm', 0};
    // The name is already in wire form, length bytes 6, 7 and 3 and a closing zero, so it goes to
    // Question directly and not through Name.
    c.Add(UdpFrame(Addr(10, 9, 8, 6), 40000, 53, Dns(DnsHeader{}, Question(name))));
    c.Add(UdpFrame(Addr(10, 9, 8, 6), 40001, 9999, Text("<b>&\"'")));
    return c.Build();
}

Bytes Full() {
    Capture c;
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        // 40 equal letters and a digit, 41 characters: round 0 gives forty times "a" and then "0".
        const std::string long_part = std::string(40, static_cast<char>('a' + i)) + n;
        std::string uri;
        // Six segments of 42 characters, slash included, make a URI of 252 characters.
        for (int depth = 0; depth < 6; ++depth) {
            uri += "/" + long_part;
        }
        // A DNS label holds at most 63 bytes. The 41 characters pass this cut whole, and four such
        // labels take 4 * 42 + 1 = 169 bytes, within the 255 a name may have.
        const std::string label = long_part.substr(0, 50);
        // Value i is sent i + 1 times, so the five values have the distinct counts 1 to 5 and
        // their rank is never a tie.
        for (int k = 0; k <= i; ++k) {
            c.Add(HttpFrame(
                Request(k % 2 ? "POST" : "GET", uri, long_part + ".host", long_part + " agent",
                        long_part + "=cookie", "http://" + long_part + "/"),
                Addr(10, 1, 0, static_cast<uint8_t>(1 + i))));
            DnsHeader h;
            // Gives each query its own id: i = 2 and k = 1 make 0x201.
            h.id = static_cast<uint16_t>(0x100 * i + k);
            c.Add(UdpFrame(
                Addr(10, 2, 0, static_cast<uint8_t>(1 + i)), static_cast<uint16_t>(40000 + i), 53,
                Dns(h, Question(Name(label + "." + label + "." + label + "." + label)))));
        }
    }
    return c.Build();
}

bool Write(const std::string &path, const Bytes &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        perror(path.c_str());
        return false;
    }
    // A short write must not skip the close, so its result is kept and fclose runs first in the
    // return. Buffered bytes may reach the disk only in fclose, so its failure counts as a failed
    // write too.
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_captures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The first file that fails ends the chain: the later ones are not written and the exit status
    // is 1.
    return Write(dir + "/mix.pcap", Mix()) && Write(dir + "/hostile.pcap", Hostile()) &&
                   Write(dir + "/full.pcap", Full())
               ? 0
               : 1;
}
