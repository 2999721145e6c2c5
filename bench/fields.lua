-- Reads a text file line by line and cuts each line into fields and words: lines, words and
-- letters counted, quantities and prices summed per city.
local path = arg[1]
if not path then
  io.stderr:write("usage: fields FILE\n")
  os.exit(1)
end
local f = assert(io.open(path, "r"))
local totals, order = {}, {}
local lines, words, letters, longest, idSum = 0, 0, 0, 0, 0
for line in f:lines() do
  lines = lines + 1
  local ident, name, city, quantity, whole, fraction, text =
    line:match("^(%d+);([^;]*);([^;]*);(%d+);(%d+)%.(%d+);(.*)$")
  idSum = (idSum + tonumber(ident)) % 1000003
  local cents = tonumber(whole) * 100 + tonumber(fraction)
  local entry = totals[city]
  if not entry then
    entry = { lines = 0, quantity = 0, cents = 0 }
    totals[city] = entry
    order[#order + 1] = city
  end
  entry.lines = entry.lines + 1
  entry.quantity = entry.quantity + tonumber(quantity)
  entry.cents = (entry.cents + cents) % 1000000007
  if name:sub(1, 1) == "J" then
    entry.quantity = entry.quantity + 1
  end
  for w in text:gmatch("%S+") do
    words = words + 1
    local n = #w
    letters = letters + n
    if n > longest then
      longest = n
    end
  end
end
f:close()
print(string.format("%d lines, %d words, %d letters, longest word %d, ids %d",
  lines, words, letters, longest, idSum))
for _, city in ipairs(order) do
  local e = totals[city]
  print(string.format("%-8s %6d %9d %10d", city, e.lines, e.quantity, e.cents))
end
