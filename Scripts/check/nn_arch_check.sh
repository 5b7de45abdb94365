#!/bin/sh
# The network on every instruction-set flavour, in one run on this machine:
#   1. builds ARCH=native, x86-64 (SSE2), x86-64-v2, x86-64-v3 (AVX2) and
#      x86-64-v4 (AVX-512) into build-arch-<flavour>;
#   2. runs each build's kernel and network tests (every compiled kernel
#      against the plain C++ one);
#   3. prints each build's -pbench node total with the network and with
#      -use_hce: every flavour must print the same two signatures;
#   4. prints evaluate_nn's time per call (full refresh, incremental) for
#      each flavour.
#
#   Scripts/check/nn_arch_check.sh [depth]     (default: the benchmark's depth 17)
set -e
cd "$(dirname "$0")/../.."
DEPTH=${1:-}
FLAVOURS=${FLAVOURS:-"native x86-64 x86-64-v2 x86-64-v3 x86-64-v4"}
for a in $FLAVOURS; do
  cmake -S . -B "build-arch-$a" -G Ninja -DARCH="$a" -DORVEX_REQUIRE_TESTS=ON >/dev/null
  cmake --build "build-arch-$a" -j "${JOBS:-4}" --target orvex orvex_tests orvex_bench >/dev/null
done
for a in $FLAVOURS; do
  printf '%-10s tests: ' "$a"
  "build-arch-$a/orvex_tests" --gtest_filter='Nn*:Network*' 2>&1 | tail -n 1
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for a in $FLAVOURS; do
  for eval in nn hce; do
    extra=""
    [ "$eval" = hce ] && extra="-use_hce"
    [ -n "$DEPTH" ] && extra="$extra -d $DEPTH"
    line=$(cd "$tmp" && "$OLDPWD/build-arch-$a/orvex" -pbench $extra | tail -n 1)
    printf '%-10s %-3s %s\n' "$a" "$eval" "$line"
  done
done
for a in $FLAVOURS; do
  "build-arch-$a/orvex_bench" --benchmark_filter='BM_Nn(Refresh|Incremental)' 2>/dev/null |
    awk -v a="$a" '/^BM_Nn/ { printf "%-10s %-18s %s %s\n", a, $1, $2, $3 }'
done
