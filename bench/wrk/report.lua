-- Appended to every wrk script of bench/run.sh: one machine-readable line per run.
-- Latency figures are in microseconds; "errors" are socket errors and time-outs, "non2xx" the
-- replies with a status of 400 or more, as wrk counts them.
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d duration_us=%d p50_us=%d p99_us=%d errors=%d non2xx=%d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    e.connect + e.read + e.write + e.timeout, e.status))
end
