# Sorting with comparison functions over a global list: 80000 numbers from a generator that
# masks where the other spelling takes remainders, sorted ascending, then by their low ten
# bits descending with the value as the tie-break; the checksum walks neighbouring pairs.
from functools import cmp_to_key

n = 80000
a = []


def ascending(x, y):
    return x - y


def by_low_bits(x, y):
    d = (y & 1023) - (x & 1023)
    if d:
        return d
    return x - y


def checksum():
    total = 0
    i = 0
    while i + 1 < n:
        total = (total * 31 + (a[i + 1] - a[i] ^ i)) & 1048575
        i += 1
    return total


seed = 1
for _ in range(n):
    seed = seed * 1103515245 + 12345 & 2147483647
    a.append(seed >> 8)
a.sort(key=cmp_to_key(ascending))
print("%d %d %d %d" % (a[0], a[n >> 1], a[n - 1], checksum()))
a.sort(key=cmp_to_key(by_low_bits))
print("%d %d %d %d" % (a[0], a[n >> 1], a[n - 1], checksum()))
