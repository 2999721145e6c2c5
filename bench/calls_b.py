# Calls with several arguments over global state: a five-argument mixer that masks where
# the other spelling takes remainders, in a while loop, then a recursive towers-of-hanoi
# that adds a code of every move to a global total.
acc = 0
moves = 0


def mix(a, b, c, d, e):
    return (a * 3 + b * 5 + c * 7 + d * 11 + e) & 8191


def clamp(x, lo, hi):
    return lo if x < lo else hi if x > hi else x


def hanoi(n, frm, to, via):
    global moves
    if n:
        hanoi(n - 1, frm, via, to)
        moves += (frm << 2) | to
        hanoi(n - 1, via, to, frm)


i = 0
while i < 300000:
    acc = clamp(mix(acc, i & 127, i & 31, acc & 15, 5), 100, 8000)
    i += 1
hanoi(18, 1, 3, 2)
print("%d %d" % (acc, moves))
