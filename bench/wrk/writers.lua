-- The writers run of bench/run.sh: every connection posts one completion after another, as many
-- writers at once as wrk has connections. Counts the replies answered 304 (a write that did not
-- happen) and any other status that is not 200, and prints one machine-readable line; latency
-- figures are in microseconds.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"uid": 3, "tid": 7, "time": "2026-12-21 09:00", "pointsGained": 10}'

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  not_modified = 0
  other = 0
end

function response(status, headers, body)
  if status == 304 then
    not_modified = not_modified + 1
  elseif status ~= 200 then
    other = other + 1
  end
end

function done(summary, latency, requests)
  local n304, nother = 0, 0
  for _, t in ipairs(threads) do
    n304 = n304 + t:get("not_modified")
    nother = nother + t:get("other")
  end
  local e = summary.errors
  io.write(string.format(
    "WRITERS requests=%d duration_us=%d p50_us=%d p99_us=%d max_us=%d errors=%d s304=%d other=%d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    latency.max, e.connect + e.read + e.write + e.timeout, n304, nother))
end
