#!/usr/bin/env python3
"""Parses a metrics file with the Prometheus client's text parser (which
refuses what the format does not allow) and prints one line per sample:
NAME LABEL=VALUE... VALUE, labels sorted by name.

usage: check_metrics.py FILE
"""
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    if not text.endswith("\n"):
        print("the file does not end with a line break", file=sys.stderr)
        return 1
    seen = set()
    for family in text_string_to_metric_families(text):
        if family.name in seen:
            print(f"{family.name}: its lines are not together", file=sys.stderr)
            return 1
        seen.add(family.name)
        if family.type != "gauge" or not family.documentation:
            print(f"{family.name}: not a documented gauge", file=sys.stderr)
            return 1
        for sample in family.samples:
            labels = " ".join(f"{k}={v}" for k, v in sorted(sample.labels.items()))
            print(f"{sample.name} {labels} {float(sample.value)!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
