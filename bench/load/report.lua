-- wrk script for scripts/bench: sends the session cookie when BENCH_COOKIE is set and
-- prints the run's figures as one machine-readable line (times in microseconds). With
-- BENCH_STATUSES set it also counts the answers by status ("status_503=N"), which costs
-- a Lua call per answer: only for the slower runs.
local cookie = os.getenv("BENCH_COOKIE")
if cookie and cookie ~= "" then
  wrk.headers["Cookie"] = cookie
end

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

if os.getenv("BENCH_STATUSES") then
  function init()
    statuses = {}
  end

  function response(status)
    statuses[status] = (statuses[status] or 0) + 1
  end
end

function done(summary, latency, requests)
  local e = summary.errors
  local counted = {}
  for _, t in ipairs(threads) do
    local s = t:get("statuses")
    if s then
      for status, n in pairs(s) do
        counted[status] = (counted[status] or 0) + n
      end
    end
  end
  local extra = ""
  for status, n in pairs(counted) do
    extra = extra .. string.format(" status_%d=%d", status, n)
  end
  io.write(string.format(
    "RESULT requests=%d bytes=%d duration_us=%d p50_us=%d p90_us=%d p99_us=%d max_us=%d " ..
    "err_connect=%d err_read=%d err_write=%d err_status=%d err_timeout=%d%s\n",
    summary.requests, summary.bytes, summary.duration,
    latency:percentile(50), latency:percentile(90), latency:percentile(99), latency.max,
    e.connect, e.read, e.write, e.status, e.timeout, extra))
end
