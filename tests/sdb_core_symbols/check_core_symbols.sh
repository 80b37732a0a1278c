#!/usr/bin/env bash
# Usage: check_core_symbols.sh "obj1;obj2;..." source-root
# Fails when the core's objects refer to a symbol none of them defines
# (other than the few the compiler and the sanitizers add), or when a core
# source calls a C library function by name.
set -euo pipefail
IFS=';' read -r -a objects <<<"$1"
root=$2

undefined=$(nm -u "${objects[@]}" | awk 'NF == 2 {print $2}' | sort -u)
defined=$(nm --defined-only "${objects[@]}" | awk 'NF == 3 {print $3}' | sort -u)
external=$(comm -23 <(echo "$undefined") <(echo "$defined"))

# Compiler and sanitizer runtime references; memcpy/memset/memmove only as
# the compiler's own lowering of aggregate copies and fills (the source
# check below keeps the code itself from calling them).
allowed='^(_GLOBAL_OFFSET_TABLE_|__stack_chk_fail|memcpy|memset|memmove|__(asan|ubsan|sanitizer|lsan|sancov)_.*|__sancov_.*)$'
bad=$(echo "$external" | grep -Ev "$allowed" | grep -v '^$' || true)
if [ -n "$bad" ]; then
  echo "core objects refer to outside symbols:" >&2
  echo "$bad" >&2
  exit 1
fi

# Direct calls of C library functions in the core's sources.
calls='\b(std::)?(mem(cpy|set|move|cmp|chr)|str(len|cpy|ncpy|cat|ncat|cmp|ncmp|chr|rchr|str|tok|tol|toul|tod)|(s|sn|v|vsn|f)?printf|s?scanf|malloc|calloc|realloc|free|fopen|fread|fwrite|fclose|time|rand|srand|atoi|atol|isspace|isdigit|isalpha|toupper|tolower)\s*\('
hits=$(grep -nEH "$calls" "$root"/tevinterface/src/*.cpp "$root"/tevinterface/src/*.h \
         "$root"/cryptintf/src/*.cpp "$root"/cryptintf/src/*.h 2>/dev/null |
       grep -Ev '^\S+:[0-9]+:\s*(/\*|\*|//)' |
       grep -Ev 'BaseFunc_|TevCrypt_|RUV_|Tev_' || true)
if [ -n "$hits" ]; then
  echo "core sources call the C library directly:" >&2
  echo "$hits" >&2
  exit 1
fi
echo "core symbols: ${#objects[@]} objects, no outside references"
