#!/bin/bash
# Soaks the engine's search limits: builds the driver (make tools) and runs
# it against build/orvex (build that first with `make release`). Switches go
# to the driver and win over the defaults here; see Source/devtools/soak_driver.cpp.
#
#   Scripts/soak/soak_limits.sh                      2000 searches, Threads 4, seed 1
#   Scripts/soak/soak_limits.sh --searches 300 --seed 5
#   Scripts/soak/soak_limits.sh --engine /path/to/orvex --csv build-soak/searches.csv
#
# Prints a table per limit kind and PASS or FAIL (exit 0 or 1); every
# violation, with the FEN and commands that reproduce it, goes to
# build-soak/soak_violations.log. A full run takes about five minutes with
# four threads; it runs one engine at a time.
set -e
root="$(cd "$(dirname "$0")/../.." && pwd)"
driver="$("$root/Scripts/devtool.sh" soak_driver)"
engine="$root/build/orvex"
if [ ! -x "$engine" ] && [[ " $* " != *" --engine "* ]]; then
  echo "no $engine: run 'make release' first, or pass --engine PATH" >&2
  exit 2
fi
mkdir -p "$root/build-soak"
exec "$driver" --engine "$engine" --log "$root/build-soak/soak_violations.log" "$@"
