-- bench/debian workload for lua5.4: tables, strings, closures and integer
-- arithmetic; prints one checksum line per part so that a wrong result
-- shows which part went wrong.
local N = tonumber(arg and arg[1]) or 300000

-- A linear congruential generator kept in 32 bits, the same on every build.
local seed = 12345
local function rand(n)
  seed = (seed * 1103515245 + 12345) & 0x7fffffff
  return seed % n
end

-- Tables: a hash map of counters, then a sort of its keys.
local counts = {}
for i = 1, N do
  local k = "k" .. rand(5000)
  counts[k] = (counts[k] or 0) + 1
end
local keys = {}
for k in pairs(counts) do keys[#keys + 1] = k end
table.sort(keys, function(a, b)
  if counts[a] ~= counts[b] then return counts[a] > counts[b] end
  return a < b
end)
local h = 0
for i, k in ipairs(keys) do h = (h * 31 + counts[k] * i + #k) & 0xffffffff end
print("tables", #keys, keys[1], counts[keys[1]], h)

-- Strings: formatting, gsub with a function, find and concatenation.
local parts = {}
for i = 1, N // 4 do
  parts[#parts + 1] = string.format("%05d:%x;", rand(100000), i)
end
local s = table.concat(parts)
local digits = 0
s = s:gsub("%d+", function(d) digits = digits + #d; return #d % 2 == 0 and "E" or d end)
local colons, pos = 0, 1
while true do
  local a = s:find(":", pos, true)
  if not a then break end
  colons, pos = colons + 1, a + 1
end
local sh = 0
for i = 1, #s, 7 do sh = (sh * 33 + s:byte(i)) & 0xffffffff end
print("strings", #s, digits, colons, sh)

-- Closures: counters made by a factory, called through a table of them.
local function counter(step)
  local c = 0
  return function(x) c = c + step * x; return c end
end
local fs = {}
for i = 1, 64 do fs[i] = counter(i) end
local acc = 0
for i = 1, N * 5 do acc = (acc + fs[i % 64 + 1](i & 15)) & 0xffffffff end
print("closures", acc)

-- Floating point: a small n-body style update loop.
local px, py, vx, vy = {}, {}, {}, {}
for i = 1, 32 do px[i], py[i], vx[i], vy[i] = rand(1000) / 10, rand(1000) / 10, 0.0, 0.0 end
for _ = 1, N // 2000 do
  for i = 1, 32 do
    local ax, ay = 0.0, 0.0
    for j = 1, 32 do
      if i ~= j then
        local dx, dy = px[j] - px[i], py[j] - py[i]
        local d2 = dx * dx + dy * dy + 0.01
        local inv = 1.0 / (d2 * math.sqrt(d2))
        ax, ay = ax + dx * inv, ay + dy * inv
      end
    end
    vx[i], vy[i] = vx[i] + ax * 0.01, vy[i] + ay * 0.01
  end
  for i = 1, 32 do px[i], py[i] = px[i] + vx[i] * 0.01, py[i] + vy[i] * 0.01 end
end
local e = 0.0
for i = 1, 32 do e = e + vx[i] * vx[i] + vy[i] * vy[i] end
print("floats", string.format("%.6e", e))
