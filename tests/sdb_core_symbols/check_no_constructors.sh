#!/usr/bin/env bash
# Fails when the shared library carries static-initialisation functions.
set -euo pipefail
found=$(nm "$1" | grep -E '_GLOBAL__sub_I|_GLOBAL__I_' || true)
if [ -n "$found" ]; then
  echo "global constructors in $1:" >&2
  echo "$found" >&2
  exit 1
fi
echo "no global constructors in $1"
