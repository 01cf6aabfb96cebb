"""The normal client of the load scripts: one request on a new connection."""
import socket
import time


def exchange(port, data, timeout=5):
    """Sends the request bytes; gives (status line, milliseconds). The status line is
    empty when the agent ended the connection without a reply."""
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        reply = b""
        while b"\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    return reply.split(b"\r\n", 1)[0].decode(), (time.perf_counter() - start) * 1000
