-- A global 300 x 300 table filled by while loops with bit operators, then read with computed
-- indices: each row against the next one read backwards, and against a column, twenty times.
n = 300
m = {}
total = 0
local i = 0
while i < n do
  local row = {}
  local j = 0
  while j < n do
    row[j] = (i ~ j) & 7
    j = j + 1
  end
  m[i] = row
  i = i + 1
end
for _ = 1, 20 do
  for i = 0, n - 2 do
    for j = 0, n - 1 do
      total = total + m[i + 1][n - 1 - j] * 2 - m[j][i]
    end
  end
end
print(total)
