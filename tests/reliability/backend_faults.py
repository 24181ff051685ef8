"""Backend faults: every page must give its own failure answer within the configured
time-out, free its worker, and the next request must work."""

import concurrent.futures
import json

from proxy import BLACKHOLE
from web import Client

AUTH_FAILED = "Authentication failed, possibly incorrect username or password"
VOUCHER_FAILED = "Something went wrong. Please try again later."
# A payment that went out and got no answer may have been taken: never offered again.
PURCHASE_UNCERTAIN = ("We could not confirm your payment. It may have gone through: check your "
                      "history before paying again.")

# A valid "balance" reply, sent one byte at a time.
SLOW_BODY = json.dumps({"status": "ok", "error": 0, "name": "Slow Reply", "account": "100101",
                        "message": "x" * 160})


# Backend calls a page makes: the overview sends its two balance calls at once, so
# either may be the one that meets a scripted fault first.
CALLS = {"overview": 2}
# curl sends a read again when a kept connection dies before any reply byte, up to 5
# times (each try may find another kept connection): a reset must meet every try.
READ_TRIES = 6


def calls_of(page):
    return CALLS.get(page.split("#")[0], 1)


def client_error(host):
    """The texts the backend client may fail with, for this backend."""
    return (f"failed making request to API at {host} error: ",
            f"failed processing response from API server at {host} error: ",
            f"failed processing json from response error: ")


class BackendFaults:
    def __init__(self, run):
        self.run = run
        self.cfg = run.settings
        self.host = f"127.0.0.1:{run.proxy.port}"
        self.limit = self.cfg["BackendTimeout"] + 2.0

    # -- the faults -------------------------------------------------------------------
    def faults(self):
        good = ("127.0.0.1", self.run.backend.port)
        script = self.run.control.script
        return [
            ("backend accepts, never answers (no TLS handshake)",
             lambda n: self.run.proxy.switch(BLACKHOLE)),
            ("backend reads the request, never answers",
             lambda n: script([{"hang": True}] * n)),
            ("backend answers byte by byte (1 byte / 50 ms)",
             lambda n: script([{"status": 200, "body": SLOW_BODY, "bytesPerChunk": 1,
                                "chunkDelayMs": 50}] * n)),
            ("backend resets the connection",
             lambda n: script([{"reset": True}] * (n * READ_TRIES))),
            ("backend certificate from an unknown CA",
             lambda n: self.run.proxy.switch(("127.0.0.1", self.run.unknown_ca.port))),
            ("backend certificate for another host",
             lambda n: self.run.proxy.switch(("127.0.0.1", self.run.wrong_host.port))),
            ("backend redirects in a loop",
             lambda n: script([{"redirect": "/north/vending2.php?mode=balance&return=json"}]
                              * (12 * n))),
            ("backend answers 4 GiB",
             lambda n: script([{"status": 200, "repeatBodyBytes": 4 << 30}] * n)),
        ], good

    def heal(self, good):
        self.run.proxy.switch(good)
        self.run.control.reset()

    # -- checks -----------------------------------------------------------------------
    def check_error_page(self, answer):
        body = answer.text()
        if answer.status != 500:
            return f"status {answer.status}"
        if not body.startswith(client_error(self.host)):
            return f"body {body[:80]!r}"
        if answer.elapsed > self.limit:
            return f"took {answer.elapsed:.1f} s"
        return None

    def check_redirect_message(self, answer, client, location, message):
        if answer.status != 303 or answer.header("Location") != location:
            return f"status {answer.status} to {answer.header('Location')!r}"
        if answer.elapsed > self.limit:
            return f"took {answer.elapsed:.1f} s"
        shown = client.request("GET", location)
        if message not in shown.text():
            return f"{location} does not show {message!r}"
        return None

    def visitor_login(self):
        c = Client(self.run.portal.port)
        a = c.request("POST", "/login", {"portal": "north", "account": "100101", "password": "sunflower"})
        return self.check_redirect_message(a, c, "/", AUTH_FAILED)

    def next_request_works(self, signed_in):
        a = signed_in.request("GET", "/overview")
        if a.status != 200 or "100101" not in a.text():
            return f"next /overview: status {a.status}"
        if a.elapsed > 2.0:
            return f"next /overview took {a.elapsed:.1f} s"
        return None

    # -- scenarios --------------------------------------------------------------------
    def run_all(self):
        rep = self.run.report
        signed_in = self.run.sign_in("north", "100101", "sunflower")
        if signed_in is None:
            rep.add("backend faults", "sign-in through the healthy backend", "sign-in failed", False)
            return
        faults, good = self.faults()
        for name, make in faults:
            problems = []
            try:
                make(calls_of("overview"))
                problems.append(("overview", self.check_error_page(signed_in.request("GET", "/overview"))))
                self.heal(good)
                make(1)
                problems.append(("login", self.visitor_login()))
            except Exception as e:  # a driver-side time-out is a failure of the portal too
                problems.append(("request", f"{type(e).__name__}: {e}"))
            self.heal(good)
            problems.append(("next", self.next_request_works(signed_in)))
            bad = [f"{page}: {p}" for page, p in problems if p]
            rep.add(name, f"/overview 500 with client error, /login 303 + message, <= {self.limit:.0f} s; "
                    "next request 200", "; ".join(bad) or "held", not bad)
        self.all_pages_with_busy_workers(signed_in, good)

    def all_pages_with_busy_workers(self, signed_in, good):
        """More hanging requests than workers, across every page that calls the backend:
        each gets its failure answer once a worker frees, and then the portal serves again."""
        workers = self.cfg["WorkerThreads"]
        port = self.run.portal.port
        jar = signed_in.jar

        def page(path, method="GET", form=None):
            def go():
                return self.check_error_page(Client(port, jar).request(method, path, form))
            return go

        def visitor(path, form, location, message):
            def go():
                c = Client(port)
                return self.check_redirect_message(c.request("POST", path, form), c, location, message)
            return go

        def purchase():
            # The message lands in this request's own cookie, so it gets its own jar copy.
            c = Client(port)
            c.jar.cookies = dict(jar.cookies)
            form = {"ccnum": "4000000000000002", "expmth": "12", "expyear": "2030", "cvv": "123",
                    "ccname": "Test", "email": "t@example.com", "phone": "5550101", "zip": "12345",
                    "amount": "10"}
            return self.check_redirect_message(c.request("POST", "/purchase", form), c, "/purchase",
                                               PURCHASE_UNCERTAIN)

        jobs = {
            "overview": page("/overview"),
            "history": page("/history"),
            "settings": page("/settings"),
            "reset": visitor_error(self, port, "/reset",
                                   {"portal": "north", "account": "100101", "phonenumber": "5550101"}),
            "plenxcard": visitor("/plenxcard", {"portal": "north", "AccountOrMeterNumber": "100101",
                                                "PlenxCard": "1111222233334444"}, "/", VOUCHER_FAILED),
            "login": visitor("/login", {"portal": "north", "account": "100101", "password": "sunflower"},
                             "/", AUTH_FAILED),
            "purchase": purchase,
        }
        extra = max(0, workers + 2 - len(jobs))
        for i in range(extra):
            jobs[f"overview#{i + 2}"] = page("/overview")
        self.limit = (len(jobs) + workers - 1) // workers * self.cfg["BackendTimeout"] + 3.0
        threads_before = self.run.portal.threads()
        self.run.control.script([{"hang": True}] * sum(calls_of(name) for name in jobs))
        problems = []
        with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
            futures = {name: pool.submit(job) for name, job in jobs.items()}
            for name, f in futures.items():
                try:
                    p = f.result()
                except Exception as e:
                    p = f"{type(e).__name__}: {e}"
                if p:
                    problems.append(f"{name}: {p}")
        self.heal(good)
        self.limit = self.cfg["BackendTimeout"] + 2.0
        nxt = self.next_request_works(signed_in)
        if nxt:
            problems.append(nxt)
        threads_after = self.run.portal.threads()
        if threads_after > threads_before:
            problems.append(f"threads {threads_before} -> {threads_after}")
        self.run.report.add(
            f"{len(jobs)} pages at once on a hung backend ({workers} workers)",
            "each page's failure answer once a worker frees; then 200; no thread growth",
            "; ".join(problems) or f"held (threads {threads_after})", not problems)


def visitor_error(faults, port, path, form):
    def go():
        return faults.check_error_page(Client(port).request("POST", path, form))
    return go
