local n = 300
local m = {}
for i = 0, n - 1 do
    m[i] = {}
    for j = 0, n - 1 do
        m[i][j] = i * j % 7
    end
end
local total = 0
for _ = 1, 20 do
    for i = 0, n - 1 do
        for j = 0, n - 1 do
            total = total + m[i][j] + m[j][i]
        end
    end
end
print(total)
