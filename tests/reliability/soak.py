"""Soak: mixed page traffic for a bounded time with the portal's memory sampled."""

import threading
import time

from web import Client

# (method, path, form, expected status). Nothing here changes the demo data for good:
# the card is the declined one, so pages stay the same size for the whole run.
DECLINED = {"ccnum": "4000000000000002", "expmth": "12", "expyear": "2030", "cvv": "123",
            "ccname": "Soak Test", "email": "soak@example.com", "phone": "5550201", "zip": "10115",
            "amount": "5"}
SIGNED_IN = [
    ("GET", "/overview", None, 200),
    ("GET", "/history", None, 200),
    ("GET", "/settings", None, 200),
    ("GET", "/purchase", None, 200),
    ("POST", "/purchase", DECLINED, 303),
    ("GET", "/purchase", None, 200),
    ("GET", "/help", None, 200),
    ("GET", "/static/css/portal.css", None, 200),
    ("GET", "/static/js/portal.js", None, 200),
    ("GET", "/no-such-page", None, 404),
    ("GET", "/login", None, 405),
    ("GET", "/", None, 303),  # a signed-in visitor goes on to the overview
]
VISITOR = [
    ("GET", "/", None, 200),
    ("POST", "/login", {"portal": "south", "account": "200201", "password": "wrong"}, 303),
    ("POST", "/reset", {"portal": "south", "account": "", "phonenumber": ""}, 303),
    ("GET", "/overview", None, 303),
]
ACCOUNTS = [("south", "200201", "lindenbaum"), ("south", "200202", "kastanie")]


class Soak:
    def __init__(self, run, seconds, clients):
        self.run = run
        self.seconds = seconds
        self.clients = clients
        self.lock = threading.Lock()
        self.count = 0
        self.errors = {}

    def fail(self, what):
        with self.lock:
            self.errors[what] = self.errors.get(what, 0) + 1

    def worker(self, index, stop):
        portal, account, password = ACCOUNTS[index % len(ACCOUNTS)]
        visitor = Client(self.run.portal.port, timeout=15)
        user = Client(self.run.portal.port, timeout=15)
        while not stop.is_set():
            try:
                a = user.request("POST", "/login", {"portal": portal, "account": account,
                                                    "password": password}, keep=True)
                if a.status != 303 or a.header("Location") != "/overview":
                    self.fail(f"POST /login -> {a.status}")
                    continue
                for method, path, form, expected in SIGNED_IN + VISITOR:
                    if stop.is_set():
                        break
                    c = user if (method, path, form, expected) in SIGNED_IN else visitor
                    a = c.request(method, path, form, keep=True)
                    with self.lock:
                        self.count += 1
                    if a.status != expected:
                        self.fail(f"{method} {path} -> {a.status}")
                user.request("GET", "/logout", keep=True)
                visitor.jar.cookies.clear()
            except Exception as e:
                self.fail(f"{type(e).__name__}")
                time.sleep(0.1)
        user.close()
        visitor.close()

    def run_it(self):
        portal = self.run.portal
        stop = threading.Event()
        threads = [threading.Thread(target=self.worker, args=(i, stop)) for i in range(self.clients)]
        start = time.monotonic()
        for t in threads:
            t.start()
        samples = []
        while time.monotonic() - start < self.seconds:
            time.sleep(1)
            samples.append((time.monotonic() - start, portal.rss_kib()))
        stop.set()
        for t in threads:
            t.join(30)
        elapsed = time.monotonic() - start

        # Warm-up is the first third; after it the resident size must not keep growing.
        third = max(1, len(samples) // 3)
        warm = max(r for _, r in samples[:third])
        late = max(r for _, r in samples[-third:])
        allowed = max(4096, warm // 20)
        problems = []
        if late > warm + allowed:
            problems.append(f"RSS grew {warm // 1024} -> {late // 1024} MiB after warm-up")
        if self.errors:
            problems.append("unexpected: " + ", ".join(f"{k} x{v}" for k, v in sorted(self.errors.items())))
        if not portal.alive():
            problems.append("portal exited")
        rate = self.count / elapsed if elapsed else 0
        self.run.report.add(
            f"soak {self.seconds} s, {self.clients} clients, mixed pages",
            f"only expected answers; RSS after warm-up <= warm-up peak + {allowed // 1024} MiB",
            "; ".join(problems) or
            f"held ({self.count} requests, {rate:.0f}/s; RSS {warm // 1024} -> {late // 1024} MiB, "
            f"peak {portal.hwm_kib() // 1024} MiB)",
            not problems)
        self.run.notes.append("soak RSS samples (s, KiB): " +
                              " ".join(f"{t:.0f}:{r}" for t, r in samples[::max(1, len(samples) // 12)]))
