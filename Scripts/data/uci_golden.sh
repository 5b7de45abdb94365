#!/usr/bin/env bash
# Regenerates Tests/golden/uci_reply.txt from the built engine: the reply to
# `uci`, with the machine-dependent strength range masked. Review the diff
# before keeping it.
#   Scripts/data/uci_golden.sh [path/to/orvex]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
engine=${1:-$here/orvex}
printf 'uci\nquit\n' | "$engine" | sed -n '/^id name/,/^uciok/p' |
  sed -E 's/^(option name UCI_Elo type spin default )-?[0-9]+ (min 1500 max )-?[0-9]+$/\1<calibrated> \2<calibrated>/' \
    > "$here/Tests/golden/uci_reply.txt"
git -C "$here" diff --stat -- Tests/golden/uci_reply.txt || true
