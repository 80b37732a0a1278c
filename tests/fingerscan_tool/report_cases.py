"""The captures the HTML report tests render, and one run of fingerscan on each.

Public captures from the test data, the generated mix (every part of the
record filled), the hostile capture (markup in header values, URIs and DNS
labels) and the full one (every ranking five deep, every value cut), each
analysed with --json and --html in the same run.
"""
import json
import os
import shutil
import subprocess

PUBLIC = [
    "cs-http_espn.pcap",
    "zk-wikipedia.pcap",
    "zk-dns_dynamic-update.pcap",
    "zk-dhcp_flood.pcap",
    "zk-erspan.pcap",
]
GENERATED = ["mix.pcap", "hostile.pcap", "full.pcap"]


def prepare(work, capture_dir, make_captures):
    """Copies and generates the captures into work; returns their paths."""
    subprocess.run([make_captures, work], check=True)
    paths = []
    for name in PUBLIC:
        copy = os.path.join(work, name)
        shutil.copyfile(os.path.join(capture_dir, name), copy)
        paths.append(copy)
    return paths + [os.path.join(work, name) for name in GENERATED]


def render(fingerscan, capture):
    """Runs fingerscan --json --html in the capture's directory, naming it
    without a directory as a user would; returns (record as JSON, HTML path)."""
    html = capture + ".html"
    name = os.path.basename(capture)
    run = subprocess.run([fingerscan, "--json", "--html", name + ".html", name],
                         cwd=os.path.dirname(capture), capture_output=True, timeout=60)
    if run.returncode != 0:
        raise AssertionError("%s: exit %d: %s" % (capture, run.returncode,
                                                   run.stderr.decode(errors="replace")))
    return json.loads(run.stdout), html
