"""Writes bench/RESULTS.md from the files scripts/bench leaves in its work directory.

Usage: write_results.py WORKDIR RESULTS.md DURATION_SECONDS ROUNDS
"""

import datetime
import json
import os
import platform
import statistics
import sys

BENCHES = ["session_bench", "backend_bench", "tmpl_bench", "pages_bench", "store_bench"]

# Load targets in the order each round runs them: (key, what, server, short label).
TARGETS = [("landing", "`/` (landing page)", "portal", "portal `/`"),
           ("go_request", "`/` (landing page)", "Go peer, parse per request", "Go per request `/`"),
           ("go_once", "`/` (landing page)", "Go peer, parsed once", "Go parsed once `/`"),
           ("static", "`/static/css/portal.css`", "portal", "portal CSS"),
           ("nginx_static", "`/static/css/portal.css`", "nginx (1 worker)", "nginx CSS"),
           ("overview", "`/overview`, signed in", "portal + demo backend", "portal `/overview`"),
           ("go_overview", "`/overview`, signed in", "Go peer + demo backend", "Go `/overview`")]

# The portal's goals against its peers.
GOAL_LANDING_VS_GO_ONCE = 1.5   # portal req/s at least this times the Go peer's
GOAL_STATIC_RPS = 0.8           # portal req/s at least this times nginx's
GOAL_STATIC_P99 = 1.5           # portal p99 at most this times nginx's
GOAL_IDLE_KIB = 2.0             # KiB per idle keep-alive connection

# Behind the slow backend (figures per customers at once).
SLOW_CUSTOMERS = [32, 256, 2000]
GOAL_SLOW_256_P50_MS = 150
GOAL_SLOW_256_RPS = 1200
GOAL_SLOW_256_MB = 64
GOAL_SLOW_256_THREADS = 40
GOAL_SLOW_2000_VS_GO = 1.5
GOAL_SLOW_2000_MB = 200


def machine_line():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    mem_kb = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                mem_kb = int(line.split()[1])
                break
    return "{} cores ({}), {:.1f} GiB memory, Linux {}".format(
        os.cpu_count(), model, mem_kb / 1024 / 1024, platform.release())


def fmt_time(value, unit):
    ns = value * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]
    if ns < 1e3:
        return "{:.0f} ns".format(ns)
    if ns < 1e6:
        return "{:.2f} µs".format(ns / 1e3)
    return "{:.2f} ms".format(ns / 1e6)


def google_results(work):
    """{(binary, name): (median record, cv record or None)} in the binaries' order."""
    out = {}
    for bench in BENCHES:
        path = os.path.join(work, bench + ".json")
        if not os.path.exists(path):  # BENCH_MICRO=0
            continue
        with open(path) as f:
            data = json.load(f)
        medians, cvs = {}, {}
        for b in data["benchmarks"]:
            if b.get("aggregate_name") == "median":
                medians[b["run_name"]] = b
            elif b.get("aggregate_name") == "cv":
                cvs[b["run_name"]] = b
        for name, b in medians.items():
            out[(bench, name)] = (b, cvs.get(name))
    return out


def google_rows(results):
    rows = []
    for (bench, name), (b, cv) in results.items():
        extra = []
        for key in ("page_bytes", "json_bytes", "builds"):
            if key in b:
                extra.append("{} {:.0f}".format(key, b[key]))
        rows.append((bench, name, fmt_time(b["real_time"], b["time_unit"]),
                     fmt_time(b["cpu_time"], b["time_unit"]),
                     "{:.1f} %".format(cv["real_time"] * 100) if cv else "",
                     ", ".join(extra)))
    return rows


def parse_fields(parts):
    fields = {}
    for p in parts:
        k, v = p.split("=", 1)
        fields[k] = int(v) if v.lstrip("-").isdigit() else v
    return fields


def read_kv(path):
    """One record per first word; later lines with the same word add fields."""
    out = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts:
                out.setdefault(parts[0], {}).update(parse_fields(parts[1:]))
    return out


def read_rounds(path):
    """{target: [record per round, in round order]}."""
    out = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts:
                out.setdefault(parts[0], []).append(parse_fields(parts[1:]))
    for runs in out.values():
        runs.sort(key=lambda r: r["round"])
    return out


def rps(r):
    return r["requests"] / (r["duration_us"] / 1e6)


def errors(r):
    return sum(v for k, v in r.items() if k.startswith("err_"))


def ms(us):
    return "{:.2f}".format(us / 1000)


def ms_of(r, key):
    # A run that completed no request has no latency to show.
    return ms(r[key]) if r["requests"] else "–"


def median_of(runs, fn):
    return statistics.median(fn(r) for r in runs)


def p(key):
    return lambda r: r[key]


def met(ok):
    if ok is None:
        return "not measured"
    return "yes" if ok else "**no**"


def ratio(a, b):
    return "{:.2f}×".format(a / b) if b > 0 else "–"


def answered(r):
    """Answers with status 200 (wrk counts every answer as a request)."""
    return r.get("status_200", r["requests"] - r["err_status"])


def mb(kb):
    """Decimal megabytes, as the goals state memory."""
    return kb * 1024 / 1e6


def slow_section(w, slow, settings, duration):
    """The slow-backend runs, side by side per round; returns the goal rows."""
    w("## Slow backend: the signed-in overview behind a backend answering after {} ms".format(
        settings.get("delay_ms", "?")))
    w("")
    w("The demo backend with `--delay-ms {}` answers every call after that delay; wrk "
      "holds N customers at once on `/overview` with the signed-in cookie for {} s per run "
      "(wrk's time-out {} s, counted as an error). The portal runs with default settings "
      "at 32 and 256 customers and with `BackendMaxInFlight = 2000` and `MaxQueuedRequests = 2000` at 2,000; the Go peer "
      "(net/http server and client, the overview's two balance calls sent at once from two "
      "goroutines, templates parsed once, the cookie opened and sealed, a log line per "
      "request) runs as it is. Every run starts fresh processes; peak RSS is VmHWM at the "
      "end of the run, threads the highest Threads of /proc/PID/status sampled every "
      "0.2 s.".format(settings.get("delay_ms", "?"), duration, settings.get("wrk_timeout_s", "?")))
    w("")
    w("The stand-in backend (one I/O thread, TLS, the demo data) runs on CPUs {}, as the "
      "utility's service runs on a machine of its own; wrk, the portal and the Go peer share "
      "the benchmark's CPUs. It answers about 1,100 to 1,400 calls a second at most, so "
      "above a few hundred overviews a second it, not the server in front of it, sets the "
      "pace for both sides.".format(settings.get("backend_cpus", "?")))
    w("")
    w("| customers | round | portal req/s | p50 ms | p99 ms | errors (time-outs) "
      "| peak RSS | threads | Go req/s | p50 ms | p99 ms | errors (time-outs) | peak RSS "
      "| threads | portal / Go req/s |")
    w("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")

    def cells(r):
        return [("{:.0f}".format(rps(r))), ms_of(r, "p50_us"), ms_of(r, "p99_us"),
                "{} ({})".format(errors(r), r["err_timeout"]),
                "{:.1f} MiB".format(r["hwm_kb"] / 1024), str(r["threads_peak"])]

    figures = {}
    for c in SLOW_CUSTOMERS:
        portal, go = slow.get("portal_{}".format(c), []), slow.get("go_{}".format(c), [])
        if not portal or not go:
            continue
        for a, b in zip(portal, go):
            w("| {:,} | {} | {} | {} | {} |".format(
                c, a["round"], " | ".join(cells(a)), " | ".join(cells(b)),
                ratio(rps(a), rps(b))))

        def summary(runs):
            done = [r for r in runs if r["requests"]] or runs
            return {"rps": median_of(runs, rps), "p50": median_of(done, p("p50_us")),
                    "p99": median_of(done, p("p99_us")), "none": not any(answered(r) for r in runs),
                    "errors": sum(errors(r) for r in runs),
                    "timeouts": sum(r["err_timeout"] for r in runs),
                    "hwm_kb": max(r["hwm_kb"] for r in runs),
                    "threads": max(r["threads_peak"] for r in runs),
                    "fewest": min(answered(r) for r in runs)}
        sp, sg = summary(portal), summary(go)
        figures[c] = (sp, sg)
        def lat(sx, key):
            return "–" if sx["none"] else ms(sx[key])
        w("| {:,} | **median** | **{:.0f}** | **{}** | {} | {} ({}) | {:.1f} MiB | {} | **{:.0f}** "
          "| **{}** | {} | {} ({}) | {:.1f} MiB | {} | **{}** |".format(
              c, sp["rps"], lat(sp, "p50"), lat(sp, "p99"), sp["errors"], sp["timeouts"],
              sp["hwm_kb"] / 1024, sp["threads"], sg["rps"], lat(sg, "p50"), lat(sg, "p99"),
              sg["errors"], sg["timeouts"], sg["hwm_kb"] / 1024, sg["threads"],
              ratio(sp["rps"], sg["rps"])))
    w("")
    others = []
    for c in SLOW_CUSTOMERS:
        for side, label in (("portal", "portal"), ("go", "Go")):
            for r in slow.get("{}_{}".format(side, c), []):
                codes = sorted((int(k[7:]), v) for k, v in r.items()
                               if k.startswith("status_") and k != "status_200")
                if codes:
                    others.append("{} at {:,}, round {}: {}".format(
                        label, c, r["round"], ", ".join("{} × {:,}".format(code, n)
                                                       for code, n in codes)))
    if others:
        w("Answers other than 200 by status: " + "; ".join(others) + ".")
        w("")
    w("Medians of req/s and latencies over the rounds; errors and time-outs summed over "
      "the rounds; peak RSS and threads the highest of any round.")
    w("")
    goals = []
    if 256 in figures:
        sp, sg = figures[256]
        goals += [
            ("256 customers, slow backend: no time-outs", "{} time-outs, {} errors".format(
                sp["timeouts"], sp["errors"]), sp["timeouts"] == 0),
            ("256 customers: p50 ≤ {} ms".format(GOAL_SLOW_256_P50_MS),
             "{} ms".format(ms(sp["p50"])), sp["p50"] <= GOAL_SLOW_256_P50_MS * 1000),
            ("256 customers: ≥ {:,} req/s".format(GOAL_SLOW_256_RPS),
             "{:.0f} req/s".format(sp["rps"]), sp["rps"] >= GOAL_SLOW_256_RPS),
            ("256 customers: ≥ the Go peer's req/s",
             "{:.0f} against {:.0f} ({})".format(sp["rps"], sg["rps"], ratio(sp["rps"], sg["rps"])),
             None if sg["none"] else sp["rps"] >= sg["rps"]),
            ("256 customers: resident memory ≤ {} MB".format(GOAL_SLOW_256_MB),
             "{:.1f} MB (Go {:.1f} MB)".format(mb(sp["hwm_kb"]), mb(sg["hwm_kb"])),
             mb(sp["hwm_kb"]) <= GOAL_SLOW_256_MB),
            ("256 customers: threads ≤ {}".format(GOAL_SLOW_256_THREADS),
             "{} (Go {})".format(sp["threads"], sg["threads"]),
             sp["threads"] <= GOAL_SLOW_256_THREADS)]
    if 2000 in figures:
        sp, sg = figures[2000]
        goals += [
            ("2,000 customers, `BackendMaxInFlight = 2000`: every one answered",
             "{} errors ({} time-outs); fewest 200 answers in a run {:,}".format(
                 sp["errors"], sp["timeouts"], sp["fewest"]),
             sp["errors"] == 0 and sp["fewest"] >= 2000),
            ("2,000 customers: ≥ {}× the Go peer's req/s".format(GOAL_SLOW_2000_VS_GO),
             "{:.0f} against {:.0f} ({}){}".format(
                 sp["rps"], sg["rps"], ratio(sp["rps"], sg["rps"]),
                 "; the Go peer answered none within the run" if sg["none"] else ""),
             None if sg["none"] else sp["rps"] >= GOAL_SLOW_2000_VS_GO * sg["rps"]),
            ("2,000 customers: memory ≤ {} MB".format(GOAL_SLOW_2000_MB),
             "{:.1f} MB (Go {:.1f} MB)".format(mb(sp["hwm_kb"]), mb(sg["hwm_kb"])),
             mb(sp["hwm_kb"]) <= GOAL_SLOW_2000_MB)]
    return goals


def main():
    work, results, duration, nrounds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    rounds = read_rounds(os.path.join(work, "rounds.txt"))
    load = read_kv(os.path.join(work, "load.txt"))
    memory = read_kv(os.path.join(work, "memory.txt"))
    idle = read_kv(os.path.join(work, "idle.txt"))
    compare = read_kv(os.path.join(work, "compare.txt"))
    with open(os.path.join(work, "loadavg-before")) as f:
        load_before = " ".join(f.read().split()[:3])
    with open(os.path.join(work, "loadavg-after")) as f:
        load_after = " ".join(f.read().split()[:3])
    round_loads = {}
    with open(os.path.join(work, "rounds-loadavg.txt")) as f:
        for line in f:
            parts = line.split()
            if parts:
                round_loads[int(parts[0])] = " ".join(parts[1:4])
    google = google_results(work)

    med_rps = {k: median_of(rounds[k], rps) for k, *_ in TARGETS}
    med_p50 = {k: median_of(rounds[k], p("p50_us")) for k, *_ in TARGETS}
    med_p99 = {k: median_of(rounds[k], p("p99_us")) for k, *_ in TARGETS}

    def per_round_ratios(a, b, fn):
        return [fn(x) / max(fn(y), 1e-9) for x, y in zip(rounds[a], rounds[b])]

    def kib_per_conn(key):
        r = idle[key]
        return (r["after_kb"] - r["before_kb"]) / r["conns"]

    out = []
    w = out.append
    w("# Benchmark results")
    w("")
    w("Written by `scripts/bench`; run it again to replace this file.")
    w("")
    w("- Machine: " + machine_line())
    cpus_path = os.path.join(work, "cpus.txt")
    if os.path.exists(cpus_path):
        with open(cpus_path) as f:
            cpus = f.read().strip()
        w("- CPUs: " + ("not pinned (BENCH_CPUS=all)" if cpus == "all" else
                        "every benchmark process pinned to CPUs {} (BENCH_CPUS)".format(cpus)))
    w("- Date: " + datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"))
    w("- Load average (1, 5, 15 min) before the load rounds: {}; after the last load run: {}. "
      "The machine is shared: figures above 2 mean other work competed for the two cores, "
      "so compare the ratios (portal and peer measured in the same round) more than "
      "absolute figures.".format(load_before, load_after))
    w("")
    goals_at = len(out)

    # --- Load ---
    w("## Load: portal against its peers (wrk over loopback, {} rounds of {} s runs, "
      "{} connections, 2 threads)".format(nrounds, duration, rounds["landing"][0]["connections"]))
    w("")
    land, once, per_req = med_rps["landing"], med_rps["go_once"], med_rps["go_request"]
    st, ng = med_rps["static"], med_rps["nginx_static"]
    st99, ng99 = med_p99["static"], med_p99["nginx_static"]
    portal_idle = kib_per_conn("portal_static")
    portal_idle_landing = kib_per_conn("portal_landing")
    w("| measure | portal | peer | ratio | goal | met |")
    w("|---|---:|---:|---:|---:|---|")
    w("| landing page `/` req/s | {:.0f} | Go, parse per request: {:.0f} | {:.2f}× | — | |".format(
        land, per_req, land / per_req))
    w("| landing page `/` req/s | {:.0f} | Go, parsed once: {:.0f} | {:.2f}× | ≥ {}× | {} |".format(
        land, once, land / once, GOAL_LANDING_VS_GO_ONCE,
        met(land / once >= GOAL_LANDING_VS_GO_ONCE)))
    w("| static CSS req/s | {:.0f} | nginx {:.0f} | {:.2f}× | ≥ {}× | {} |".format(
        st, ng, st / ng, GOAL_STATIC_RPS, met(st / ng >= GOAL_STATIC_RPS)))
    w("| static CSS p99 | {} ms | nginx {} ms | {:.2f}× | ≤ {}× | {} |".format(
        ms(st99), ms(ng99), st99 / max(ng99, 1), GOAL_STATIC_P99,
        met(st99 / max(ng99, 1) <= GOAL_STATIC_P99)))
    w("| memory per idle keep-alive connection | {:.1f} KiB (after the CSS file), {:.1f} KiB "
      "(after `/`) | nginx {:.1f} KiB, Go {:.1f} KiB | | ≤ {:.0f} KiB | {} |".format(
          portal_idle, portal_idle_landing, kib_per_conn("nginx_static"),
          kib_per_conn("go_once"), GOAL_IDLE_KIB,
          met(max(portal_idle, portal_idle_landing) <= GOAL_IDLE_KIB)))
    w("")
    w("Figures are medians over the rounds; a ratio is portal / peer of those medians. "
      "Each round runs, one after another: the portal's landing page, the Go peer's "
      "(bench/go-peer: net/http and html/template with the same three template files, "
      "first parsing them on every request, then a second process that parsed them once), "
      "the CSS file from the portal and from nginx, and the signed-in overview from the "
      "portal and from the Go peer parsed once (both against the demo backend without "
      "delay).")
    w("")
    ident = []
    for mode, label in (("go_request", "parse per request"), ("go_once", "parsed once")):
        c = compare[mode]
        ident.append("{}: {}".format(label, "the same bytes ({:,})".format(c["bytes"])
                                     if c["identical"] else "**differs** ({:,} bytes against "
                                     "the portal's {:,})".format(c["bytes"],
                                                                 compare["portal"]["bytes"])))
    w("Landing page body of the Go peer against the portal's: {}. Both send the same "
      "security headers and seal a fresh session cookie on every answer (wrk sends none "
      "back, so each is a new session).".format("; ".join(ident)))
    w("")
    ov = compare.get("overview_go")
    if ov:
        w("Signed-in overview of the Go peer against the portal's (same cookie, same demo "
          "backend reply): {}.".format(
              "the same bytes ({:,})".format(ov["bytes"]) if ov["identical"] else
              "**differs** ({:,} bytes against the portal's {:,})".format(
                  ov["bytes"], compare["overview_portal"]["bytes"])))
        w("")
    ck = compare.get("cookie")
    if ck:
        w("Session cookie: the Go peer opened the portal's sign-in cookie (its overview was "
          "the signed-in page) and the portal opened the cookie the Go peer sealed (its "
          "overview answered 200 with the full page); attributes {}; landing-page tokens of "
          "{} and {} fields, {} and {} characters (portal, Go).".format(
              "the same" if ck["same_attributes"] else "**differ**", ck["portal_fields"],
              ck["go_fields"], ck["portal_token_chars"], ck["go_token_chars"]))
        w("")
    w("Spread: the ratio portal / peer within each round (the two runs seconds apart), "
      "round by round:")
    w("")
    for a, b, fn, label in (("landing", "go_once", rps, "landing req/s vs Go parsed once"),
                            ("landing", "go_request", rps, "landing req/s vs Go parse per request"),
                            ("static", "nginx_static", rps, "CSS req/s vs nginx"),
                            ("static", "nginx_static", p("p99_us"), "CSS p99 vs nginx")):
        rs = per_round_ratios(a, b, fn)
        w("- {}: {} (median {:.2f}, range {:.2f}–{:.2f})".format(
            label, ", ".join("{:.2f}".format(x) for x in rs), statistics.median(rs),
            min(rs), max(rs)))
    w("")
    w("| target | server | req/s (median) | req/s min–max | p50 ms | p90 ms | p99 ms "
      "| p99 ms min–max | max ms (worst) | bytes/response | errors |")
    w("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for key, label, server, _ in TARGETS:
        runs = rounds[key]
        done = [r for r in runs if r["requests"]]
        rr = [rps(r) for r in runs]
        p99s = [r["p99_us"] for r in done]
        w("| {} | {} | {:.0f} | {:.0f}–{:.0f} | {} | {} | {} | {} | {} | {:.0f} | {} |".format(
            label, server, med_rps[key], min(rr), max(rr),
            ms(med_p50[key]), ms(median_of(runs, p("p90_us"))), ms(med_p99[key]),
            "{}–{}".format(ms(min(p99s)), ms(max(p99s))) if p99s else "–",
            ms(max(r["max_us"] for r in runs)),
            sum(r["bytes"] for r in runs) / max(sum(r["requests"] for r in runs), 1),
            sum(errors(r) for r in runs)))
    w("")
    w("bytes/response counts headers and body; errors are wrk's connect, read, write, "
      "time-out (10 s) and non-2xx/3xx counts over all rounds. The overview's cookie is "
      "checked after every round to answer 200 with the full page. wrk, the portal, the "
      "demo backend, nginx and the Go peer share the same CPUs (see above).")
    w("")
    w("Requests per second in each round, with the load average after the round:")
    w("")
    w("| round | " + " | ".join(short for *_, short in TARGETS) + " | load average |")
    w("|---:|" + "---:|" * len(TARGETS) + "---|")
    for i in range(len(rounds["landing"])):
        n = rounds["landing"][i]["round"]
        w("| {} | {} | {} |".format(n, " | ".join("{:.0f}".format(rps(rounds[k][i]))
                                                 for k, *_ in TARGETS),
                                    round_loads.get(n, "")))
    w("")

    # --- Idle connections ---
    w("## Memory per idle keep-alive connection")
    w("")
    w("Each server fresh (only 20 warm-up requests before), then `bench/load/idle_conns.py` "
      "opens the connections one by one, sends one GET on each, reads the whole answer and "
      "leaves the connection open and idle; VmRSS of the process that holds the connections "
      "(nginx: its worker) is read before and a second after the last one opened. "
      "\"seen\" is the count of established connections to the server's port at that moment, "
      "\"still open\" how many the server had not closed when the script ended.")
    w("")
    w("| server | request | connections | RSS before | RSS with them | per connection | seen "
      "| still open |")
    w("|---|---|---:|---:|---:|---:|---:|---:|")
    for key, server, what in (("portal_static", "portal", "CSS file"),
                              ("portal_landing", "portal", "`/`"),
                              ("nginx_static", "nginx", "CSS file"),
                              ("go_once", "Go peer, parsed once", "`/`"),
                              ("go_request", "Go peer, parse per request", "`/`")):
        r = idle[key]
        w("| {} | {} | {:,} | {:,} KiB | {:,} KiB | {:.1f} KiB | {:,} | {:,} |".format(
            server, what, r["conns"], r["before_kb"], r["after_kb"], kib_per_conn(key),
            r["seen"], r["still_open"]))
    w("")
    w("For the Go peer the figure includes garbage its collector had not yet reclaimed.")
    w("")

    # --- Memory under load ---
    w("## Memory under {:,} concurrent keep-alive connections".format(
        load["portal_many_static"]["connections"]))
    w("")
    w("A fresh portal process, then wrk with that many connections for {} s, first on the "
      "CSS file, then on the signed-in overview; nginx (master + one worker) under the "
      "same load on the CSS file. Peak memory is VmHWM from /proc/PID/status (for nginx the "
      "sum of master and worker, which share library pages, so it is an upper bound); "
      "\"connections seen\" is the count of established connections to the server's port "
      "in the middle of the run.".format(duration))
    w("")
    w("| server | load | idle RSS | peak RSS (VmHWM) | connections seen | req/s | p99 ms "
      "| errors |")
    w("|---|---|---:|---:|---:|---:|---:|---:|")

    def mib(kb):
        return "{:.1f} MiB".format(kb / 1024)

    rows = [("portal", "CSS file", "portal_many_static", memory["portal_idle"]["rss_kb"],
             memory["portal_after_static"]["hwm_kb"]),
            ("portal", "signed-in overview", "portal_many_overview", None,
             memory["portal_after_overview"]["hwm_kb"]),
            ("nginx", "CSS file", "nginx_many_static", memory["nginx_idle"]["rss_kb"],
             memory["nginx_after_static"]["hwm_kb"])]
    for server, what, key, idle_kb, hwm in rows:
        r = load[key]
        w("| {} | {} | {} | {} | {} | {:.0f} | {} | {} |".format(
            server, what, mib(idle_kb) if idle_kb is not None else "(same process)", mib(hwm),
            memory[key]["observed"], rps(r), ms_of(r, "p99_us"), errors(r)))
    w("")
    portal_peak = memory["portal_after_overview"]["hwm_kb"]
    nginx_peak = memory["nginx_after_static"]["hwm_kb"]
    w("Peak memory of the portal: {}; portal / nginx on the CSS file: {:.1f}; "
      "portal through both runs / nginx: {:.1f}.".format(
          mib(portal_peak), memory["portal_after_static"]["hwm_kb"] / nginx_peak,
          portal_peak / nginx_peak))
    w("")

    # --- Microbenchmarks ---
    w("## Microbenchmarks (Google Benchmark, Release, median of 5 repetitions)")
    w("")
    landing = [(label, google.get(("pages_bench", name)))
               for label, name in (("cache miss (read, parse, escape, execute)",
                                    "BM_PageRequest/landing"),
                                   ("cache hit (stat the three files, execute)",
                                    "BM_PageCacheHit/landing"),
                                   ("execute alone", "BM_PageExecute/landing"))]
    if all(b for _, b in landing):
        w("The landing page's template work per request: " + "; ".join(
            "{} {}".format(label, fmt_time(b[0]["real_time"], b[0]["time_unit"]))
            for label, b in landing) + ".")
        w("")
    if not google:
        w("Not run this time (BENCH_MICRO=0).")
        w("")
    else:
        w("| binary | benchmark | time | CPU | spread (CV) | size |")
        w("|---|---|---:|---:|---:|---|")
        for row in google_rows(google):
            w("| {} | `{}` | {} | {} | {} | {} |".format(*row))
        w("")
    w("`BM_PageRequest/*` is one page request's template work when its set is not kept "
      "(a cache miss): read and parse the page set from site/static, escape it, execute it "
      "with examples/pages data. `BM_PageCacheHit/*` is a request as the renderer makes it "
      "with the set kept: each file checked with stat, then executed. `BM_PageExecute/*` "
      "executes an already escaped set. Reply decoding and cookie figures come from "
      "`backend_bench` and `session_bench`.")
    w("")
    slow = (read_rounds(os.path.join(work, "slow.txt"))
            if os.path.exists(os.path.join(work, "slow.txt")) else {})
    slow_goals = []
    if slow:
        slow_out = []
        slow_goals = slow_section(slow_out.append, slow, slow_settings(work), duration)
        out[goals_at:goals_at] = slow_out

    goals = list(slow_goals)
    goals += [
        ("landing page ≥ {}× the Go peer's req/s (both seal the cookie, templates parsed "
         "once)".format(GOAL_LANDING_VS_GO_ONCE),
         "{:.0f} against {:.0f} ({:.2f}×)".format(land, once, land / once),
         land / once >= GOAL_LANDING_VS_GO_ONCE),
        ("static file ≥ {}× nginx's req/s".format(GOAL_STATIC_RPS),
         "{:.0f} against {:.0f} ({:.2f}×)".format(st, ng, st / ng), st / ng >= GOAL_STATIC_RPS),
        ("idle keep-alive connection ≤ {:.0f} KiB".format(GOAL_IDLE_KIB),
         "{:.1f} KiB".format(max(portal_idle, portal_idle_landing)),
         max(portal_idle, portal_idle_landing) <= GOAL_IDLE_KIB)]
    head = ["## Goals", "",
            "Each measured in this run, side by side with its peer; the sections below give "
            "the figures round by round.", "", "| goal | figure | met |", "|---|---|---|"]
    head += ["| {} | {} | {} |".format(g, f, met(ok)) for g, f, ok in goals]
    if not slow:
        head += ["", "The slow-backend runs were skipped (BENCH_SLOW=0)."]
    head.append("")
    out[goals_at:goals_at] = head
    # Where the time goes for the goals not met: kept by hand beside this script, from
    # the profiles taken, and copied in whole.
    profile = os.path.join(os.path.dirname(os.path.abspath(__file__)), "PROFILE.md")
    if os.path.exists(profile):
        with open(profile) as f:
            out += ["", f.read().rstrip("\n"), ""]
    with open(results, "w") as f:
        f.write("\n".join(out))


def slow_settings(work):
    path = os.path.join(work, "slow-settings.txt")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return parse_fields(f.read().split())


if __name__ == "__main__":
    main()
