"""Client faults: slow senders, clients that never read, many idle connections, many
large bodies at once, and malformed, oversized or ambiguous requests. The portal must
keep serving others, close every such connection by a time-out or a 4xx (a 503 for
bodies past its bound), and keep its memory bounded."""

import errno
import os
import resource
import select
import selectors
import socket
import threading
import time

from web import Client

HOST = "Host: 127.0.0.1\r\n"

# (what, raw request, expected status). Each must be answered once and then closed.
MALFORMED = [
    ("not HTTP at all", b"HELLO THERE\r\n\r\n", 400),
    ("header line without a colon", b"GET / HTTP/1.1\r\n" + HOST.encode() + b"Broken header\r\n\r\n", 400),
    ("NUL in a header value", b"GET / HTTP/1.1\r\n" + HOST.encode() + b"X-A: a\x00b\r\n\r\n", 400),
    ("unknown HTTP version", b"GET / HTTP/7.1\r\n" + HOST.encode() + b"\r\n", 400),
    ("20 KB header field", b"GET / HTTP/1.1\r\n" + HOST.encode() + b"X-Big: " + b"a" * 20000 + b"\r\n\r\n", 431),
    ("20 KB request target", b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n" + HOST.encode() + b"\r\n", 431),
    ("2 MB body by Content-Length",
     b"POST /login HTTP/1.1\r\n" + HOST.encode() + b"Content-Type: application/x-www-form-urlencoded\r\n"
     b"Content-Length: 2000000\r\n\r\n" + b"a" * 65536, 413),
    ("2 MB chunk",
     b"POST /login HTTP/1.1\r\n" + HOST.encode() + b"Transfer-Encoding: chunked\r\n\r\n200000\r\n" + b"a" * 65536,
     413),
    ("Content-Length and Transfer-Encoding: chunked",
     b"POST /login HTTP/1.1\r\n" + HOST.encode() + b"Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"0\r\n\r\nGET /smuggled HTTP/1.1\r\n" + HOST.encode() + b"\r\n", 400),
    ("two different Content-Lengths",
     b"POST /login HTTP/1.1\r\n" + HOST.encode() + b"Content-Length: 5\r\nContent-Length: 44\r\n\r\n"
     b"a=b&cGET /smuggled HTTP/1.1\r\n" + HOST.encode() + b"\r\n", 400),
    ("Content-Length: 5, 44",
     b"POST /login HTTP/1.1\r\n" + HOST.encode() + b"Content-Length: 5, 44\r\n\r\na=b&c", 400),
    ("negative Content-Length", b"POST /login HTTP/1.1\r\n" + HOST.encode() + b"Content-Length: -1\r\n\r\n", 400),
    ("Transfer-Encoding: chunked, identity",
     b"POST /login HTTP/1.1\r\n" + HOST.encode() + b"Transfer-Encoding: chunked, identity\r\n\r\n"
     b"0\r\n\r\nGET /smuggled HTTP/1.1\r\n" + HOST.encode() + b"\r\n", 400),
    ("Transfer-Encoding: xchunked",
     b"POST /login HTTP/1.1\r\n" + HOST.encode() + b"Transfer-Encoding: xchunked\r\n\r\n"
     b"0\r\n\r\nGET /smuggled HTTP/1.1\r\n" + HOST.encode() + b"\r\n", 400),
    ("bad chunk size",
     b"POST /login HTTP/1.1\r\n" + HOST.encode() + b"Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400),
]


def read_until_closed(sock, limit):
    """Everything the portal sends until it closes, and whether it closed in time."""
    sock.settimeout(0.5)
    data = b""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        except ConnectionResetError:
            return data, True
        if not chunk:
            return data, True
        data += chunk
    return data, False


def wait_connected(socks, limit):
    poller = select.poll()
    for s in socks:
        poller.register(s, select.POLLOUT)
    pending = len(socks)
    deadline = time.monotonic() + limit
    while pending and time.monotonic() < deadline:
        for fd, _ in poller.poll(100):
            poller.unregister(fd)
            pending -= 1


class ClientFaults:
    def __init__(self, run, idle_count, slow_count, stalled_count, flood_count):
        self.run = run
        self.flood_count = flood_count
        self.cfg = run.settings
        self.portal = run.portal
        self.idle_count = idle_count
        self.slow_count = slow_count
        self.stalled_count = stalled_count

    def connect(self, rcvbuf=None):
        s = socket.socket()
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(5)
        s.connect(("127.0.0.1", self.portal.port))
        return s

    def normal_request(self):
        try:
            a = Client(self.portal.port, timeout=5).request("GET", "/help")
            if a.status != 200:
                return f"GET /help answered {a.status}"
            if a.elapsed > 1.5:
                return f"GET /help took {a.elapsed:.1f} s"
            return None
        except Exception as e:
            return f"GET /help failed: {type(e).__name__}: {e}"

    def portal_sockets(self):
        """Sockets the portal holds: cheap enough to count with 10,000 of them open."""
        fd_dir = f"/proc/{self.portal.proc.pid}/fd"
        count = 0
        for fd in os.listdir(fd_dir):
            try:
                count += os.readlink(os.path.join(fd_dir, fd)).startswith("socket:")
            except OSError:
                pass
        return count

    def settle(self, limit):
        """Waits until the portal holds no client connection; returns how many remain."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            n = self.portal.client_connections()
            if n == 0:
                return 0
            time.sleep(0.2)
        return self.portal.client_connections()

    def run_all(self):
        self.malformed()
        self.endless_framing()
        self.body_flood()
        self.slow_senders()
        self.stalled_readers()
        self.idle_connections()
        self.idle_keep_alive()

    # -- malformed, oversized and smuggling shapes -------------------------------------
    def malformed(self):
        for what, raw, expected in MALFORMED:
            problem = None
            try:
                s = self.connect()
                try:
                    s.sendall(raw)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the portal may answer and close before the whole request is sent
                data, closed = read_until_closed(s, 5)
                s.close()
                answers = data.count(b"HTTP/1.1 ") + data.count(b"HTTP/1.0 ")
                status = data.split(b" ", 2)[1].decode() if data.startswith(b"HTTP/") else "none"
                if status != str(expected):
                    problem = f"status {status}"
                elif answers != 1:
                    problem = f"{answers} answers on one connection"
                elif not closed:
                    problem = "connection left open"
            except Exception as e:
                problem = f"{type(e).__name__}: {e}"
            self.run.report.add(f"request: {what}", f"{expected}, one answer, then closed",
                                problem or "held", problem is None)
        problem = self.normal_request()
        self.run.report.add("after malformed requests", "a normal request is answered", problem or "held",
                            problem is None)

    # -- chunked framing that never ends: a trailer line, a chunk extension -----------
    def endless_framing(self):
        chunked = (b"POST /login HTTP/1.1\r\n" + HOST.encode() +
                   b"Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n")
        attempt = 400 << 20  # per connection
        for what, head in (("endless trailer line", chunked + b"0\r\nX-Trailer: "),
                           ("endless chunk extension", chunked + b"1;ext=")):
            rss0 = self.portal.rss_kib()
            peak = [rss0]
            done = threading.Event()

            def sample():
                while not done.is_set():
                    peak[0] = max(peak[0], self.portal.rss_kib())
                    time.sleep(0.05)

            results = [None] * 4

            def attack(i):
                sent = 0
                status = "none"
                closed = False
                try:
                    s = self.connect()
                    s.sendall(head)
                    filler = b"a" * (1 << 20)
                    while sent < attempt:
                        try:
                            sent += s.send(filler)
                        except OSError:
                            break
                    data, closed = read_until_closed(s, 5)
                    status = data.split(b" ", 2)[1].decode() if data.startswith(b"HTTP/") else "none"
                    s.close()
                except OSError as e:
                    status = f"{type(e).__name__}"
                results[i] = (sent, status, closed)

            sampler = threading.Thread(target=sample)
            sampler.start()
            workers = [threading.Thread(target=attack, args=(i,)) for i in range(4)]
            for w in workers:
                w.start()
            checked = self.normal_request()
            for w in workers:
                w.join()
            done.set()
            sampler.join()
            problems = []
            for sent, status, closed in results:
                if status != "431":
                    problems.append(f"status {status}")
                if not closed:
                    problems.append("connection left open")
                if sent >= attempt:
                    problems.append(f"portal took all {attempt >> 20} MiB")
            if checked:
                problems.append(checked)
            growth = peak[0] - rss0
            if growth > 8 * 1024:
                problems.append(f"RSS grew {growth // 1024} MiB")
            left = self.settle(3)
            if left:
                problems.append(f"portal still holds {left}")
            most = max(r[0] for r in results) / (1 << 20)
            self.run.report.add(f"4 clients x {attempt >> 20} MiB of {what}",
                                "431 at MaxHeaderBytes, then closed; RSS within 8 MiB; others served",
                                "; ".join(problems) or
                                f"held (at most {most:.1f} MiB sent; RSS {rss0 // 1024} -> peak {peak[0] // 1024} MiB)",
                                not problems)
            self.run.notes.append(f"{what} x4: RSS {rss0} KiB -> peak {peak[0]} KiB; "
                                  f"at most {most:.1f} MiB sent before the portal closed")

    # -- many clients each sending a 1 MiB body at once -------------------------------
    def body_flood(self):
        n = self.flood_count
        size = 1 << 20
        budget = self.cfg["MaxBufferedBodyBytes"]
        # The documented bound: the bodies held, each connection's buffer and parsed head
        # (2 x MaxHeaderBytes + 8 KiB, defaults), and 32 MiB for everything else.
        bound_kib = budget // 1024 + n * 40 + 32 * 1024
        payload = memoryview(b"POST / HTTP/1.1\r\n" + HOST.encode() +
                             b"Content-Type: application/x-www-form-urlencoded\r\n"
                             b"Content-Length: " + str(size).encode() + b"\r\n\r\n" + b"a" * size)
        rss0 = self.portal.rss_kib()
        peak = [rss0]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], self.portal.rss_kib())
                time.sleep(0.02)

        sampler = threading.Thread(target=sample)
        sampler.start()
        # One thread drives every socket, as that many browsers uploading at once would.
        sel = selectors.DefaultSelector()
        state = {}
        for _ in range(n):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", self.portal.port))
            state[s] = [0, b""]
            sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)
        statuses = {}
        deadline = time.monotonic() + 60
        checked = None
        while state and time.monotonic() < deadline:
            for key, events in sel.select(0.2):
                s = key.fileobj
                sent, data = state[s]
                finished = False
                try:
                    if events & selectors.EVENT_READ:
                        chunk = s.recv(65536)
                        data += chunk
                        finished = not chunk or b"\r\n\r\n" in data
                    elif sent < len(payload):
                        sent += s.send(payload[sent:sent + 262144])
                        if sent >= len(payload):
                            sel.modify(s, selectors.EVENT_READ)
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    finished = True
                state[s] = [sent, data]
                if finished:
                    status = data.split(b" ", 2)[1].decode() if data.startswith(b"HTTP/") else "none"
                    statuses[status] = statuses.get(status, 0) + 1
                    sel.unregister(s)
                    s.close()
                    del state[s]
            if checked is None and len(statuses) > 0:
                checked = self.normal_request() or "ok"
        for s in state:
            s.close()
        sel.close()
        done.set()
        sampler.join()
        left = self.settle(5)
        time.sleep(1)  # the trim after the last body goes runs on an I/O thread
        after = self.portal.rss_kib()
        problems = []
        if state:
            problems.append(f"{len(state)} unanswered after 60 s")
        wrong = {k: v for k, v in statuses.items() if k not in ("200", "503")}
        if wrong:
            problems.append(f"answers {wrong}")
        if not statuses.get("503"):
            problems.append("no body refused")
        if checked != "ok":
            problems.append(checked or "no normal request")
        if peak[0] - rss0 > bound_kib:
            problems.append(f"RSS grew {(peak[0] - rss0) // 1024} MiB")
        if after - rss0 > 16 * 1024:
            problems.append(f"RSS {after // 1024} MiB after the burst")
        if left:
            problems.append(f"portal still holds {left}")
        figures = (f"RSS {rss0 // 1024} -> peak {peak[0] // 1024} -> after {after // 1024} MiB; "
                   f"{statuses.get('200', 0)} taken, {statuses.get('503', 0)} refused")
        self.run.report.add(f"{n} clients x 1 MiB body at once",
                            f"200 or 503 + Retry-After; RSS peak within {bound_kib // 1024} MiB, "
                            f"back within 16 MiB after; others served",
                            "; ".join(problems) or f"held ({figures})", not problems)
        self.run.notes.append(f"body flood x{n}: {figures} (MaxBufferedBodyBytes {budget >> 20} MiB)")

    # -- slowloris: header or body one line at a time ---------------------------------
    def slow_senders(self):
        n = self.slow_count
        header_limit = self.cfg["HeaderTimeout"] + 1.5
        body_limit = self.cfg["BodyTimeout"] + 1.5
        socks = []
        for i in range(n):
            s = self.connect()
            if i % 2 == 0:
                s.sendall(b"GET / HTTP/1.1\r\n" + HOST.encode())
                socks.append((s, "header", time.monotonic(), header_limit))
            else:
                s.sendall(b"POST /login HTTP/1.1\r\n" + HOST.encode() +
                          b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 10000\r\n\r\n")
                socks.append((s, "body", time.monotonic(), body_limit))
        alive = {s: (kind, t0, limit) for s, kind, t0, limit in socks}
        late = []
        checked = None
        end = time.monotonic() + max(header_limit, body_limit) + 3
        for s in alive:
            s.setblocking(False)
        while alive and time.monotonic() < end:
            time.sleep(0.5)
            if checked is None:
                checked = self.normal_request() or "ok"
            for s in list(alive):
                kind, t0, limit = alive[s]
                closed = False
                try:
                    s.send(b"X-Slow: 1\r\n" if kind == "header" else b"a")
                    r, _, _ = select.select([s], [], [], 0)
                    if r and not s.recv(4096):
                        closed = True
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    closed = True
                if closed:
                    if time.monotonic() - t0 > limit:
                        late.append(kind)
                    del alive[s]
                    s.close()
        for s in alive:
            s.close()
        problems = []
        if alive:
            problems.append(f"{len(alive)} still open")
        if late:
            problems.append(f"{len(late)} closed late")
        if checked != "ok":
            problems.append(checked or "no normal request")
        left = self.settle(3)
        if left:
            problems.append(f"portal still holds {left}")
        self.run.report.add(f"{n} slow senders (header / body a line at a time)",
                            f"closed within HeaderTimeout / BodyTimeout + 1.5 s; others served",
                            "; ".join(problems) or "held", not problems)

    # -- clients that never read their answers ----------------------------------------
    def stalled_readers(self):
        n = self.stalled_count
        # Each connection is answered until the socket buffers fill (megabytes on
        # loopback, shared by all of them through the worker pool), then its write stalls
        # and WriteTimeout must end it. The wait for all of them is bounded.
        limit = self.cfg["WriteTimeout"] + 30
        request = b"GET /static/css/portal.css HTTP/1.1\r\n" + HOST.encode() + b"\r\n"
        socks = []
        rss0 = self.portal.rss_kib()
        start = time.monotonic()
        for _ in range(n):
            s = self.connect(rcvbuf=4096)
            s.setblocking(False)
            data = request * 1500
            # Sends what the portal takes; it stops reading once its answers back up.
            deadline = time.monotonic() + 0.2
            while data and time.monotonic() < deadline:
                try:
                    data = data[s.send(data):]
                except BlockingIOError:
                    time.sleep(0.01)
                except OSError:
                    break
            socks.append(s)
        time.sleep(1)
        held = self.portal.client_connections()
        checked = self.normal_request()
        rss = self.portal.rss_kib()
        left = self.settle(limit)
        took = time.monotonic() - start
        for s in socks:
            s.close()
        problems = []
        if held < n // 2:
            problems.append(f"only {held} of {n} were stalled")
        if checked:
            problems.append(checked)
        if left:
            problems.append(f"{left} still open after {limit} s")
        self.run.report.add(f"{n} clients that never read (1,500 pipelined requests each)",
                            f"all closed by WriteTimeout once stalled (wait <= {limit} s); others served",
                            "; ".join(problems) or
                            f"held (all closed after {took:.0f} s; RSS {rss0 // 1024} -> {rss // 1024} MiB)",
                            not problems)

    # -- many idle connections -------------------------------------------------------
    def idle_connections(self):
        n = self.idle_count
        rss0 = self.portal.rss_kib()
        socks = []
        problems = []
        start = time.monotonic()
        sockets0 = self.portal_sockets()
        try:
            # Non-blocking connects in batches the listen backlog can take, so that all of
            # them are open well within HeaderTimeout.
            for first in range(0, n, 1000):
                batch = []
                for _ in range(first, min(n, first + 1000)):
                    s = socket.socket()
                    s.setblocking(False)
                    if s.connect_ex(("127.0.0.1", self.portal.port)) not in (0, errno.EINPROGRESS):
                        raise OSError("connect failed")
                    batch.append(s)
                socks += batch
                wait_connected(batch, 5)
        except OSError as e:
            problems.append(f"opened only {len(socks)}: {e}")
        opened = time.monotonic() - start
        # The kernel completes handshakes from the listen backlog before the portal
        # accepts them, so give its accept loop time to catch up (under HeaderTimeout).
        held = 0
        catch_up = time.monotonic() + max(0.5, self.cfg["HeaderTimeout"] - 1)
        while True:
            held = max(held, self.portal_sockets() - sockets0)
            if held >= len(socks) or time.monotonic() >= catch_up:
                break
            time.sleep(0.05)
        checked = self.normal_request()
        rss_peak = self.portal.rss_kib()
        if held < len(socks) * 9 // 10:
            with open(self.portal.log_path, "rb") as f:
                accept_errors = f.read().count(b"http: Accept error")
            limit_soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
            problems.append(f"portal held only {held} of {len(socks)} at once (opened in {opened:.1f} s; "
                            f"{accept_errors} accept errors logged; descriptor limit {limit_soft})")
        if checked:
            problems.append(checked)
        # Every connection must be closed by the header time-out.
        limit = self.cfg["HeaderTimeout"] + 3
        poller = select.poll()
        by_fd = {}
        for s in socks:
            poller.register(s, select.POLLIN | select.POLLHUP | select.POLLERR)
            by_fd[s.fileno()] = s
        deadline = start + opened + limit
        while by_fd and time.monotonic() < deadline:
            for fd, _ in poller.poll(200):
                poller.unregister(fd)
                by_fd.pop(fd).close()
        if by_fd:
            problems.append(f"{len(by_fd)} still open after {limit:.0f} s")
        for s in by_fd.values():
            s.close()
        left = self.settle(3)
        if left:
            problems.append(f"portal still holds {left}")
        rss_after = self.portal.rss_kib()
        growth = rss_peak - rss0
        per_conn = growth * 1024 // max(1, len(socks))
        # An idle connection must cost little: a socket and a small coroutine frame.
        if per_conn > 16 * 1024:
            problems.append(f"{per_conn} bytes per idle connection")
        self.run.report.add(
            f"{n} idle connections (nothing sent)",
            "others served while open; all closed by HeaderTimeout; < 16 KiB RSS each",
            "; ".join(problems) or
            f"held (opened in {opened:.1f} s, held {held}; RSS {rss0 // 1024} -> {rss_peak // 1024} MiB, "
            f"{per_conn} B/conn, {rss_after // 1024} MiB after)",
            not problems)
        self.run.notes.append(f"idle x{n}: RSS {rss0} KiB -> {rss_peak} KiB while open "
                              f"({per_conn} B per connection), {rss_after} KiB after they closed")

    def idle_keep_alive(self):
        n = max(50, self.slow_count)
        limit = self.cfg["IdleTimeout"] + 2
        socks = []
        problems = []
        for _ in range(n):
            s = self.connect()
            s.sendall(b"GET /static/css/portal.css HTTP/1.1\r\n" + HOST.encode() + b"\r\n")
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            while len(body) < length:
                chunk = s.recv(65536)
                if not chunk:
                    break
                body += chunk
            if not head.startswith(b"HTTP/1.1 200"):
                problems.append(f"first answer {head[:20]!r}")
                break
            socks.append((s, time.monotonic()))
        late = 0
        for s, t0 in socks:
            _, closed = read_until_closed(s, max(0.1, t0 + limit - time.monotonic()))
            if not closed:
                late += 1
            s.close()
        if late:
            problems.append(f"{late} not closed within {limit} s")
        self.run.report.add(f"{n} idle keep-alive connections after one answer",
                            f"closed by IdleTimeout (<= {limit} s)", "; ".join(problems) or "held",
                            not problems)
