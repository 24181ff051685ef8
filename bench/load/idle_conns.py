"""Holds idle keep-alive connections open against a server, for scripts/bench to read
the server's memory while they wait.

Usage: idle_conns.py --port PORT [--host 127.0.0.1] [--path /] [--count 1000] [--hold 120]

Opens COUNT connections one after another; on each it sends one GET, reads the whole
answer (which must be 200 and keep the connection open) and leaves the connection idle.
Then it prints "ready COUNT" and waits for SIGTERM or SIGINT (or --hold seconds), checks
how many connections the server still keeps open, prints "still_open N" and closes them.
Exits 1 when an answer is not a keep-alive 200.
"""

import argparse
import signal
import socket
import sys
import time


def read_response(sock):
    """Reads one HTTP/1.1 answer; returns (status, headers dict with lower-case names)."""
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("connection closed before the header ended")
        buf += chunk
    head, body = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if "chunked" in headers.get("transfer-encoding", "").lower():
        # Read until the last chunk and the empty trailer.
        while not body.endswith(b"0\r\n\r\n"):
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("connection closed inside a chunked body")
            body += chunk
    else:
        length = int(headers.get("content-length", "0"))
        while len(body) < length:
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("connection closed inside the body")
            body += chunk
        if len(body) > length:
            raise ConnectionError("more bytes than Content-Length")
    return status, headers


def still_open(sock):
    """True when the server has not closed the connection (nothing to read, no EOF)."""
    # A socket with a time-out would wait in poll() despite MSG_DONTWAIT.
    sock.settimeout(None)
    try:
        sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
    except BlockingIOError:
        return True
    except OSError:
        return False
    # End of file, or bytes nobody asked for: not an idle keep-alive connection any more.
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--path", default="/")
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--hold", type=float, default=120.0)
    args = ap.parse_args()

    stop = False

    def on_signal(signum, frame):
        nonlocal stop
        stop = True

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    request = ("GET {} HTTP/1.1\r\nHost: {}:{}\r\nUser-Agent: idle_conns\r\n"
               "Accept: */*\r\n\r\n").format(args.path, args.host, args.port).encode()
    socks = []
    try:
        for i in range(args.count):
            s = socket.create_connection((args.host, args.port), timeout=30)
            socks.append(s)
            s.sendall(request)
            status, headers = read_response(s)
            if status != 200 or headers.get("connection", "").lower() == "close":
                print("connection {}: status {}, Connection: {}".format(
                    i, status, headers.get("connection", "")), file=sys.stderr)
                return 1
    except (OSError, ValueError, IndexError) as e:
        print("connection {}: {}".format(len(socks), e), file=sys.stderr)
        return 1

    print("ready {}".format(len(socks)), flush=True)
    deadline = time.monotonic() + args.hold
    while not stop and time.monotonic() < deadline:
        time.sleep(0.05)
    print("still_open {}".format(sum(1 for s in socks if still_open(s))), flush=True)
    for s in socks:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
