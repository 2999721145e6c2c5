-- Sorting with comparison functions over a global array: 80000 numbers from a generator
-- that masks where the other spelling takes remainders, sorted ascending, then by their low
-- ten bits descending with the value as the tie-break; the checksum walks neighbouring pairs.
n = 80000
a = {}

function ascending(x, y)
  return x < y
end

function byLowBits(x, y)
  local d = (y & 1023) - (x & 1023)
  if d ~= 0 then
    return d < 0
  end
  return x < y
end

function checksum()
  local sum = 0
  local i = 1
  while i < n do
    sum = (sum * 31 + ((a[i + 1] - a[i]) ~ (i - 1))) & 1048575
    i = i + 1
  end
  return sum
end

local seed = 1
for i = 1, n do
  seed = (seed * 1103515245 + 12345) & 2147483647
  a[i] = seed >> 8
end
table.sort(a, ascending)
print(string.format("%d %d %d %d", a[1], a[(n >> 1) + 1], a[n], checksum()))
table.sort(a, byLowBits)
print(string.format("%d %d %d %d", a[1], a[(n >> 1) + 1], a[n], checksum()))
