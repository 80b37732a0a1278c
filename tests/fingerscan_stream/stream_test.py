#!/usr/bin/env python3
"""fingerscan on streams, in windows and on an interface.

Every record is checked against the command's analysis of a file holding the
same records: the whole capture, an `editcap -r` cut of it, or what `tcpdump
-r ... -w ...` keeps of it under a filter. The live cases run in a network
namespace of their own: tcpreplay sends public captures into one end of a
veth pair and `fingerscan --interface` listens on the other.

usage: stream_test.py FINGERSCAN CAPTURE_DIR [unittest arguments, e.g. a class]
"""
import gzip
import json
import os
import random
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

FINGERSCAN = None
CAPTURES = None


def run(args, stdin=None, timeout=60):
    """(status, stdout, stderr) of a command; stdin is bytes or None."""
    done = subprocess.run(args, input=stdin, capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode(
        "utf-8", "replace")


def record(obj):
    """The result record of one JSON object: without the capture's name and window."""
    return {k: v for k, v in obj.items() if k not in ("capture", "window")}


def lines(text):
    return [json.loads(line) for line in text.splitlines()]


def other_byte_order(data):
    """A classic capture with every header field in the other byte order."""
    head = struct.unpack("<IHHiIII", data[:24])
    out = [struct.pack(">IHHiIII", *head)]
    at = 24
    while at + 16 <= len(data):
        fields = struct.unpack("<IIII", data[at:at + 16])
        out.append(struct.pack(">IIII", *fields) + data[at + 16:at + 16 + fields[2]])
        at += 16 + fields[2]
    return b"".join(out)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fingerscan-stream-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def capture(self, name):
        """A writable copy of a public capture (the library opens files for update)."""
        path = os.path.join(self.dir, name)
        if not os.path.exists(path):
            shutil.copyfile(os.path.join(CAPTURES, name), path)
        return path

    def file_record(self, path):
        status, out, err = run([FINGERSCAN, "--json", path])
        self.assertEqual(0, status, err)
        return record(json.loads(out))

    def cut(self, path, first, last):
        """The records first..last of a capture, as editcap cuts them."""
        out = os.path.join(self.dir, "cut-%d-%d.pcap" % (first, last))
        status, _, err = run(["editcap", "-F", "pcap", "-r", path, out, "%d-%d" % (first, last)])
        self.assertEqual(0, status, err)
        return out

    def expect_windows_are_cuts(self, path, windows):
        """Each window is the analysis of the cut of its records; together they
        hold every record once, in order, and add up to the whole capture."""
        self.assertGreater(len(windows), 1)
        expected_first = 1
        ipv4 = 0
        for i, w in enumerate(windows):
            meta = w["window"]
            self.assertEqual(i, meta["index"])
            self.assertEqual(0, meta["dropped"])
            self.assertEqual(expected_first, meta["first_record"])
            self.assertEqual(meta["last_record"] - meta["first_record"] + 1, meta["packets"])
            self.assertLessEqual(meta["start"], meta["end"])
            expected_first = meta["last_record"] + 1
            cut = self.cut(path, meta["first_record"], meta["last_record"])
            self.assertEqual(self.file_record(cut), record(w), "window %d" % i)
            ipv4 += w["ipv4"]["packets"]
        whole = self.file_record(path)
        self.assertEqual(whole["ipv4"]["packets"], ipv4)
        return expected_first - 1


class Stdin(Scratch):
    def test_formats_through_a_pipe_give_the_file_record(self):
        for name in ("zk-wikipedia.pcap", "cs-http_espn.pcap"):
            path = self.capture(name)
            data = open(path, "rb").read()
            expected = self.file_record(path)
            swapped = os.path.join(self.dir, "swapped.pcap")
            with open(swapped, "wb") as f:
                f.write(other_byte_order(data))
            writers = {
                "cat": ["cat", path],
                "tcpdump -w -": ["tcpdump", "-r", path, "-w", "-"],
                "editcap pcapng": ["editcap", "-F", "pcapng", path, "-"],
                "editcap nanoseconds": ["editcap", "-F", "nsecpcap", path, "-"],
                "other byte order": ["cat", swapped],
            }
            for what, writer in writers.items():
                with self.subTest(name=name, writer=what):
                    shell = " ".join("'%s'" % a for a in writer)
                    for packed in ("", " | gzip -c"):
                        status, out, err = run(
                            ["bash", "-o", "pipefail", "-c",
                             shell + " 2>/dev/null" + packed + " | \"$0\" --json -", FINGERSCAN])
                        self.assertEqual(0, status, err)
                        self.assertEqual("", err)
                        obj = json.loads(out)
                        self.assertEqual("-", obj["capture"])
                        self.assertEqual(expected, record(obj), what + packed)

    def test_stream_cut_inside_a_record(self):
        path = self.capture("cs-http_espn.pcap")
        data = open(path, "rb").read()[:300000]
        cut = os.path.join(self.dir, "cut.pcap")
        with open(cut, "wb") as f:
            f.write(data)
        whole = os.path.join(self.dir, "whole.pcap")
        subprocess.run(["editcap", "-F", "pcap", cut, whole], capture_output=True)
        frames = subprocess.run(["capinfos", "-c", "-M", "-r", "-T", whole],
                                capture_output=True, text=True).stdout.split()[-1]
        for packed in (False, True):
            status, out, err = run([FINGERSCAN, "--json", "-"],
                                   stdin=gzip.compress(data) if packed else data)
            self.assertEqual(0, status, err)
            self.assertEqual(self.file_record(whole), record(json.loads(out)))
            self.assertIn("fingerscan: -: the capture ends inside record %d at byte 300000; "
                          "that record was not counted\n" % (int(frames) + 1), err)

    def test_refusals_name_the_cause(self):
        cooked = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 113)
        zeros = gzip.compress(bytes(64 << 20))
        packed = bytearray(gzip.compress(open(self.capture("cs-http_espn.pcap"), "rb").read()))
        packed[-8] ^= 1  # the CRC of what the data held
        broken = bytes(packed)
        cases = [
            (b"", "-: too short for a pcap file header (0 of 24 bytes) (result 1)"),
            (b"GET / HTTP/1.1\r\n\r\n", "not a pcap capture (magic number 0x20544547)"),
            (cooked, "pcap capture: link-layer type 113 (LINUX_SLL) is not Ethernet (1)"),
            (broken, "-: gzip data cannot be read: incorrect data check (result 1)"),
            (zeros, "not a pcap capture (magic number 0x00000000)"),
        ]
        for data, cause in cases:
            with self.subTest(cause=cause):
                # A conversion that inflated the zeros into memory first would
                # pass the file size limit and die of SIGXFSZ.
                status, out, err = run(["prlimit", "--fsize=4000000", FINGERSCAN, "--json", "-"],
                                       stdin=data)
                self.assertEqual(1, status, err)
                self.assertEqual("", out)
                self.assertIn(cause, err)
        packed = os.path.join(self.dir, "zeros.gz")
        with open(packed, "wb") as f:
            f.write(zeros)
        status, out, err = run(["prlimit", "--fsize=4000000", FINGERSCAN, packed])
        self.assertEqual(1, status, err)
        self.assertIn(packed + ": not a pcap capture (magic number 0x00000000) (result 1)", err)


class Bounded(Scratch):
    """Conversions and whole-stream reads stop at --window-bytes, naming it."""

    def test_limit_is_named(self):
        path = self.capture("cs-http_espn.pcap")
        packed = os.path.join(self.dir, "espn.pcap.gz")
        with open(packed, "wb") as f:
            f.write(gzip.compress(open(path, "rb").read()))
        pcapng = os.path.join(self.dir, "espn.pcapng")
        subprocess.run(["editcap", "-F", "pcapng", path, pcapng], check=True)
        limit = "the capture needs more than --window-bytes (307200 bytes) of memory"
        cases = [
            ([packed], None, "decompressed, " + limit),
            ([pcapng], None, "converted to classic pcap, " + limit),
            (["-"], open(path, "rb").read(), limit),
        ]
        for args, data, message in cases:
            with self.subTest(args=args):
                status, out, err = run([FINGERSCAN, "--window-bytes", "300K"] + args, stdin=data)
                self.assertEqual(1, status, err)
                self.assertEqual("", out)
                self.assertIn(message, err)
                # The default limit holds them.
                status, out, err = run([FINGERSCAN, "--json"] + args, stdin=data)
                self.assertEqual(0, status, err)
                self.assertEqual(self.file_record(path), record(json.loads(out)))


class Windows(Scratch):
    def test_windows_equal_editcap_cuts(self):
        path = self.capture("cs-http_espn.pcap")
        data = open(path, "rb").read()
        for options in (["--window-packets", "150"], ["--window", "0.5"],
                        ["--window-packets", "100000", "--window-bytes", "300K"]):
            for source in ("file", "stdin"):
                with self.subTest(options=options, source=source):
                    args = [FINGERSCAN, "--json"] + options
                    status, out, err = run(args + ([path] if source == "file" else ["-"]),
                                           stdin=data if source == "stdin" else None)
                    self.assertEqual(0, status, err)
                    self.assertEqual("", err)
                    windows = lines(out)
                    self.expect_windows_are_cuts(path, windows)
                    at_cap = [w["window"]["closed_at_byte_cap"] for w in windows]
                    self.assertEqual("--window-bytes" in options, any(at_cap))
                    if options == ["--window-packets", "150"]:
                        self.assertTrue(all(w["window"]["packets"] == 150 for w in windows[:-1]))

    def test_count_text_and_html(self):
        path = self.capture("zk-wikipedia.pcap")
        html = os.path.join(self.dir, "report.html")
        status, out, err = run([FINGERSCAN, "--window-packets", "30", "--count", "3",
                                "--html", html, path])
        self.assertEqual(0, status, err)
        headers = [line for line in out.splitlines() if line.startswith("window ")]
        self.assertEqual(["window 0: records 1-30, 30 packets, 0 dropped, ",
                          "window 1: records 31-60, 30 packets, 0 dropped, ",
                          "window 2: records 61-90, 30 packets, 0 dropped, "],
                         [h[:h.index("dropped, ") + 9] for h in headers])
        self.assertEqual(3, out.count("\ncapture %s\n" % path))
        self.assertTrue(open(html).read().rstrip().endswith("</html>"))
        self.assertEqual(["report.html", "zk-wikipedia.pcap"], sorted(os.listdir(self.dir)))

    def test_html_replaced_after_each_window_and_ctrl_c(self):
        """The page is there after the first window, while the stream stays
        open; Ctrl-C then ends the run with the window in progress."""
        path = self.capture("zk-wikipedia.pcap")
        data = open(path, "rb").read()
        html = os.path.join(self.dir, "live.html")
        proc = subprocess.Popen([FINGERSCAN, "--json", "--window-packets", "100", "--html",
                                 html, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            proc.stdin.write(data)
            proc.stdin.flush()
            first = json.loads(proc.stdout.readline())
            self.assertEqual(100, first["window"]["packets"])
            page = open(html).read()
            self.assertIn("</html>", page)
            time.sleep(0.3)
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=20)
        finally:
            proc.kill()
        self.assertEqual(0, proc.returncode, err)
        rest = lines(out.decode())
        self.assertEqual(1, len(rest))
        self.assertEqual(101, rest[0]["window"]["first_record"])
        self.assertEqual(136, rest[0]["window"]["last_record"])
        self.assertEqual(self.file_record(self.cut(path, 101, 136)), record(rest[0]))
        self.assertNotEqual(page, open(html).read())

    def test_filter_on_a_stream(self):
        path = self.capture("cs-http_espn.pcap")
        for expression in ("udp", "tcp port 80 and tcp[13] & 2 != 0"):
            with self.subTest(expression=expression):
                kept = os.path.join(self.dir, "kept.pcap")
                subprocess.run(["tcpdump", "-r", path, "-w", kept, expression],
                               check=True, capture_output=True)
                status, out, err = run([FINGERSCAN, "--json", "--filter", expression, "-"],
                                       stdin=open(path, "rb").read())
                self.assertEqual(0, status, err)
                self.assertEqual(self.file_record(kept), record(json.loads(out)))

    def test_wrong_options(self):
        path = self.capture("zk-wikipedia.pcap")
        wrong = [
            ["--window", "0", path], ["--window", "x", path], ["--window", "-1", path],
            ["--window-packets", "0", path], ["--count", "-1", path], ["--count"],
            ["--window-bytes", "1K", path], ["--window-bytes", "12Q", path],
            ["--snaplen", "100", path], ["--interface", "lo", path],
            ["--window", "1", "--window-packets", "5", path],
            ["--interface", "lo", "--snaplen", "0"], ["--interface", "lo", "--buffer-bytes", "1"],
            ["--filter"],
        ]
        for args in wrong:
            with self.subTest(args=args):
                status, out, err = run([FINGERSCAN] + args)
                self.assertEqual(64, status, err)
                self.assertEqual("", out)
                # One line saying what is wrong, then where to read more.
                lines = err.splitlines()
                self.assertEqual(2, len(lines), err)
                self.assertTrue(lines[0].startswith("fingerscan: "), err)
                self.assertEqual("try `fingerscan --help`", lines[1])
        status, out, err = run([FINGERSCAN, "--filter", "tcp port", "-"],
                               stdin=open(path, "rb").read())
        self.assertEqual(1, status)
        self.assertIn("--filter: ", err)


class Live(Scratch):
    """A veth pair in a namespace of the test's own, tcpreplay on one end."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root: network namespace and veth pair")
        for tool in ("ip", "tcpreplay", "setpriv", "dumpcap"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(tool + " is missing (run scripts/setup)")
        cls.ns = "fslive-%d-%d" % (os.getpid(), random.randrange(1 << 20))
        subprocess.run(["ip", "netns", "add", cls.ns], check=True)
        # No IPv6 on the pair: its neighbour discovery would add records.
        for command in ("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 "
                        "net.ipv6.conf.default.disable_ipv6=1",
                        "ip link add fsa type veth peer name fsb",
                        "ip link set fsa mtu 9000 up", "ip link set fsb mtu 9000 up"):
            subprocess.run(["ip", "netns", "exec", cls.ns] + command.split(), check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["ip", "netns", "del", cls.ns])

    def in_ns(self, args):
        return ["ip", "netns", "exec", self.ns] + args

    def start(self, args, ready=b"capturing on"):
        """Starts fingerscan (or a pipeline) and waits until it says it captures."""
        proc = subprocess.Popen(self.in_ns(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(proc.kill)
        deadline = time.time() + 20
        seen = b""
        while ready not in seen and time.time() < deadline:
            readable, _, _ = select.select([proc.stderr], [], [], 0.5)
            if readable:
                chunk = os.read(proc.stderr.fileno(), 4096)
                if not chunk:
                    break
                seen += chunk
        self.assertIn(ready, seen)
        return proc

    def replay(self, path, *options):
        status, out, err = run(self.in_ns(["tcpreplay", "-i", "fsa"] + list(options) + [path]))
        self.assertEqual(0, status, err)
        return out

    def frames(self, path):
        out = subprocess.run(["capinfos", "-c", "-M", "-r", "-T", path],
                             capture_output=True, text=True, check=True).stdout
        return int(out.split()[-1])

    def finish(self, proc, stop=None):
        if stop is not None:
            time.sleep(0.5)
            proc.send_signal(stop)
        out, err = proc.communicate(timeout=30)
        return proc.returncode, out.decode(), err.decode()

    def test_replay_gives_the_file_record(self):
        for name in ("zk-wikipedia.pcap", "cs-http_espn.pcap", "zk-dns_dynamic-update.pcap",
                     "zk-http_methods.pcap"):
            with self.subTest(name=name):
                path = self.capture(name)
                n = self.frames(path)
                proc = self.start([FINGERSCAN, "--interface", "fsb", "--json",
                                   "--window-packets", str(n), "--count", "1"])
                self.replay(path, "--topspeed")
                status, out, err = self.finish(proc)
                self.assertEqual(0, status, err)
                [obj] = lines(out)
                self.assertEqual(n, obj["window"]["packets"])
                self.assertEqual(0, obj["window"]["dropped"])
                self.assertEqual(self.file_record(path), record(obj))

    def test_time_windows_and_ctrl_c(self):
        """Windows of 0.2 s on a replay at its own pace (sped up): each is the
        cut of its records, they add up to the file, and Ctrl-C prints the
        window in progress."""
        path = self.capture("zk-wikipedia.pcap")
        proc = self.start([FINGERSCAN, "--interface", "fsb", "--json", "--window", "0.2"])
        self.replay(path, "--multiplier", "4")
        status, out, err = self.finish(proc, signal.SIGINT)
        self.assertEqual(0, status, err)
        windows = [w for w in lines(out) if w["window"]["packets"] > 0]
        for w in windows:  # empty windows do not count as cuts
            w["window"]["index"] = windows.index(w)
        self.assertEqual(self.frames(path), self.expect_windows_are_cuts(path, windows))

    def test_ctrl_c_and_sigterm_mid_window(self):
        path = self.capture("cs-http_espn.pcap")
        for stop in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=stop):
                proc = self.start([FINGERSCAN, "--interface", "fsb", "--json",
                                   "--window", "3600"])
                self.replay(path, "--topspeed")
                status, out, err = self.finish(proc, stop)
                self.assertEqual(0, status, err)
                [obj] = lines(out)
                self.assertEqual(self.frames(path), obj["window"]["packets"])
                self.assertEqual(self.file_record(path), record(obj))

    def test_filter(self):
        path = self.capture("cs-http_espn.pcap")
        expression = "tcp port 80 and tcp[13] & 2 != 0"
        kept = os.path.join(self.dir, "kept.pcap")
        subprocess.run(["tcpdump", "-r", path, "-w", kept, expression], check=True,
                       capture_output=True)
        proc = self.start([FINGERSCAN, "--interface", "fsb", "--json", "--filter", expression,
                           "--window", "3600"])
        self.replay(path, "--topspeed")
        status, out, err = self.finish(proc, signal.SIGINT)
        self.assertEqual(0, status, err)
        [obj] = lines(out)
        self.assertEqual(self.frames(kept), obj["window"]["packets"])
        self.assertEqual(self.file_record(kept), record(obj))

    def test_pcapng_through_a_pipe(self):
        path = self.capture("zk-wikipedia.pcap")
        n = self.frames(path)
        proc = self.start(["bash", "-c", "dumpcap -q -c %d -i fsb -w - | \"$0\" --json -" % n,
                           FINGERSCAN], ready=b"Capturing on")
        self.replay(path, "--topspeed")
        status, out, err = self.finish(proc)
        self.assertEqual(0, status, err)
        self.assertEqual(self.file_record(path), record(json.loads(out)))

    def test_overload_drops_are_reported(self):
        path = self.capture("zk-dhcp_flood.pcap")
        proc = self.start([FINGERSCAN, "--interface", "fsb", "--json", "--buffer-bytes", "4K",
                           "--window", "0.5"])
        self.replay(path, "--topspeed", "--loop", "20")
        status, out, err = self.finish(proc, signal.SIGINT)
        self.assertEqual(0, status, err)
        windows = lines(out)
        captured = sum(w["window"]["packets"] for w in windows)
        dropped = sum(w["window"]["dropped"] for w in windows)
        self.assertGreater(dropped, 0)
        self.assertLessEqual(captured + dropped, 20 * self.frames(path))
        self.assertIn("the kernel dropped %d records" % dropped, err)

    def test_stopped_capture_keeps_what_the_buffer_holds(self):
        """Frames that come while the command is stopped wait in the kernel's
        buffer, as many as it holds: 4 MiB takes thousands of these, even on
        an interface that could deliver 64 KiB frames."""
        path = self.capture("zk-dhcp_flood.pcap")
        proc = self.start([FINGERSCAN, "--interface", "fsb", "--json", "--buffer-bytes", "4M",
                           "--window", "3600"])
        proc.send_signal(signal.SIGSTOP)
        try:
            self.replay(path, "--topspeed", "--loop", "6")
        finally:
            proc.send_signal(signal.SIGCONT)
        status, out, err = self.finish(proc, signal.SIGINT)
        self.assertEqual(0, status, err)
        [obj] = lines(out)
        self.assertEqual(0, obj["window"]["dropped"])
        self.assertEqual(6 * self.frames(path), obj["window"]["packets"])

    def test_window_closing_during_an_analysis_is_reported(self):
        """A window per record: windows close faster than they are analysed.
        The command says so, and every window is still analysed, in order."""
        path = self.capture("zk-wikipedia.pcap")
        n = self.frames(path)
        proc = self.start([FINGERSCAN, "--interface", "fsb", "--json", "--window-packets", "1",
                           "--count", str(n)])
        self.replay(path, "--topspeed")
        status, out, err = self.finish(proc)
        self.assertEqual(0, status, err)
        windows = lines(out)
        self.assertEqual(list(range(n)), [w["window"]["index"] for w in windows])
        self.assertEqual(list(range(1, n + 1)), [w["window"]["first_record"] for w in windows])
        self.assertIn("closed while window", err)
        self.assertIn("is still being analysed; it waits its turn\n", err)
        ipv4 = sum(w["ipv4"]["packets"] for w in windows)
        self.assertEqual(self.file_record(path)["ipv4"]["packets"], ipv4)

    def test_unprivileged_user_is_told_what_is_missing(self):
        started = time.time()
        status, out, err = run(self.in_ns(["setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups", FINGERSCAN, "--interface", "fsb"]),
                               timeout=10)
        self.assertLess(time.time() - started, 5)
        self.assertEqual(1, status)
        self.assertEqual("", out)
        self.assertIn("fingerscan: capturing on fsb needs the CAP_NET_RAW capability", err)


if __name__ == "__main__":
    FINGERSCAN, CAPTURES = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
