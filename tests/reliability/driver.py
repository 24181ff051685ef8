#!/usr/bin/env python3
"""Runs the portal against backend faults, abusive clients and a soak, on loopback only,
and prints what was tried and what held. Exit status 1 when anything did not hold.

Usage: driver.py --build DIR --certs DIR --work DIR [--long]
scripts/reliability builds the binaries and the certificates, then calls this."""

import argparse
import os
import resource
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from backend_faults import BackendFaults  # noqa: E402
from client_faults import ClientFaults  # noqa: E402
from procs import Backend, Portal, free_port, make_wrong_host_cert, write_config  # noqa: E402
from proxy import Proxy  # noqa: E402
from soak import Soak  # noqa: E402
from store_flood import StoreFlood  # noqa: E402
from stop import slow_senders_at_stop  # noqa: E402
from web import BackendControl, Client  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

SETTINGS = {
    "WorkerThreads": 4,
    "HeaderTimeout": 3,
    "BodyTimeout": 3,
    "WriteTimeout": 4,
    "IdleTimeout": 4,
    "BackendConnectTimeout": 2,
    "BackendTimeout": 3,
    "BackendMaxReplyBytes": 1048576,
    "MaxBufferedBodyBytes": 32 << 20,
    # Above the idle-connection run's count, so that its probes are still accepted.
    "MaxConnections": 16384,
    # The faults below fail one account's sign-in over and over on purpose: throttling
    # would answer for the backend. It has its own tests.
    "LoginAttempts": 0,
}

# Values that must never reach the portal's log.
SECRETS = ["sunflower", "lindenbaum", "kastanie", "demo-system-pass", "4000000000000002",
           "1111222233334444"]


class Report:
    def __init__(self):
        self.rows = []

    def add(self, scenario, expectation, result, ok):
        self.rows.append((scenario, expectation, result, ok))
        print(f"  [{'ok' if ok else 'FAIL'}] {scenario}: {result}", flush=True)

    def table(self):
        head = ("scenario", "expectation", "result")
        w0 = max(len(head[0]), *(len(r[0]) for r in self.rows))
        w1 = max(len(head[1]), *(len(r[1]) for r in self.rows))
        lines = [f"{head[0]:<{w0}} | {head[1]:<{w1}} | {head[2]}", f"{'-' * w0}-|-{'-' * w1}-|-{'-' * 6}"]
        for scenario, expectation, result, ok in self.rows:
            lines.append(f"{scenario:<{w0}} | {expectation:<{w1}} | {'' if ok else 'FAIL: '}{result}")
        return "\n".join(lines)

    def failed(self):
        return [r for r in self.rows if not r[3]]


class Run:
    def __init__(self, args):
        self.args = args
        self.settings = dict(SETTINGS)
        self.report = Report()
        self.notes = []
        self.procs = []
        self.proxy = None

    def start(self):
        a = self.args
        os.makedirs(a.work, exist_ok=True)
        backend_bin = a.demo_backend or os.path.join(a.build, "demo-backend")
        log = os.path.join(a.work, "backends.log")
        data = os.path.join(REPO, "examples", "demo-accounts.json")
        self.backend = self._keep(Backend(backend_bin, a.certs, log, scripted=True, data=data))
        # Both would answer well; the portal must refuse them at the handshake.
        self.unknown_ca = self._keep(Backend(backend_bin, a.other_certs, log, data=data))
        wrong_host = make_wrong_host_cert(a.certs, os.path.join(a.work, "wrong-host"))
        self.wrong_host = self._keep(Backend(backend_bin, wrong_host, log, data=data))
        self.control = BackendControl(self.backend.port, os.path.join(a.certs, "ca.pem"))
        self.proxy = Proxy()
        self.proxy.switch(("127.0.0.1", self.backend.port))

        port = free_port()
        config = os.path.join(a.work, "portal.toml")
        self.portal_base_dir = os.path.join(REPO, "site") + "/"
        write_config(config, port, self.portal_base_dir,
                     {"north": f"127.0.0.1:{self.proxy.port}", "south": self.backend.host}, self.settings)
        env = dict(os.environ, SSL_CERT_FILE=os.path.join(a.certs, "ca.pem"))
        for k in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(k, None)
        self.portal_env = env
        self.portal_log = os.path.join(a.work, "portal.log")
        if os.path.exists(self.portal_log):
            os.remove(self.portal_log)
        self.portal = self._keep(Portal(os.path.join(a.build, "prepaid-portal"), config, env, self.portal_log, port))

    def _keep(self, proc):
        self.procs.append(proc)
        return proc

    def stop(self):
        if self.proxy:
            self.proxy.stop()
        for p in reversed(self.procs):
            p.stop()

    def sign_in(self, portal, account, password):
        c = Client(self.portal.port)
        a = c.request("POST", "/login", {"portal": portal, "account": account, "password": password})
        if a.status != 303 or a.header("Location") != "/overview":
            return None
        return c

    def finish_checks(self):
        alive = self.portal.alive()
        self.report.add("portal process", "still running after everything", "held" if alive else
                        f"exited with {self.portal.proc.returncode}", alive)
        with open(self.portal_log, "rb") as f:
            log = f.read().decode("utf-8", errors="replace")
        found = [s for s in SECRETS if s in log]
        self.report.add("portal log", "no password, card or voucher number in the clear",
                        "held" if not found else f"found {len(found)} secret value(s)", not found)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build", required=True, help="tree with prepaid-portal and demo-backend")
    p.add_argument("--demo-backend", help="demo-backend program to use instead of the one in --build")
    p.add_argument("--certs", required=True, help="CA and server certificate the portal trusts")
    p.add_argument("--other-certs", required=True, help="a second CA the portal does not trust")
    p.add_argument("--work", required=True, help="scratch directory for config and logs")
    p.add_argument("--long", action="store_true", help="10,000 idle connections, 3 minutes of soak")
    args = p.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    idle = 10000 if args.long else 2000
    if hard < idle + 1000:
        idle = max(100, hard - 1000)
    soak_seconds = 180 if args.long else 30

    run = Run(args)
    started = time.monotonic()
    try:
        run.start()
        print("backend faults", flush=True)
        BackendFaults(run).run_all()
        print("client faults", flush=True)
        ClientFaults(run, idle_count=idle, slow_count=200 if args.long else 50,
                     stalled_count=100 if args.long else 20,
                     flood_count=min(2000 if args.long else 400, hard - 100)).run_all()
        print("store flood", flush=True)
        StoreFlood(run, seconds=30 if args.long else 8).run_it()
        print("soak", flush=True)
        Soak(run, seconds=soak_seconds, clients=4).run_it()
        run.finish_checks()
        print("stop", flush=True)
        slow_senders_at_stop(run)  # ends the portal
    except Exception as e:
        run.report.add("driver", "runs to the end", f"{type(e).__name__}: {e}", False)
    finally:
        run.stop()

    print()
    print(run.report.table())
    for note in run.notes:
        print("note:", note)
    failed = run.report.failed()
    print(f"\n{len(run.report.rows) - len(failed)} held, {len(failed)} failed "
          f"in {time.monotonic() - started:.0f} s; logs in {args.work}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
