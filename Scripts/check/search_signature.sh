#!/bin/sh
# The engine's regression signature: the 20 benchmark positions searched to
# a fixed depth (default 13) by one thread with a 64 MB table, total nodes.
# The same routine backs `orvex -pbench -d 13`, so both print the same total.
#
#   Scripts/check/search_signature.sh [depth]
set -e
cd "$(dirname "$0")/../.."
DEPTH=${1:-13}
BUILD=${BUILD:-build-signature}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target orvex_bench orvex >/dev/null
"$BUILD/orvex_bench" --benchmark_filter="BM_SearchSignature/" 2>/dev/null | grep '^signature' || true
if [ "$DEPTH" != 13 ]; then
  echo "(the benchmark signature runs depth 13; -pbench below uses depth $DEPTH)"
fi
"$BUILD/orvex" -pbench -d "$DEPTH" | tail -n 1
