# The sieve of Eratosthenes below 800000 over global variables, the composite numbers kept
# as bits of 32-bit words and found with while loops.
n = 800000
count = 0
total = 0
bits = [0] * ((n >> 5) + 1)
i = 2
while i < n:
    if not bits[i >> 5] & 1 << (i & 31):
        count += 1
        total = (total + i) % 1000000007
        j = i + i
        while j < n:
            bits[j >> 5] |= 1 << (j & 31)
            j += i
    i += 1
print("%d %d" % (count, total))
