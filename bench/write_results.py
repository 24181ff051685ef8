"""Writes bench/RESULTS.md from the files scripts/bench leaves in its work directory.

Usage: write_results.py WORKDIR RESULTS.md DURATION_SECONDS
"""

import datetime
import json
import os
import platform
import sys

BENCHES = ["session_bench", "backend_bench", "tmpl_bench", "pages_bench", "store_bench"]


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


def google_rows(work):
    rows = []
    for bench in BENCHES:
        with open(os.path.join(work, bench + ".json")) as f:
            data = json.load(f)
        medians, cvs = {}, {}
        for b in data["benchmarks"]:
            if b.get("aggregate_name") == "median":
                medians[b["run_name"]] = b
            elif b.get("aggregate_name") == "cv":
                cvs[b["run_name"]] = b
        for name, b in medians.items():
            extra = []
            for key in ("page_bytes", "json_bytes"):
                if key in b:
                    extra.append("{} {:.0f}".format(key, b[key]))
            cv = cvs.get(name)
            rows.append((bench, name, fmt_time(b["real_time"], b["time_unit"]),
                         fmt_time(b["cpu_time"], b["time_unit"]),
                         "{:.1f} %".format(cv["real_time"] * 100) if cv else "",
                         ", ".join(extra)))
    return rows


def read_kv(path):
    out = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            fields = out.setdefault(parts[0], {})
            for p in parts[1:]:
                k, v = p.split("=", 1)
                fields[k] = int(v)
    return out


def ms(us):
    return "{:.2f}".format(us / 1000)


def ms_of(r, key):
    # A run that completed no request has no latency to show.
    return ms(r[key]) if r["requests"] else "–"


def main():
    work, results, duration = sys.argv[1], sys.argv[2], sys.argv[3]
    load = read_kv(os.path.join(work, "load.txt"))
    memory = read_kv(os.path.join(work, "memory.txt"))
    with open(os.path.join(work, "loadavg-before")) as f:
        load_before = " ".join(f.read().split()[:3])
    with open(os.path.join(work, "loadavg-after")) as f:
        load_after = " ".join(f.read().split()[:3])

    def rps(r):
        return r["requests"] / (r["duration_us"] / 1e6)

    def errors(r):
        return sum(v for k, v in r.items() if k.startswith("err_"))

    peer = load["nginx_static"]
    out = []
    w = out.append
    w("# Benchmark results")
    w("")
    w("Written by `scripts/bench`; run it again to replace this file.")
    w("")
    w("- Machine: " + machine_line())
    w("- Date: " + datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"))
    w("- Load average (1, 5, 15 min) before the load runs: {}; after: {}. The machine is "
      "shared: figures above 2 mean other work competed for the two cores, so compare "
      "the ratios (portal and peer measured in the same run) more than absolute "
      "figures.".format(load_before, load_after))
    w("")
    w("## Microbenchmarks (Google Benchmark, Release, median of 5 repetitions)")
    w("")
    w("| binary | benchmark | time | CPU | spread (CV) | size |")
    w("|---|---|---:|---:|---:|---|")
    for row in google_rows(work):
        w("| {} | `{}` | {} | {} | {} | {} |".format(*row))
    w("")
    w("`BM_PageRequest/*` is one page request's template work: read and parse the page "
      "set from site/static, escape it, execute it with examples/pages data. "
      "`BM_PageExecute/*` executes an already escaped set. Reply decoding and cookie "
      "figures come from `backend_bench` and `session_bench`.")
    w("")
    w("## Load (wrk over loopback, 2 threads, {} s per run)".format(duration))
    w("")
    w("wrk, the portal, the demo backend and nginx share the same two cores. "
      "bytes/response counts headers and body; errors are wrk's connect, read, write, "
      "time-out (10 s) and non-2xx/3xx counts. The overview's cookie is checked before "
      "and after its run to answer 200 with the full page.")
    w("")
    w("| target | server | connections | req/s | p50 ms | p90 ms | p99 ms | max ms "
      "| bytes/response | errors | req/s vs nginx static |")
    w("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    names = [("landing", "`/` (landing page)", "portal"),
             ("static", "`/static/css/portal.css`", "portal"),
             ("overview", "`/overview`, signed in", "portal + demo backend"),
             ("nginx_static", "`/static/css/portal.css`", "nginx (1 worker)")]
    for key, label, server in names:
        r = load[key]
        w("| {} | {} | {} | {:.0f} | {} | {} | {} | {} | {:.0f} | {} | {:.2f} |".format(
            label, server, r["connections"], rps(r), ms_of(r, "p50_us"), ms_of(r, "p90_us"),
            ms_of(r, "p99_us"), ms_of(r, "max_us"), r["bytes"] / max(r["requests"], 1), errors(r),
            rps(r) / rps(peer)))
    w("")
    s = load["static"]
    w("Static file, portal / nginx: req/s {:.2f}, p50 latency {:.2f}, p99 latency "
      "{:.2f}.".format(rps(s) / rps(peer), s["p50_us"] / max(peer["p50_us"], 1),
                       s["p99_us"] / max(peer["p99_us"], 1)))
    w("")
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
    for server, what, key, idle, hwm in rows:
        r = load[key]
        w("| {} | {} | {} | {} | {} | {:.0f} | {} | {} |".format(
            server, what, mib(idle) if idle is not None else "(same process)", mib(hwm),
            memory[key]["observed"], rps(r), ms_of(r, "p99_us"), errors(r)))
    w("")
    portal_peak = memory["portal_after_overview"]["hwm_kb"]
    nginx_peak = memory["nginx_after_static"]["hwm_kb"]
    w("Peak memory of the portal: {}; portal / nginx on the CSS file: {:.1f}; "
      "portal through both runs / nginx: {:.1f}.".format(
          mib(portal_peak), memory["portal_after_static"]["hwm_kb"] / nginx_peak,
          portal_peak / nginx_peak))
    w("")
    with open(results, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
