-- Calls with several arguments over global state: a five-argument mixer that masks where
-- the other spelling takes remainders, in a while loop, then a recursive towers-of-hanoi
-- that adds a code of every move to a global total.
acc = 0
moves = 0

function mix(a, b, c, d, e)
  return (a * 3 + b * 5 + c * 7 + d * 11 + e) & 8191
end

function clamp(x, lo, hi)
  if x < lo then
    return lo
  elseif x > hi then
    return hi
  end
  return x
end

function hanoi(n, from, to, via)
  if n ~= 0 then
    hanoi(n - 1, from, via, to)
    moves = moves + ((from << 2) | to)
    hanoi(n - 1, via, to, from)
  end
end

local i = 0
while i < 300000 do
  acc = clamp(mix(acc, i & 127, i & 31, acc & 15, 5), 100, 8000)
  i = i + 1
end
hanoi(18, 1, 3, 2)
print(string.format("%d %d", acc, moves))
