local n = 800000
local composite = {}
for i = 0, n - 1 do
    composite[i] = 0
end
local count, sum = 0, 0
for i = 2, n - 1 do
    if composite[i] == 0 then
        count = count + 1
        sum = (sum + i) % 1000000007
        for j = i * 2, n - 1, i do
            composite[j] = 1
        end
    end
end
print(string.format("%d %d", count, sum))
