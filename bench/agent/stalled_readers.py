#!/usr/bin/env python3
"""Clients that never read their replies, beside a normal one: each of them keeps a
connection open with the smallest receive buffer the system allows, sends pipelined
requests without end and reads nothing, and opens a new connection whenever the agent
ends its old one. Meanwhile a normal client sends one request at a time; the figures are
how many of its requests were answered 200 and how many were refused "Busy".
Usage: stalled_readers.py PORT [stalled clients, default 8] [seconds, default 15]"""
import socket
import sys
import threading
import time

import probe

PORT = int(sys.argv[1])
STALLED = int(sys.argv[2]) if len(sys.argv) > 2 else 8
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 15.0
ORIGIN = "https://bench.test"
HELLO = (f"GET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nOrigin: {ORIGIN}\r\n\r\n").encode()
end = time.monotonic() + SECONDS


def never_read():
    while time.monotonic() < end:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
            s.connect(("127.0.0.1", PORT))
            s.settimeout(0.5)
            pending = b""
            while time.monotonic() < end:
                if not pending:
                    pending = HELLO * 64
                try:
                    pending = pending[s.send(pending):]
                except socket.timeout:
                    pass  # the agent stopped reading: the connection stays as it is
        except OSError:
            pass  # ended by the agent: open another one
        finally:
            s.close()


threads = [threading.Thread(target=never_read, daemon=True) for _ in range(STALLED)]
for t in threads:
    t.start()
time.sleep(1.0)

answered = busy = failed = 0
while time.monotonic() < end:
    try:
        status, _ = probe.exchange(PORT, HELLO)
        if status.startswith("HTTP/1.1 200 "):
            answered += 1
        elif status.startswith("HTTP/1.1 503 "):
            busy += 1
        else:
            failed += 1
    except OSError:
        failed += 1
for t in threads:
    t.join()
total = answered + busy + failed
print(f"{STALLED} clients that never read: the normal client got 200 for {answered} of {total} requests "
      f"({busy} Busy, {failed} unanswered) in {SECONDS:.0f} s")
sys.exit(0 if answered == total else 1)
