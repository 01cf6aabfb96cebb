#!/usr/bin/env python3
"""The ninth request while eight are handled: eight POSTs are admitted and then hold
their slots by never sending their bodies; a ninth request must get 503 "Busy" at once,
and once the eight give up the agent must serve again. Usage: busy_probe.py PORT"""
import socket
import sys
import time

import probe

PORT = int(sys.argv[1])
ORIGIN = "https://bench.test"


def request(method, path, extra="", body=b""):
    return (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nOrigin: {ORIGIN}\r\n{extra}"
            f"Content-Length: {len(body)}\r\n\r\n").encode() + body


def exchange(data):
    return probe.exchange(PORT, data)


held = []
for _ in range(8):
    s = socket.create_connection(("127.0.0.1", PORT))
    # Admitted, then waiting for ten body bytes that never come.
    s.sendall(f"POST /v1/status HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nOrigin: {ORIGIN}\r\n"
              "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n".encode())
    held.append(s)
time.sleep(0.3)

worst = 0.0
for _ in range(20):
    status, ms = exchange(request("GET", "/v1/hello"))
    worst = max(worst, ms)
    if "503" not in status:
        print(f"ninth request: expected 503, got {status!r}")
        sys.exit(1)
print(f"ninth request while eight are held: 503 Busy, slowest of 20 in {worst:.2f} ms")

for s in held:
    s.close()
time.sleep(0.2)
status, ms = exchange(request("GET", "/v1/hello"))
print(f"after the eight gave up: {status} in {ms:.2f} ms")
sys.exit(0 if "200" in status else 1)
