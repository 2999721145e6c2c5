local w, h = 160, 80
local total = 0
for y = 0, h - 1 do
    local ci = y * 2.4 / h - 1.2
    local row = {}
    for x = 0, w - 1 do
        local cr = x * 3.2 / w - 2.2
        local zr, zi = 0.0, 0.0
        local k = 0
        while k < 200 and zr * zr + zi * zi <= 4.0 do
            local t = zr * zr - zi * zi + cr
            zi = 2.0 * zr * zi + ci
            zr = t
            k = k + 1
        end
        total = total + k
        row[x + 1] = k == 200 and "#" or k > 10 and "+" or "."
    end
    if y % 8 == 0 then
        print(table.concat(row))
    end
end
print(total)
local s = 0.0
for i = 1, 50000 do
    s = s + math.sqrt(i) * math.sin(i * 0.001) / (1.0 + i * 0.5)
end
print(string.format("%.9f", s))
