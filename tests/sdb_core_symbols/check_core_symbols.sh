#!/usr/bin/env bash
# Usage: check_core_symbols.sh "obj1;obj2;..." source-root
# Fails when the core's objects refer to a symbol none of them defines
# (other than the few the compiler and the sanitizers add, and the archive
# reader's entry points), when a core source calls a C library function by
# name, or when a core source reaches the host's callback table or its
# separately registered hooks other than through tev_host.h.
set -euo pipefail
IFS=';' read -r -a objects <<<"$1"
root=$2

undefined=$(nm -u "${objects[@]}" | awk 'NF == 2 {print $2}' | sort -u)
defined=$(nm --defined-only "${objects[@]}" | awk 'NF == 3 {print $3}' | sort -u)
external=$(comm -23 <(echo "$undefined") <(echo "$defined"))

# Compiler and sanitizer runtime references; memcpy/memset/memmove only as
# the compiler's own lowering of aggregate copies and fills (the source
# check below keeps the code itself from calling them). The archive reader
# (unz*) does its file access through the table-backed functions of
# unzip/src/tev_ioapi.cpp.
allowed='^(_GLOBAL_OFFSET_TABLE_|__stack_chk_fail|memcpy|memset|memmove|unz[A-Z][A-Za-z0-9_]*|__(asan|ubsan|sanitizer|lsan|sancov)_.*|__sancov_.*)$'
bad=$(echo "$external" | grep -Ev "$allowed" | grep -v '^$' || true)
if [ -n "$bad" ]; then
  echo "core objects refer to outside symbols:" >&2
  echo "$bad" >&2
  exit 1
fi

sources=("$root"/tevinterface/src/*.cpp "$root"/tevinterface/src/*.h
         "$root"/tevinterface/src/common/*.cpp "$root"/tevinterface/src/common/*.h
         "$root"/unzip/src/*.cpp "$root"/unzip/src/*.h
         "$root"/cryptintf/src/*.cpp "$root"/cryptintf/src/*.h)
code_lines() {
  grep -nEH "$1" "${sources[@]}" | grep -Ev '^\S+:[0-9]+:\s*(/\*|\*|//)' || true
}

# Direct calls of C library functions; a name after a member access or
# inside a longer identifier is not one.
calls='(^|[^A-Za-z0-9_.>])(std::)?(mem(cpy|set|move|cmp|chr)|str(len|cpy|ncpy|cat|ncat|cmp|ncmp|chr|rchr|str|tok|tol|toul|tod)|(s|sn|v|vsn|f)?printf|s?scanf|malloc|calloc|realloc|free|fopen|fread|fwrite|fclose|time|rand|srand|atoi|atol|isspace|isdigit|isalpha|toupper|tolower)\s*\('
hits=$(code_lines "$calls")
if [ -n "$hits" ]; then
  echo "core sources call the C library directly:" >&2
  echo "$hits" >&2
  exit 1
fi

# The table itself: called only by the wrappers in tev_host.h, and named
# elsewhere only where registration defines and fills it (tev_api.cpp).
hits=$(code_lines 'g_TevBaseFuncList' |
       grep -Ev '^\S*/tevinterface/src/tev_host\.h:' |
       grep -Ev '^\S*/tevinterface/src/tev_api\.cpp:[0-9]+:(OST_BASECALLBACK_S g_TevBaseFuncList = \{\};|\s*g_TevBaseFuncList\.BaseFunc_##name = pstSysCallBack->BaseFunc_##name;)$' || true)
if [ -n "$hits" ]; then
  echo "core sources use the callback table outside tev_host.h:" >&2
  echo "$hits" >&2
  exit 1
fi

# The hooks registered beside the table: called through tev_host.h, and set
# only where registration defines them (tev_api.cpp).
hits=$(code_lines 'g_Tev(Md5CheckReleaseCpu|FreeSpace|FileId)Func' |
       grep -Ev '^\S*/tevinterface/src/(tev_host\.h|tev_api\.cpp):' || true)
if [ -n "$hits" ]; then
  echo "core sources use the host's hooks outside tev_host.h:" >&2
  echo "$hits" >&2
  exit 1
fi
echo "core symbols: ${#objects[@]} objects, no outside references"
