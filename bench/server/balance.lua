-- Counts the answers of each worker (its x-worker header), over every wrk
-- thread; prints "worker count" lines when the run is done.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  seen = {}
end

function response(status, headers, body)
  local w = headers["x-worker"] or "none"
  seen[w] = (seen[w] or 0) + 1
end

function done(summary, latency, requests)
  local total = {}
  for _, t in ipairs(threads) do
    for w, n in pairs(t:get("seen")) do
      total[w] = (total[w] or 0) + n
    end
  end
  for w, n in pairs(total) do
    io.write(string.format("worker %s %d\n", w, n))
  end
end
