local function ascending(a, b)
    return a - b
end

local function by_last_digits(a, b)
    local d = b % 1000 - a % 1000
    if d ~= 0 then
        return d
    end
    return a - b
end

-- table.sort wants "less than"; the comparators keep the three-way form of the others.
local function sorted_by(a, compare)
    table.sort(a, function(x, y)
        return compare(x, y) < 0
    end)
end

local function checksum(a, n)
    local sum = 0
    for i = 1, n do
        sum = (sum * 31 + a[i]) % 1000003
    end
    return sum
end

local n = 60000
local seed = 1
local a = {}
for i = 1, n do
    seed = (seed * 8121 + 28411) % 134456
    a[i] = seed
end
sorted_by(a, ascending)
print(string.format("%d %d %d %d", a[1], a[n // 2 + 1], a[n], checksum(a, n)))
sorted_by(a, by_last_digits)
print(string.format("%d %d %d %d", a[1], a[n // 2 + 1], a[n], checksum(a, n)))
