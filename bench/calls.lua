local function mix(a, b, c, d, e)
    return (a * 3 + b * 5 + c * 7 + d * 11 + e) % 10007
end

local function clamp(x, lo, hi)
    if x < lo then
        return lo
    end
    if x > hi then
        return hi
    end
    return x
end

local function hanoi(n, from, to, via)
    if n == 0 then
        return 0
    end
    return hanoi(n - 1, from, via, to) + from * 4 + to + hanoi(n - 1, via, to, from)
end

local acc = 0
for i = 0, 300000 - 1 do
    acc = clamp(mix(acc, i % 100, i % 37, acc % 13, 5), 100, 9990)
end
print(acc)
print(hanoi(18, 1, 3, 2))
