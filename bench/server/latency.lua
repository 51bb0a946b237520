-- Prints the run's latency histogram ("lat <us> <count>" lines) when it is
-- done, so the runs of several wrk processes can be merged into one
-- distribution. No request or response hook: wrk's fast path is kept.
function done(summary, latency, requests)
  for i = 1, #latency do
    local v, n = latency(i)
    io.write(string.format("lat %d %d\n", v, n))
  end
end
