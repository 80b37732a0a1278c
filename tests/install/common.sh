# shellcheck shell=bash
# Shared by the install tests: the README's host examples, built against an
# installed tree only, and a capture to analyse.
# Needs: $src (source tree), $work (scratch directory).
# shellcheck disable=SC2154

# The C block that follows a README heading.
readme_example() {  # heading out
  awk -v want="$1" '$0 == want {f = 1} f && /^```c$/ {p = 1; next} p && /^```$/ {exit} p' \
    "$src/README.md" >"$2"
  [ -s "$2" ] || { echo "no C example under '$1' in README.md" >&2; exit 1; }
}

extract_readme_hosts() {
  readme_example "### libsdbupdate with the Linux adapter" "$work/host.c"
  readme_example "### libfingerscan" "$work/scan.c"
}

# pkg-config restricted to one tree: nothing from the machine or the build.
pc() {  # pkgconfig-dir args...
  local dir=$1; shift
  PKG_CONFIG_LIBDIR=$dir PKG_CONFIG_PATH='' pkg-config "$@"
}

# Builds a C example through pkg-config with a run path into the tree's
# library directory, so it runs with no environment variable.
build_with_pkgconfig() {  # pkgconfig-dir module source out
  local dir=$1 module=$2 source=$3 out=$4 flags libdir
  flags=$(pc "$dir" --cflags --libs "$module")
  libdir=$(pc "$dir" --variable=libdir "$module")
  # shellcheck disable=SC2086
  cc -std=c11 -Wall -Wextra -Werror "$source" $flags -Wl,-rpath,"$libdir" -o "$out"
}

# The result-code header from the tree, as a strict C99 host includes it:
# the host builds through pkg-config and runs.
check_errors_host() {  # pkgconfig-dir out
  local dir=$1 out=$2 flags libdir
  flags=$(pc "$dir" --cflags --libs libsdbupdate)
  libdir=$(pc "$dir" --variable=libdir libsdbupdate)
  # shellcheck disable=SC2086
  cc -std=c99 -pedantic -Wall -Wextra -Werror "$src/tests/sdb_registration/errors_c99_test.c" \
    $flags -Wl,-rpath,"$libdir" -o "$out"
  env -u LD_LIBRARY_PATH "$out" || { echo "$out: the C99 host of sdbupdate_errors.h failed" >&2; exit 1; }
}

# The library opens the capture for update, so each run gets a copy of its own.
capture_copy() {
  cp "$src/tests/fingerscan_captures/data/zk-http_methods.pcap" "$work/capture.pcap"
  echo "$work/capture.pcap"
}

# The IPv4 packet count the installed fingerscan command reports.
expected_ipv4() {  # fingerscan-binary capture
  "$1" --json "$2" | python3 -c 'import json, sys; print(json.load(sys.stdin)["ipv4"]["packets"])'
}

# Runs a command that must succeed and print a line matching the pattern.
run_expect() {  # what pattern command...
  local what=$1 pattern=$2 out status=0
  shift 2
  out=$("$@" 2>&1) || status=$?
  if [ "$status" -ne 0 ] || ! grep -qE "$pattern" <<<"$out"; then
    echo "$what: exit status $status, expected a line matching '$pattern', got:" >&2
    echo "$out" >&2
    exit 1
  fi
}
