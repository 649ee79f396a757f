-- wrk script: every request asks for a path of its own ("/load/<thread>/<n>"); every answer
-- must come from the echo service with the credentials the proxy adds and name a path this
-- thread asked for and had not been answered yet. Prints one summary line at the end:
--   checked <answers> unexpected <n> duplicate <n> errors <connect> <read> <write> <status> <timeout>
local threads = {}

function setup(thread)
  thread:set("id", #threads + 1)
  table.insert(threads, thread)
end

function init(args)
  asked, seen = 0, {}
  checked, unexpected, duplicate, first = 0, 0, 0, ""
end

function request()
  asked = asked + 1
  return wrk.format("GET", "/load/" .. id .. "/" .. asked)
end

function response(status, headers, body)
  checked = checked + 1
  local t, n = body:match("^path=/load/(%d+)/(%d+) user=ann password_ok=yes host=[^ ]+\n$")
  if status ~= 200 or t ~= tostring(id) or tonumber(n) > asked then
    unexpected = unexpected + 1
    if first == "" then first = status .. " " .. body end
  elseif seen[n] then
    duplicate = duplicate + 1
  else
    seen[n] = true
  end
end

function done(summary, latency, requests)
  local c, u, d, f = 0, 0, 0, ""
  for _, t in ipairs(threads) do
    c = c + t:get("checked")
    u = u + t:get("unexpected")
    d = d + t:get("duplicate")
    if f == "" then f = t:get("first") end
  end
  local e = summary.errors
  io.write(string.format("checked %d unexpected %d duplicate %d errors %d %d %d %d %d\n", c, u, d,
    e.connect, e.read, e.write, e.status, e.timeout))
  if f ~= "" then io.write("first unexpected answer: " .. f .. "\n") end
end
