#!/usr/bin/env python3
"""Latency probes side by side with ping, fping and hping3, in one run.

Targets: loopback, and a peer in a network namespace that this script creates (a veth
pair with a /30 on that link only); nothing else is contacted. Measured:
  - ICMP round trips of tt-probe against `ping` and `fping`, TCP connect times against
    `hping3 -S` (SYN to SYN/ACK, which it reports in tenths of a millisecond) and a
    plain blocking connect() timed around the call, as medians and 90th percentiles;
  - the time-out of a silent TCP peer (a loopback listener whose queue is full) and of
    a silent ICMP peer (the namespace ignoring echo requests): 1.5 s per attempt;
  - 16 silent probes in parallel, which should take as long as one.

Needs root (namespaces, raw sockets). Installs iputils-ping, fping and hping3 with apt
when they are missing. Builds nothing: run it after building (build/linux/bench/tt-probe).
Usage: bench/probes_compare.py [--count N]
"""

import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROBE = os.path.join(os.environ.get("TT_BUILD", os.path.join(ROOT, "build")), "linux", "bench", "tt-probe")
NS = f"ttprobe{os.getpid()}"
VETH_HOST, VETH_PEER = f"ttp{os.getpid()}a", f"ttp{os.getpid()}b"
HOST_IP, PEER_IP = "10.251.7.1", "10.251.7.2"
TOLERANCE_MS = 0.050


def run(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, capture_output=True, text=True, **kw)


def install_tools():
    wanted = {"ping": "iputils-ping", "fping": "fping", "hping3": "hping3"}
    missing = [pkg for tool, pkg in wanted.items() if shutil.which(tool) is None]
    if missing:
        print(f"installing {' '.join(missing)}", flush=True)
        run("apt-get", "install", "-y", "-qq", *missing, env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})


def make_namespace():
    run("ip", "netns", "add", NS)
    run("ip", "link", "add", VETH_HOST, "type", "veth", "peer", "name", VETH_PEER)
    run("ip", "link", "set", VETH_PEER, "netns", NS)
    run("ip", "addr", "add", f"{HOST_IP}/30", "dev", VETH_HOST)
    run("ip", "link", "set", VETH_HOST, "up")
    run("ip", "netns", "exec", NS, "ip", "addr", "add", f"{PEER_IP}/30", "dev", VETH_PEER)
    run("ip", "netns", "exec", NS, "ip", "link", "set", VETH_PEER, "up")
    run("ip", "netns", "exec", NS, "ip", "link", "set", "lo", "up")


def remove_namespace():
    run("ip", "netns", "del", NS, check=False)  # takes the veth pair with it


LISTENER = """
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 0))
s.listen(int(sys.argv[2]))
print(s.getsockname()[1], flush=True)
if sys.argv[3] == "silent":
    # Fill the accept queue and never accept: later connection requests go unanswered.
    clients = []
    for _ in range(4):
        c = socket.socket(); c.setblocking(False); c.connect_ex((sys.argv[1], s.getsockname()[1])); clients.append(c)
    sys.stdin.read()
else:
    while True:
        c, _ = s.accept(); c.close()
"""


def listener(address, mode, namespace=None):
    """A TCP listener in a child process; returns (process, port)."""
    prefix = ["ip", "netns", "exec", namespace] if namespace else []
    backlog = "0" if mode == "silent" else "128"
    proc = subprocess.Popen(prefix + [sys.executable, "-c", LISTENER, address, backlog, mode],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline())
    time.sleep(0.1)
    return proc, port


def ours(probes, count):
    out = run(PROBE, json.dumps(probes), str(count)).stdout.splitlines()
    return json.loads(out[0]), float(out[1])


def tt_samples(host, method, count, port=None):
    probe = {"id": "x", "host": host, "method": method}
    if port is not None:
        probe["port"] = port
    results, _ = ours([probe], count)
    if results[0]["error"]:
        raise SystemExit(f"tt-probe {method} {host}: {results[0]['error']}")
    return results[0]["samples"]


def ping_samples(host, count):
    out = run("ping", "-n", "-c", str(count), "-i", "0.2", "-s", "32", "-W", "2", host, check=False).stdout
    got = [float(m) for m in re.findall(r"time=([\d.]+) ms", out)]
    return got + [None] * (count - len(got))


def fping_samples(host, count):
    err = run("fping", "-C", str(count), "-p", "200", "-b", "32", "-q", host, check=False).stderr
    line = next((l for l in err.splitlines() if l.startswith(host)), "")
    values = line.split(":", 1)[1].split() if ":" in line else []
    return [None if v == "-" else float(v) for v in values]


def hping_samples(host, port, count):
    out = run("hping3", "-S", "-p", str(port), "-c", str(count), "-i", "u200000", host, check=False).stdout
    got = [float(m) for m in re.findall(r"rtt=([\d.]+) ms", out)]
    return got + [None] * (count - len(got))


def connect_samples(host, port, count, namespace=None):
    """A plain blocking connect timed around the call, as a reference for the same path."""
    code = f"""
import socket, time
for _ in range({count}):
    s = socket.socket(); t = time.perf_counter(); s.connect(("{host}", {port})); d = time.perf_counter() - t; s.close()
    print(d * 1000, flush=True); time.sleep(0.2)
"""
    prefix = ["ip", "netns", "exec", namespace] if namespace else []
    return [float(v) for v in run(*prefix, sys.executable, "-c", code).stdout.split()]


def summary(samples):
    got = sorted(s for s in samples if s is not None)
    if not got:
        return None, None, len(samples)
    p90 = got[min(len(got) - 1, int(round(0.9 * (len(got) - 1))))]
    return statistics.median(got), p90, len(samples) - len(got)


def fmt(v):
    return "-" if v is None else f"{v:8.4f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=50, help="attempts per tool and target (at most 60)")
    count = min(parser.parse_args().count, 60)
    if os.geteuid() != 0:
        raise SystemExit("needs root: it creates a network namespace and opens raw sockets")
    if not os.access(PROBE, os.X_OK):
        raise SystemExit(f"{PROBE} is missing: build first (scripts/test or cmake --build build/linux)")
    install_tools()

    processes = []
    make_namespace()
    try:
        lo_proc, lo_port = listener("127.0.0.1", "open")
        ns_proc, ns_port = listener(PEER_IP, "open", NS)
        silent_proc, silent_port = listener("127.0.0.1", "silent")
        processes += [lo_proc, ns_proc, silent_proc]

        rows = []
        verdicts = []
        for name, host in (("loopback", "127.0.0.1"), ("namespace", PEER_IP)):
            tt = summary(tt_samples(host, "icmp", count))
            rows.append((name, "icmp", "tt-probe", *tt))
            for tool, samples in (("ping", ping_samples(host, count)), ("fping", fping_samples(host, count))):
                theirs = summary(samples)
                rows.append((name, "icmp", tool, *theirs))
                verdicts.append((f"{name} icmp vs {tool}", tt[0], theirs[0]))
            port = lo_port if name == "loopback" else ns_port
            tt = summary(tt_samples(host, "tcp", count, port))
            rows.append((name, "tcp", "tt-probe", *tt))
            theirs = summary(hping_samples(host, port, count))
            rows.append((name, "tcp", "hping3 -S", *theirs))
            verdicts.append((f"{name} tcp vs hping3", tt[0], theirs[0]))
            reference = summary(connect_samples(host, port, count))
            rows.append((name, "tcp", "connect()", *reference))
            verdicts.append((f"{name} tcp vs connect()", tt[0], reference[0]))

        print(f"\n{count} attempts each, 200 ms apart (milliseconds)")
        print(f"{'target':10} {'method':6} {'tool':10} {'median':>8} {'p90':>8} {'lost':>5}")
        for target, method, tool, median, p90, lost in rows:
            print(f"{target:10} {method:6} {tool:10} {fmt(median)} {fmt(p90)} {lost:5}")
        print("\nmedian differences (tt-probe minus the tool)")
        for what, mine, theirs in verdicts:
            if mine is None or theirs is None:
                print(f"  {what:28} no samples")
                continue
            delta = mine - theirs
            verdict = "within 50 us" if abs(delta) <= TOLERANCE_MS else "OUTSIDE 50 us"
            print(f"  {what:28} {delta * 1000:+8.1f} us  {verdict}")

        # Silent peers: each attempt gives up after 1.5 s; parallel probes take as long as one.
        run("ip", "netns", "exec", NS, "sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1")
        silent_tcp = {"id": "t", "host": "127.0.0.1", "method": "tcp", "port": silent_port}
        silent_icmp = {"id": "i", "host": PEER_IP, "method": "icmp"}
        print("\nsilent peers (wall time of tt-probe, seconds)")
        for what, probes, attempts, expected in (
            ("TCP, 1 probe x 1", [silent_tcp], 1, 1.5),
            ("ICMP, 1 probe x 1", [silent_icmp], 1, 1.5),
            ("TCP, 1 probe x 3", [silent_tcp], 3, 4.9),
            ("16 TCP in parallel x 1", [dict(silent_tcp, id=f"t{i}") for i in range(16)], 1, 1.5),
            ("16 ICMP in parallel x 1", [dict(silent_icmp, id=f"i{i}") for i in range(16)], 1, 1.5),
            ("8 TCP + 8 ICMP x 3", [dict(silent_tcp, id=f"t{i}") for i in range(8)]
             + [dict(silent_icmp, id=f"i{i}") for i in range(8)], 3, 4.9),
        ):
            results, seconds = ours(probes, attempts)
            lost = all(s is None for r in results for s in r["samples"])
            print(f"  {what:26} {seconds:7.3f} s  (expected {expected:.1f} s; every attempt lost: {lost})")
    finally:
        for proc in processes:
            proc.kill()
        remove_namespace()


if __name__ == "__main__":
    main()
