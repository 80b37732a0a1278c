#!/usr/bin/env python3
"""fingerscan --html against the JSON record of the same run.

Each report is parsed with html.parser: only the page's own elements occur
(no script, no event attribute, nothing that loads), every chart carries a
text alternative, and every number and captured value on the page is the
record's, with captured bytes shown by the escaping rule.

  html_report_test.py FINGERSCAN MAKE_CAPTURES CAPTURE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest
from html.parser import HTMLParser

import report_cases

ARGS = {}
VOID = {"meta", "link", "br", "img", "input", "hr", "wbr", "source"}
ALLOWED = {"html", "head", "meta", "title", "style", "body", "header", "h1", "h2", "p", "span",
           "div", "main", "figure", "figcaption", "svg", "g", "text", "rect", "table",
           "caption", "thead", "tbody", "tr", "th", "td", "footer"}
SHOWN_BYTES = 48
# Service names the page must give; other ports may carry a name or none.
SERVICES = {53: "domain", 67: "bootps", 68: "bootpc", 80: "http", 123: "ntp", 443: "https"}


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children = tag, dict(attrs), parent, []

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def walk(self):
        yield self
        for c in self.children:
            if isinstance(c, Node):
                yield from c.walk()

    def find(self, tag=None, cls=None):
        return [n for n in self.walk() if (tag is None or n.tag == tag) and
                (cls is None or cls in n.attrs.get("class", "").split())]

    def by_id(self, ident):
        found = [n for n in self.walk() if n.attrs.get("id") == ident]
        assert len(found) == 1, "id %r occurs %d times" % (ident, len(found))
        return found[0]


class TreeBuilder(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", [], None)
        self.current = self.root
        self.tags = []

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, attrs))
        node = Node(tag, attrs, self.current)
        self.current.children.append(node)
        if tag not in VOID:
            self.current = node

    def handle_startendtag(self, tag, attrs):
        self.tags.append((tag, attrs))
        self.current.children.append(Node(tag, attrs, self.current))

    def handle_endtag(self, tag):
        node = self.current
        while node is not self.root and node.tag != tag:
            node = node.parent
        assert node is not self.root, "stray </%s>" % tag
        self.current = node.parent

    def handle_data(self, data):
        self.current.children.append(data)


def parse(path):
    builder = TreeBuilder()
    with open(path, encoding="utf-8") as f:
        builder.feed(f.read())
    builder.close()
    return builder.root, builder.tags


def shown(raw):
    """The page's form of captured bytes: printable ASCII as itself, a
    backslash doubled, anything else \\xNN."""
    return "".join("\\\\" if b == 0x5c else chr(b) if 0x20 <= b < 0x7f else "\\x%02x" % b
                   for b in raw)


def percent(node):
    m = re.fullmatch(r"\(?(\d+\.\d)%\)?", node.strip())
    assert m, "no share in %r" % node
    return float(m.group(1))


class ReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="fingerscan-html-%d-" % os.getpid())
        cls.captures = report_cases.prepare(cls.work.name, ARGS["capture_dir"],
                                            ARGS["make_captures"])

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def expect_share(self, text, ratio):
        self.assertAlmostEqual(percent(text), ratio * 100, delta=0.051)

    def expect_bars(self, chart, expected):
        """expected: [(label, count, ratio)] in order; a label may be a pattern."""
        rows = chart.find("g", "row")
        self.assertEqual(len(expected), len(rows))
        for row, (label, count, ratio) in zip(rows, expected):
            if isinstance(label, re.Pattern):
                self.assertRegex(row.find("text", "k")[0].text(), label)
            else:
                self.assertEqual(label, row.find("text", "k")[0].text())
            m = re.fullmatch(r"(\d+) (\(.*\))", row.find("text", "n")[0].text())
            self.assertTrue(m, row.find("text", "n")[0].text())
            self.assertEqual(count, int(m.group(1)))
            self.expect_share(m.group(2), ratio)

    def expect_ranking(self, table, block, hex_width=None):
        self.assertEqual("of %d" % block["total"], table.find("span", "of")[0].text())
        rows = table.find("tbody")[0].find("tr")
        if not block["top"]:
            self.assertEqual(["none"], [td.text() for td in rows[0].find("td")])
            return
        self.assertEqual(len(block["top"]), len(rows))
        for row, entry in zip(rows, block["top"]):
            raw = bytes.fromhex(entry["hex"])
            value = row.find("td", "v")[0]
            full = shown(raw)
            if len(raw) > SHOWN_BYTES:
                self.assertEqual(shown(raw[:SHOWN_BYTES]) + "\u2026", value.text())
                self.assertEqual(full, value.attrs.get("title"))
            else:
                self.assertEqual(full, value.text())
            if hex_width is not None:
                self.assertEqual(" ".join("%02x" % b for b in raw), row.find("td", "h")[0].text())
            self.assertEqual(entry["count"], int(row.find("td", "n")[0].text()))
            self.expect_share(row.find("span", "p")[0].text(), entry["ratio"])

    def check_safety(self, tags, root):
        for tag, attrs in tags:
            self.assertIn(tag, ALLOWED)
            for name, value in attrs:
                self.assertFalse(name.startswith("on"), (tag, name))
                self.assertNotIn(name, ("href", "src", "srcdoc", "action", "xlink:href"))
                self.assertNotIn("javascript:", (value or "").lower())
        csp = [m for m in root.find("meta") if m.attrs.get("http-equiv") ==
               "Content-Security-Policy"]
        self.assertEqual(1, len(csp))
        self.assertIn("default-src 'none'", csp[0].attrs["content"])
        for svg in root.find("svg"):
            titles = [c for c in svg.children if isinstance(c, Node) and c.tag == "title"]
            self.assertEqual(1, len(titles))
            self.assertTrue(titles[0].text().strip())
            self.assertEqual(titles[0].text(), svg.attrs.get("aria-label"))
            self.assertEqual("img", svg.attrs.get("role"))

    def check_report(self, capture):
        record, html = report_cases.render(ARGS["fingerscan"], capture)
        root, tags = parse(html)
        self.check_safety(tags, root)

        self.assertEqual(os.path.basename(capture), root.find("p", "file")[0].text())
        self.assertEqual(os.path.getsize(capture), int(root.by_id("size").text()))
        # tshark exits 2 on a capture cut short, after the frames it could read.
        run = subprocess.run(["tshark", "-n", "-r", capture, "-T", "fields", "-e",
                              "frame.number"], capture_output=True)
        self.assertIn(run.returncode, (0, 2), run.stderr)
        frames = run.stdout
        self.assertEqual(frames.count(b"\n"), int(root.by_id("frames").text()))
        for key in ("ipv4", "tcp", "udp", "http", "dns"):
            tile = root.by_id(key)
            self.assertEqual(record[key]["packets"], int(tile.find("span", "n")[0].text()))
            if key != "ipv4":
                self.expect_share(tile.find("span", "p")[0].text().split()[0],
                                  record[key]["ratio"])

        ipv4 = record["ipv4"]
        self.expect_bars(root.by_id("top_sources"),
                         [(s["address"], s["count"], s["ratio"]) for s in ipv4["top_sources"]])
        for proto in ("tcp", "udp"):
            self.expect_bars(root.by_id(proto + "_ports"),
                             [(("%d %s" % (p["port"], SERVICES[p["port"]])) if p["port"] in
                               SERVICES else re.compile(r"^%d( [a-z][a-z0-9-]*)?$" % p["port"]),
                               p["count"], p["ratio"])
                              for p in record[proto]["top_ports"]])
        columns = root.by_id("length_buckets").find("g", "col")
        self.assertEqual(5, len(columns))
        for col, bucket in zip(columns, ipv4["length_buckets"]):
            self.assertEqual(bucket["range"], col.find("text", "k")[0].text())
            self.assertEqual(bucket["count"], int(col.find("text", "n")[0].text()))
            self.expect_share(col.find("text", "p")[0].text(), bucket["ratio"])
        flags = record["tcp"]["flags"]
        self.expect_bars(root.by_id("tcp_flags"), [
            (label, flags[key]["count"], flags[key]["ratio"]) for label, key in
            (("SYN", "syn"), ("SYN+ACK", "syn_ack"), ("ACK", "ack"), ("FIN", "fin"),
             ("RST", "rst"))])
        methods = record["http"]["methods"]
        self.expect_bars(root.by_id("http_methods"), [
            (label, methods[key]["count"], methods[key]["ratio"]) for label, key in
            (("GET", "get"), ("POST", "post"), ("other", "other"))])
        for block in record["http"]["blocks"] + record["dns"]["blocks"]:
            with self.subTest(block=block["name"]):
                self.expect_ranking(root.by_id(block["name"]), block)
        for window in record["udp"]["windows"]:
            with self.subTest(window=window["name"]):
                self.expect_ranking(root.by_id(window["name"]), window, hex_width=True)
        return record, root

    def test_every_capture(self):
        for capture in self.captures:
            with self.subTest(capture=os.path.basename(capture)):
                self.check_report(capture)

    def test_hostile_values_are_text(self):
        capture = [c for c in self.captures if c.endswith("hostile.pcap")][0]
        record, root = self.check_report(capture)
        host = root.by_id("host").find("td", "v")[0].text()
        self.assertEqual('"><script>alert(1)</script>', host)
        agent = root.by_id("user_agent").find("td", "v")[0]
        self.assertIn("</svg><script>alert(2)</script>", agent.attrs.get("title", agent.text()))
        label = root.by_id("last").find("td", "v")
        self.assertIn("</svg>\"", [td.text() for td in
                                   root.by_id("second_last").find("td", "v")][0])
        self.assertIn("com", [td.text() for td in label])
        self.assertIn("<b>&\\x01\\xff", [td.text() for td in
                                        root.by_id("third_last").find("td", "v")])

    def test_long_values_are_cut_with_the_whole_value_kept(self):
        capture = [c for c in self.captures if c.endswith("mix.pcap")][0]
        record, root = self.check_report(capture)
        cells = root.by_id("user_agent").find("td", "v")
        titles = [td.attrs["title"] for td in cells if "title" in td.attrs]
        self.assertEqual(["agent-" + "x" * 200], titles)
        cookie = root.by_id("cookie").find("td", "v")[0].text()
        self.assertEqual("id=7; tab=\\x01\\x7f", cookie)

    def test_capture_cut_short_is_noted(self):
        capture = [c for c in self.captures if c.endswith("cs-http_espn.pcap")][0]
        cut = os.path.join(self.work.name, "cut.pcap")
        with open(capture, "rb") as src, open(cut, "wb") as dst:
            dst.write(src.read(300000))
        record, root = self.check_report(cut)
        notes = [p.text() for p in root.find("p", "warn")]
        self.assertEqual(1, len(notes), notes)
        self.assertRegex(notes[0], r"^the capture ends inside record \d+ at byte 300000; "
                                   r"that record was not counted$")


if __name__ == "__main__":
    ARGS.update(fingerscan=sys.argv[1], make_captures=sys.argv[2], capture_dir=sys.argv[3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
