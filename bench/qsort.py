from functools import cmp_to_key


def ascending(a, b):
    return a - b


def by_last_digits(a, b):
    d = b % 1000 - a % 1000
    if d != 0:
        return d
    return a - b


def checksum(a, n):
    s = 0
    for i in range(n):
        s = (s * 31 + a[i]) % 1000003
    return s


n = 60000
seed = 1
a = []
for i in range(n):
    seed = (seed * 8121 + 28411) % 134456
    a.append(seed)
a.sort(key=cmp_to_key(ascending))
print(a[0], a[n // 2], a[n - 1], checksum(a, n))
a.sort(key=cmp_to_key(by_last_digits))
print(a[0], a[n // 2], a[n - 1], checksum(a, n))
