#!/usr/bin/env python3
"""Slow clients against the agent, bounded in time: many connections trickle a request
head one byte at a time while a normal client keeps asking for /v1/hello. Prints how
long the normal client waited and how many slow connections the agent closed.
Usage: slowloris.py PORT [SLOW_CONNECTIONS] [SECONDS]"""
import socket
import sys
import time

PORT = int(sys.argv[1])
SLOW = int(sys.argv[2]) if len(sys.argv) > 2 else 200
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 12
HEAD = f"GET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nOrigin: https://bench.test\r\nX-Pad: ".encode()


def normal_request():
    start = time.perf_counter()
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=5) as s:
            s.sendall(f"GET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n"
                      "Origin: https://bench.test\r\nConnection: close\r\n\r\n".encode())
            reply = s.recv(4096)
            status = reply.split(b"\r\n", 1)[0].decode()
    except OSError as e:
        status = f"failed: {e}"
    return status, (time.perf_counter() - start) * 1000


slow = []
for _ in range(SLOW):
    s = socket.create_connection(("127.0.0.1", PORT))
    s.setblocking(False)
    slow.append([s, 0])

closed = 0
worst = 0.0
failures = []
end = time.monotonic() + SECONDS
while time.monotonic() < end:
    for entry in slow:
        s, sent = entry
        if s is None:
            continue
        try:
            s.send(HEAD[sent:sent + 1] if sent < len(HEAD) else b"a")
            entry[1] += 1
        except OSError:
            s.close()
            entry[0] = None
            closed += 1
    status, ms = normal_request()
    worst = max(worst, ms)
    if "200" not in status:
        failures.append(status)
    time.sleep(0.5)

for s, _ in slow:
    if s is not None:
        s.close()
print(f"{SLOW} slow connections for {SECONDS:.0f} s: the agent closed {closed}; "
      f"normal client slowest {worst:.1f} ms, {len(failures)} failures {failures[:3]}")
sys.exit(0 if not failures and worst < 1000 else 1)
