-- Tables and their fields over a global array: 1024 particles with a position, a nested
-- velocity table and a hit counter move in a 1024 x 1024 box for 1200 steps, bouncing off
-- the walls (found with a mask), and count the steps they share a column with their successor.
n = 1024
p = {}
meets = 0
for i = 0, n - 1 do
  p[i] = {
    x = i * 7 & 1023,
    y = i * 13 & 1023,
    v = { x = (i & 31) - 16, y = (i >> 5 & 15) - 8 },
    hits = 0,
  }
end
local step = 0
while step < 1200 do
  local i = 0
  while i < n do
    local q = p[i]
    q.x = q.x + q.v.x
    if q.x & ~1023 ~= 0 then
      q.v.x = -q.v.x
      q.x = q.x + 2 * q.v.x
      q.hits = q.hits + 1
    end
    q.y = q.y + q.v.y
    if q.y & ~1023 ~= 0 then
      q.v.y = -q.v.y
      q.y = q.y + 2 * q.v.y
      q.hits = q.hits + 1
    end
    if i ~= 0 and p[i - 1].x == q.x then
      meets = meets + 1
    end
    i = i + 1
  end
  step = step + 1
end
local sum, hits = 0, 0
for i = 0, n - 1 do
  sum = sum + p[i].x + 3 * p[i].y
  hits = hits + p[i].hits
end
print(string.format("%d %d %d", sum, hits, meets))
