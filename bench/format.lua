local names = { [0] = "alpha", "beta", "gamma", "delta", "epsilon" }
local n = 200000
local total = 0
local a = string.byte("a")
for i = 0, n - 1 do
    local line = string.format("%6d|%-8s|%10.3f|%x|%c|%+d|%e", i, names[i % 5], i / 7.0, i * 31,
        a + i % 26, i % 100 - 50, i * 0.125)
    total = total + #line
    if i % 20 == 0 then
        io.write(string.format("%s|%5.1f%%\n", line, i * 100.0 / n))
    end
end
print(total)
