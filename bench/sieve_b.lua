-- The sieve of Eratosthenes below 800000 over global variables, the composite numbers kept
-- as bits of 32-bit words and found with while loops.
n = 800000
count = 0
sum = 0
bits = {}
for k = 0, n >> 5 do
  bits[k] = 0
end
local i = 2
while i < n do
  if bits[i >> 5] & (1 << (i & 31)) == 0 then
    count = count + 1
    sum = (sum + i) % 1000000007
    local j = i + i
    while j < n do
      bits[j >> 5] = bits[j >> 5] | (1 << (j & 31))
      j = j + i
    end
  end
  i = i + 1
end
print(string.format("%d %d", count, sum))
