#!/usr/bin/env python3
"""Resident memory of the engine over many Threads/Hash/search cycles.

Each cycle sets Threads and Hash to the next values of their lists (the
lists have different lengths, so the pairs keep changing), runs
`go depth 2` and waits for its bestmove. The engine's VmRSS is printed after
start-up, every --every cycles and at the end: with the thread records and
the hash table handed back to the system when they are freed, it stays flat.

  Scripts/soak/rss_cycles.py [--engine PATH] [--cycles N] [--every K]
                        [--threads 1,2,...,16] [--hash 1,16,64]
"""

import argparse
import os
import select
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


class Engine:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self.buffer = b""

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())

    def wait_for(self, prefix, timeout):
        """Reads lines until one starts with prefix; raises on timeout or end of output."""
        deadline = time.monotonic() + timeout
        want = prefix.encode()
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                if line.startswith(want):
                    return line.decode(errors="replace")
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no '{prefix}' within {timeout} s")
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise EOFError(f"engine output ended while waiting for '{prefix}'")
                self.buffer += chunk

    def quit(self):
        try:
            self.send("quit")
            return self.proc.wait(timeout=30)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.proc.kill()
            return self.proc.wait()


def numbers(text):
    return [int(x) for x in text.split(",") if x.strip()]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", default=os.environ.get("ORVEX", os.path.join(HERE, "..", "..", "orvex")),
                    help="engine binary (default: $ORVEX or ./orvex)")
    ap.add_argument("--cycles", type=int, default=1500, help="searches to run (default 1500)")
    ap.add_argument("--every", type=int, default=100, help="cycles between two RSS lines (default 100)")
    ap.add_argument("--threads", type=numbers, default=list(range(1, 17)), help="Threads values, comma-separated")
    ap.add_argument("--hash", type=numbers, default=[1, 16, 64], help="Hash values in MB, comma-separated")
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for one reply")
    a = ap.parse_args()

    e = Engine(a.engine)
    pid = e.proc.pid
    status = 1
    try:
        e.wait_for("info string et=", a.timeout)
        e.send("isready")
        e.wait_for("readyok", a.timeout)
        print(f"{a.engine} (pid {pid}), threads {a.threads}, hash {a.hash} MB")
        print(f"cycle {0:5d}: VmRSS {rss_kb(pid) / 1024:8.1f} MB (start-up: 1 thread, 64 MB hash)")
        sys.stdout.flush()
        start = time.monotonic()
        for i in range(1, a.cycles + 1):
            threads = a.threads[(i - 1) % len(a.threads)]
            hash_mb = a.hash[(i - 1) % len(a.hash)]
            e.send(f"setoption name Threads value {threads}")
            e.send(f"setoption name Hash value {hash_mb}")
            e.send("position startpos")
            e.send("go depth 2")
            e.wait_for("bestmove", a.timeout)
            if i % a.every == 0 or i == a.cycles:
                print(f"cycle {i:5d}: VmRSS {rss_kb(pid) / 1024:8.1f} MB ({threads} threads, {hash_mb} MB hash)")
                sys.stdout.flush()
        print(f"{a.cycles} cycles in {time.monotonic() - start:.1f} s")
        status = 0
    except (TimeoutError, EOFError, BrokenPipeError) as err:
        print(f"error: {err}", file=sys.stderr)
    finally:
        code = e.quit()
        if status == 0 and code != 0:
            print(f"error: engine exit status {code}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
