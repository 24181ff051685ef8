"""The orderly stop against clients still sending their request: three of them, a byte
at a time, must not hold it. They get 503 at once and the portal exits 0 well within
ShutdownTimeout (not given in the run's settings: its default, derived from the
time-outs)."""

import signal
import socket
import threading
import time


def slow_senders_at_stop(run):
    portal = run.portal
    cfg = run.settings
    shutdown_timeout = cfg.get("ShutdownTimeout", 2 * cfg["BackendTimeout"] + cfg["WriteTimeout"] + 5)
    socks = []
    for _ in range(3):
        s = socket.create_connection(("127.0.0.1", portal.port), timeout=5)
        s.sendall(b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\n\r\nportal=")
        socks.append(s)
    trickling = threading.Event()
    trickling.set()

    def trickle():
        while trickling.is_set():
            for s in socks:
                try:
                    s.send(b"n")
                except OSError:
                    pass
            time.sleep(0.5)

    dripper = threading.Thread(target=trickle)
    dripper.start()
    time.sleep(1)
    began = time.monotonic()
    portal.proc.send_signal(signal.SIGTERM)
    problems = []
    try:
        code = portal.proc.wait(shutdown_timeout + 10)
    except Exception:
        code = None
        problems.append(f"still running {shutdown_timeout + 10} s after SIGTERM")
    took = time.monotonic() - began
    trickling.clear()
    dripper.join()
    answers = []
    for s in socks:
        s.settimeout(2)
        try:
            answers.append(s.recv(4096).split(b"\r\n", 1)[0].decode(errors="replace"))
        except OSError as e:
            answers.append(type(e).__name__)
        s.close()
    if code is not None and code != 0:
        problems.append(f"exit status {code}")
    if took > 2:
        problems.append(f"stop took {took:.1f} s")
    refused = sum(a.startswith("HTTP/1.1 503") for a in answers)
    if refused != len(socks):
        problems.append(f"answers {answers}")
    run.report.add("3 slow senders at SIGTERM",
                   f"503 at once; exit 0 within 2 s (ShutdownTimeout {shutdown_timeout} s)",
                   "; ".join(problems) or f"held (stopped in {took:.2f} s, exit {code})", not problems)
    run.notes.append(f"stop with 3 slow senders: {took:.2f} s, exit {code}")
