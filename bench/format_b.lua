-- Formatted output over global variables: 200000 lines formatted in a while loop from
-- integers, texts, floats, hexadecimal and characters chosen with masks; every 32nd line is
-- printed from its second field on.
names = { [0] = "alpha", "beta", "gamma", "delta" }
n = 200000
total = 0
local i = 0
while i < n do
  local line = string.format("%05d|%s|%.2f|%X|%c|%-4d|%.3e", i, names[i & 3], i / 3.0, i << 4,
    65 + (i & 15), (i & 127) - 64, i * 1.5)
  total = total + #line
  if i & 31 == 7 then
    local bar = line:find("|", 1, true)
    io.write(string.format("%s|%d\n", line:sub(bar + 1), bar - 1))
  end
  i = i + 1
end
print(total)
