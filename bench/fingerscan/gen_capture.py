#!/usr/bin/env python3
"""Writes a classic pcap capture (this machine's byte order, Ethernet) of mixed
traffic for benchmarking and as fuzzing seeds.

    gen_capture.py OUT.pcap --size 1GiB        # about 2.4 million frames
    gen_capture.py OUT.pcap --frames 12 --seed 3

The mix: HTTP GET and POST requests to port 80 with Host, User-Agent, Cookie
and Referer headers; server segments from port 80; bare and padded ACKs;
SYN, SYN+ACK, FIN and RST; DNS queries and answers on port 53 with names of
two to six labels; other UDP (NTP, mDNS, high ports); ICMP echo; VLAN-tagged
IPv4; first and later IPv4 fragments; ARP. Source addresses come from a pool
of 400, so the analyser's 100-entry address table keeps evicting.

    gen_capture.py OUT.pcap --size 1GiB --mix browsing

--mix uniform (the default) draws sources, hosts, URIs and UDP payloads
evenly, so nearly every update of a bounded table evicts: a worst case.
--mix browsing draws them by popularity (Zipf), as real captures show them:
a few clients send most packets, each with its own browser and cookie, and
UDP payloads follow NTP and mDNS layouts.

    gen_capture.py OUT.pcap --size 1GiB --mix small

--mix small is mostly bare ACKs, DNS queries and answers and short HTTP
requests (under 150 bytes a frame on average, about eight million frames a
GiB), sources drawn evenly as in the uniform mix: the per-frame costs
dominate, not the bytes.

A pool of distinct frames is built first and then drawn from at random, so
that gigabytes are written at disk speed. The output is the same for the same
arguments.
"""
import argparse
import random
import struct
import sys

ETH_IPV4 = b"\x08\x00"


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ipv4(src, dst, proto, payload, frag=0, mf=False, ident=0):
    total = 20 + len(payload)
    flags = (0x2000 if mf else 0) | (frag & 0x1FFF)
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, total, ident, flags, 64, proto, 0, src, dst)
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + payload


def ether(payload, ethertype=ETH_IPV4, vlan=None):
    dst, src = b"\x02\x00\x00\x00\x00\x01", b"\x02\x00\x00\x00\x00\x02"
    if vlan is not None:
        frame = dst + src + b"\x81\x00" + struct.pack("!H", vlan) + ethertype + payload
    else:
        frame = dst + src + ethertype + payload
    return frame + b"\0" * max(0, 60 - len(frame))  # minimum frame size: padding


def tcp(sport, dport, flags, payload=b"", seq=1, ack=1):
    return struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 5 << 4, flags, 65535, 0, 0) + payload


def udp(sport, dport, payload):
    return struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload


def dns_name(name):
    out = b""
    for label in name.split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def dns_query(ident, name):
    return struct.pack("!HHHHHH", ident, 0x0100, 1, 0, 0, 0) + dns_name(name) + b"\x00\x01\x00\x01"


def dns_answer(ident, name, address):
    question = dns_name(name) + b"\x00\x01\x00\x01"
    answer = b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x0e\x10\x00\x04" + address
    return struct.pack("!HHHHHH", ident, 0x8180, 1, 1, 0, 0) + question + answer


class Pool:
    def __init__(self, rng):
        self.rng = rng
        self.sources = [bytes([10, rng.randrange(256), rng.randrange(256), rng.randrange(1, 255)])
                        for _ in range(400)]
        self.servers = [bytes([192, 0, 2, i]) for i in range(1, 40)]
        words = ["shop", "news", "mail", "img", "static", "api", "cdn", "video", "www", "login",
                 "search", "docs", "wiki", "blog", "store", "media", "assets", "files"]
        tlds = ["com", "org", "net", "test", "example", "de", "io"]
        self.hosts = ["%s.%s.%s" % (rng.choice(words), rng.choice(words), rng.choice(tlds))
                      for _ in range(60)]
        self.names = []
        for _ in range(300):
            labels = [rng.choice(words) for _ in range(rng.randrange(1, 5))]
            self.names.append(".".join(labels + [rng.choice(words), rng.choice(tlds)]))
        self.agents = ["Mozilla/5.0 (X11; Linux x86_64; rv:%d.0) Gecko/20100101 Firefox/%d.0" % (v, v)
                       for v in range(100, 120)] + ["curl/7.%d.0" % v for v in range(60, 90)]
        self.words = words

    def uri(self):
        rng = self.rng
        depth = rng.randrange(0, 7)
        parts = [rng.choice(self.words) for _ in range(depth)]
        uri = "/" + "/".join(parts)
        if rng.random() < 0.5:
            uri += ("/" if parts else "") + "%s.%s" % (rng.choice(self.words), rng.choice(["html", "png", "js", "css"]))
        if rng.random() < 0.2:
            uri += "?id=%d" % rng.randrange(1000)
        return uri

    def request(self, method):
        rng = self.rng
        host = rng.choice(self.hosts)
        lines = ["%s %s HTTP/1.1" % (method, self.uri()), "Host: " + host,
                 "User-Agent: " + rng.choice(self.agents), "Accept: */*"]
        if rng.random() < 0.7:
            lines.append("Cookie: sid=%08x; pref=%d" % (rng.randrange(1 << 32), rng.randrange(50)))
        if rng.random() < 0.6:
            lines.append("Referer: http://%s%s" % (rng.choice(self.hosts), self.uri()))
        body = b""
        if method == "POST":
            body = b"field=" + b"v" * rng.randrange(10, 300)
            lines.append("Content-Length: %d" % len(body))
        return ("\r\n".join(lines) + "\r\n\r\n").encode() + body

    # What the two mixes draw differently: who talks to whom, requests,
    # names and the other UDP datagrams.
    def endpoints(self):
        return None, self.rng.choice(self.sources), self.rng.choice(self.servers)

    def request_for(self, method, who):
        return self.request(method)

    def name(self):
        return self.rng.choice(self.names)

    # Frames the mixes share.
    def control(self, src, dst, sport):
        flags = self.rng.choice([0x02, 0x12, 0x11, 0x04, 0x14])
        return ether(ipv4(src, dst, 6, tcp(sport, self.rng.choice([80, 443, 22]), flags)))

    def dns_query_frame(self, src, sport):
        return ether(ipv4(src, self.servers[0], 17, udp(sport, 53, dns_query(self.rng.randrange(65536), self.name()))))

    def dns_answer_frame(self, src, dst, sport):
        return ether(ipv4(self.servers[0], src, 17, udp(53, sport, dns_answer(self.rng.randrange(65536), self.name(), dst))))

    def ntp_request(self, src, dst):
        # Client request: fixed header, a fresh transmit time.
        payload = b"\x23" + bytes(39) + struct.pack("!II", 0xE9000000 + self.rng.randrange(1 << 20), self.rng.randrange(1 << 32))
        return ether(ipv4(src, dst, 17, udp(123, 123, payload)))

    def other_udp(self, src, dst):
        rng = self.rng
        port, size = rng.choice([(123, 48), (5353, 120), (rng.randrange(1024, 65536), rng.randrange(1, 600))])
        return ether(ipv4(src, dst, 17, udp(port, port, bytes(rng.randrange(256) for _ in range(size)))))

    def frame(self):
        rng = self.rng
        who, src, dst = self.endpoints()
        sport = rng.randrange(1024, 65536)
        kind = rng.random()
        if kind < 0.10:
            return ether(ipv4(src, dst, 6, tcp(sport, 80, 0x18, self.request_for("GET", who))))
        if kind < 0.13:
            return ether(ipv4(src, dst, 6, tcp(sport, 80, 0x18, self.request_for("POST", who))))
        if kind < 0.38:
            size = rng.choice([1400, 1448, 1200, 536, 900])
            return ether(ipv4(dst, src, 6, tcp(80, sport, 0x10, bytes(rng.randrange(256) for _ in range(16)) * (size // 16))))
        if kind < 0.50:
            return ether(ipv4(src, dst, 6, tcp(sport, 80, 0x10)))  # padded to 60 bytes
        if kind < 0.55:
            return self.control(src, dst, sport)
        if kind < 0.63:
            return self.dns_query_frame(src, sport)
        if kind < 0.71:
            return self.dns_answer_frame(src, dst, sport)
        if kind < 0.81:
            return self.other_udp(src, dst)
        if kind < 0.84:
            return ether(ipv4(src, dst, 1, b"\x08\x00\x00\x00" + struct.pack("!HH", sport, 1) + b"p" * 56))
        if kind < 0.88:
            inner = ipv4(src, dst, 6, tcp(sport, 80, 0x18, self.request_for("GET", who)))
            return ether(inner, vlan=rng.randrange(1, 4095))
        if kind < 0.91:
            data = udp(sport, 9999, b"f" * 1472)
            return ether(ipv4(src, dst, 17, data[:1480], mf=True, ident=sport))
        if kind < 0.94:
            return ether(ipv4(src, dst, 17, b"f" * 600, frag=185, ident=sport))
        if kind < 0.97:
            return ether(b"\x00\x01\x08\x00\x06\x04\x00\x01" + b"\x02" * 6 + src + b"\0" * 6 + dst, ethertype=b"\x08\x06")
        return ether(ipv4(src, dst, 47, b"\x00\x00\x08\x00" + b"g" * rng.randrange(20, 400)))


class Zipf:
    """Draws items with probability proportional to 1 / rank**s."""

    def __init__(self, rng, items, s=1.1):
        self.rng, self.items = rng, list(items)
        total, self.cum = 0.0, []
        for k in range(len(self.items)):
            total += 1.0 / (k + 1) ** s
            self.cum.append(total)

    def __call__(self):
        return self.rng.choices(self.items, cum_weights=self.cum)[0]


class BrowsingPool(Pool):
    """The same kinds of frames as Pool, with the skew of real traffic: a few
    clients send most packets, each keeps its own browser and cookie, pages,
    hosts, referers and names are drawn by popularity, and UDP payloads follow
    a few protocols' layouts instead of being random bytes."""

    def __init__(self, rng):
        super().__init__(rng)
        self.client = Zipf(rng, range(len(self.sources)), 1.2)
        self.server = Zipf(rng, self.servers, 1.0)
        self.agent_of = [rng.choice(self.agents[:6]) if rng.random() < 0.9 else rng.choice(self.agents)
                         for _ in self.sources]
        self.cookie_of = ["sid=%08x; pref=%d" % (rng.randrange(1 << 32), rng.randrange(50))
                          if rng.random() < 0.7 else None for _ in self.sources]
        self.pages = Zipf(rng, [Pool.uri(self) for _ in range(300)], 1.0)
        self.host = Zipf(rng, self.hosts, 1.1)
        self.referers = Zipf(rng, ["http://%s%s" % (rng.choice(self.hosts), Pool.uri(self))
                                   for _ in range(150)], 1.0)
        self.popular_name = Zipf(rng, self.names, 1.1)
        self.mdns = Zipf(rng, [bytes(rng.randrange(256) for _ in range(rng.randrange(40, 200)))
                               for _ in range(30)], 1.2)
        self.high_port = Zipf(rng, [rng.randrange(1024, 65536) for _ in range(50)], 1.1)

    def uri(self):
        return self.pages()

    def name(self):
        return self.popular_name()

    def request_for(self, method, who):
        rng = self.rng
        lines = ["%s %s HTTP/1.1" % (method, self.uri()), "Host: " + self.host(),
                 "User-Agent: " + self.agent_of[who], "Accept: */*"]
        if self.cookie_of[who] is not None:
            lines.append("Cookie: " + self.cookie_of[who])
        if rng.random() < 0.6:
            lines.append("Referer: " + self.referers())
        body = b""
        if method == "POST":
            body = b"field=" + b"v" * rng.randrange(10, 300)
            lines.append("Content-Length: %d" % len(body))
        return ("\r\n".join(lines) + "\r\n\r\n").encode() + body

    def endpoints(self):
        who = self.client()
        return who, self.sources[who], self.server()

    def other_udp(self, src, dst):
        rng = self.rng
        pick = rng.random()
        if pick < 0.4:
            return self.ntp_request(src, dst)
        if pick < 0.8:
            return ether(ipv4(src, dst, 17, udp(5353, 5353, self.mdns())))
        port = self.high_port()
        return ether(ipv4(src, dst, 17, udp(port, port, bytes(rng.randrange(256) for _ in range(rng.randrange(1, 600))))))


class SmallPool(Pool):
    """Small frames: what a link full of acknowledgements, name lookups and
    short requests carries. Sources are drawn evenly, as in Pool."""

    def short_request(self):
        rng = self.rng
        uri = "/" + rng.choice(self.words) if rng.random() < 0.7 else "/"
        lines = ["GET %s HTTP/1.1" % uri, "Host: " + rng.choice(self.hosts),
                 "User-Agent: " + rng.choice(self.agents[20:])]
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    def ack(self, sport, dport, flags=0x10):
        # With the timestamp option, as most stacks send them: 66-byte frames.
        segment = tcp(sport, dport, flags)
        options = b"\x01\x01\x08\x0a" + struct.pack("!II", self.rng.randrange(1 << 32), self.rng.randrange(1 << 32))
        return segment[:12] + bytes([8 << 4]) + segment[13:] + options

    def frame(self):
        rng = self.rng
        _, src, dst = self.endpoints()
        sport = rng.randrange(1024, 65536)
        kind = rng.random()
        if kind < 0.40:  # bare ACK towards a server
            return ether(ipv4(src, dst, 6, self.ack(sport, rng.choice([80, 80, 443, 22]))))
        if kind < 0.55:  # bare ACK from a server
            return ether(ipv4(dst, src, 6, self.ack(rng.choice([80, 443]), sport)))
        if kind < 0.60:
            return self.control(src, dst, sport)
        if kind < 0.75:
            return self.dns_query_frame(src, sport)
        if kind < 0.85:
            return self.dns_answer_frame(src, dst, sport)
        if kind < 0.93:
            return ether(ipv4(src, dst, 6, tcp(sport, 80, 0x18, self.short_request())))
        if kind < 0.97:
            return self.ntp_request(src, dst)
        return ether(ipv4(src, dst, 1, b"\x08\x00\x00\x00" + struct.pack("!HH", sport, 1) + b"p" * 56))


def parse_size(text):
    units = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30}
    t = text.lower().rstrip("ib").rstrip("b")
    if t and t[-1] in units:
        return int(float(t[:-1]) * units[t[-1]])
    return int(t)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    g = p.add_mutually_exclusive_group(required=True)
    g.add_argument("--size", type=parse_size, help="stop after this many bytes (e.g. 1GiB)")
    g.add_argument("--frames", type=int, help="write this many frames")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--pool", type=int, default=20000, help="distinct frames to draw from")
    p.add_argument("--mix", choices=["uniform", "browsing", "small"], default="uniform",
                   help="uniform: sources and payloads drawn evenly, a worst case for the "
                        "bounded tables; browsing: the skew of real traffic; small: mostly "
                        "ACKs, DNS and short requests")
    args = p.parse_args()

    rng = random.Random(args.seed)
    pool = {"uniform": Pool, "browsing": BrowsingPool, "small": SmallPool}[args.mix](rng)
    count = args.frames if args.frames is not None else args.pool
    frames = [pool.frame() for _ in range(min(count, args.pool))]
    records = [struct.pack("=II", len(f), len(f)) + f for f in frames]

    written = 0
    with open(args.out, "wb") as out:
        out.write(struct.pack("=IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        written = 24
        chunk = []
        n = 0
        second = 1_700_000_000
        limit_frames = args.frames
        limit_bytes = args.size
        while True:
            if limit_frames is not None and n >= limit_frames:
                break
            if limit_bytes is not None and written >= limit_bytes:
                break
            rec = records[n] if n < len(records) else records[rng.randrange(len(records))]
            chunk.append(struct.pack("=II", second + n // 10000, (n % 10000) * 100))
            chunk.append(rec)
            written += 8 + len(rec)
            n += 1
            if len(chunk) >= 8192:
                out.write(b"".join(chunk))
                chunk.clear()
        out.write(b"".join(chunk))
    print("%s: %d frames, %d bytes" % (args.out, n, written), file=sys.stderr)


if __name__ == "__main__":
    main()
