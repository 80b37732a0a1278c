#!/usr/bin/env python3
"""Checks that a command's manual page documents exactly the long options its
--help lists, and that the page's title line names the project's version
("sdbupdate VERSION" as its source).

usage: check_man_options.py PAGE VERSION COMMAND [ARG...]
(COMMAND is run with --help appended.)
"""
import re
import subprocess
import sys

LONG_OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")


def page_text(source):
    """The page's words as a reader sees them: no comments, requests' escapes resolved."""
    lines = [line for line in source.splitlines() if not line.startswith('.\\"')]
    text = "\n".join(lines)
    text = text.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")
    text = re.sub(r"\\f(\[[^\]]*\]|\(..|.)", "", text)  # font changes
    return text


def main():
    page, version, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(page, encoding="utf-8") as f:
        source = f.read()
    help_run = subprocess.run(command + ["--help"], capture_output=True, text=True)
    if help_run.returncode != 0:
        print(f"{command[0]} --help exited with {help_run.returncode}: {help_run.stderr}")
        return 1
    in_help = set(LONG_OPTION.findall(help_run.stdout))
    in_page = set(LONG_OPTION.findall(page_text(source)))
    name = command[0].rsplit("/", 1)[-1]
    problems = []
    for option in sorted(in_help - in_page):
        problems.append(f"{option}: listed by '{name} --help' but missing from {page}")
    for option in sorted(in_page - in_help):
        problems.append(f"{option}: in {page} but not listed by '{name} --help'")
    title = next((line for line in source.splitlines() if line.startswith(".TH ")), "")
    if f"sdbupdate {version}" not in title.split('"'):
        problems.append(f"{page}: title line {title!r} does not name version {version}")
    if not in_help:
        problems.append(f"'{name} --help' lists no long option at all")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{page}: the same {len(in_help)} long options as '{name} --help'")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
