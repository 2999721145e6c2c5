-- Float-heavy numeric code over global variables: escape counts of a 160 x 80 Mandelbrot
-- grid from tables of coordinates, in while loops, each row drawn into a table; then a
-- series of square roots and sines summed by a while loop.
w = 160
h = 80
total = 0
re = {}
for x = 0, w - 1 do
  re[x] = x * 3.2 / w - 2.2
end
local y = 0
while y < h do
  local ci = y * 2.4 / h - 1.2
  local row = {}
  local x = 0
  while x < w do
    local zr, zi, k = 0.0, 0.0, 0
    while k < 320 and zr * zr + zi * zi <= 4.0 do
      local t = zr * zr - zi * zi + re[x]
      zi = 2.0 * zr * zi + ci
      zr = t
      k = k + 1
    end
    total = total + k
    row[#row + 1] = k == 320 and "#" or k > 10 and "+" or "."
    x = x + 1
  end
  if y & 7 == 0 then
    print(table.concat(row))
  end
  y = y + 1
end
print(total)
local s = 0.0
local i = 1
while i <= 50000 do
  s = s + math.sqrt(i) * math.sin(i * 0.001) / (1.0 + i * 0.5)
  i = i + 1
end
print(string.format("%.9f", s))
