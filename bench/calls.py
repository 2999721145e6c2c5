def mix(a, b, c, d, e):
    return (a * 3 + b * 5 + c * 7 + d * 11 + e) % 10007


def clamp(x, lo, hi):
    if x < lo:
        return lo
    if x > hi:
        return hi
    return x


def hanoi(n, frm, to, via):
    if n == 0:
        return 0
    return hanoi(n - 1, frm, via, to) + frm * 4 + to + hanoi(n - 1, via, to, frm)


acc = 0
for i in range(300000):
    acc = clamp(mix(acc, i % 100, i % 37, acc % 13, 5), 100, 9990)
print(acc)
print(hanoi(18, 1, 3, 2))
