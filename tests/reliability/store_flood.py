"""Store flood: failed sign-ins for portals that are not configured, as fast as the
portal takes them, against a portal of its own whose in-process store is scaled down
(StoreCapacity). Throttling and revocation must still work afterwards, signed-in pages
must stay quick meanwhile, and the flood must reach no backend."""

import os
import statistics
import threading
import time

from procs import Portal, free_port, write_config
from web import Client

CAPACITY = 1000
ATTEMPTS = 5
ACCOUNT = ("south", "200201", "lindenbaum")


class StoreFlood:
    def __init__(self, run, seconds):
        self.run = run
        self.seconds = seconds

    def start_portal(self):
        a = self.run.args
        settings = dict(self.run.settings, LoginAttempts=ATTEMPTS, LoginWindow=900,
                        StoreCapacity=CAPACITY, RevocationCapacity=CAPACITY)
        port = free_port()
        config = os.path.join(a.work, "flood.toml")
        write_config(config, port, self.run.portal_base_dir, {"south": self.run.backend.host}, settings)
        log = os.path.join(a.work, "flood-portal.log")
        if os.path.exists(log):
            os.remove(log)
        return Portal(os.path.join(a.build, "prepaid-portal"), config, self.run.portal_env, log, port)

    def run_it(self):
        report = self.run.report
        portal = self.start_portal()
        try:
            self.flood(portal, report)
        finally:
            portal.stop()

    def flood(self, portal, report):
        portal_name, account, password = ACCOUNT
        control = self.run.control
        customer = Client(portal.port)
        a = customer.request("POST", "/login", {"portal": portal_name, "account": account, "password": password})
        if a.status != 303 or a.header("Location") != "/overview":
            report.add("store flood", "a customer signs in first", f"/login answered {a.status}", False)
            return
        copy = Client(portal.port)
        copy.jar.cookies = dict(customer.jar.cookies)
        control.reset()

        stop = threading.Event()
        sent = [0]
        lock = threading.Lock()

        def flooder(index):
            c = Client(portal.port, timeout=10)
            n = 0
            while not stop.is_set():
                try:
                    # Port 1 refuses at once should the portal try it; each made-up
                    # account is a key of its own.
                    c.request("POST", "/login", {"portal": "127.0.0.1:1", "account": f"9{index}{n:07d}",
                                                 "password": "x"}, keep=True)
                except Exception:
                    c.close()
                n += 1
            with lock:
                sent[0] += n

        threads = [threading.Thread(target=flooder, args=(i,), daemon=True) for i in range(8)]
        started = time.monotonic()
        for t in threads:
            t.start()
        latencies = []
        while time.monotonic() - started < self.seconds:
            try:
                latencies.append(customer.request("GET", "/help").elapsed)
            except Exception:
                pass
            time.sleep(0.05)
        stop.set()
        for t in threads:
            t.join(15)
        elapsed = time.monotonic() - started
        rate = sent[0] / elapsed
        reached = control.stats()["requests"]
        p50 = statistics.median(latencies) * 1000 if latencies else float("inf")
        report.add("store flood: requests", f"unconfigured portals reach no backend (StoreCapacity {CAPACITY})",
                   f"{sent[0]} failed sign-ins at {rate:.0f}/s, {reached} backend requests", reached == 0 and sent[0] > CAPACITY)
        report.add("store flood: signed-in page", "p50 of a signed-in page under 100 ms during the flood",
                   f"p50 {p50:.1f} ms over {len(latencies)} requests", p50 < 100)

        # Throttling: ATTEMPTS wrong passwords reach the backend, the next one does not.
        control.reset()
        for _ in range(ATTEMPTS + 3):
            Client(portal.port).request("POST", "/login", {"portal": portal_name, "account": account,
                                                             "password": "wrong"})
        reached = control.stats()["requests"]
        report.add("store flood: throttling", f"{ATTEMPTS} of {ATTEMPTS + 3} wrong passwords reach the backend",
                   f"{reached} reached it", reached == ATTEMPTS)

        # Revocation: a copy of the cookie taken before sign-out is refused after it.
        customer.request("GET", "/logout")
        answer = copy.request("GET", "/overview")
        revoked = answer.status == 303 and answer.header("Location") == "/"
        report.add("store flood: revocation", "a cookie copied before sign-out is refused after it",
                   "held" if revoked else f"/overview answered {answer.status}", revoked)
        rss = portal.rss_kib() / 1024
        report.add("store flood: memory", "portal's resident size after the flood under 100 MiB",
                   f"{rss:.1f} MiB", rss < 100)
