import math

w = 160
h = 80
total = 0
for y in range(h):
    ci = y * 2.4 / h - 1.2
    row = bytearray()
    for x in range(w):
        cr = x * 3.2 / w - 2.2
        zr = 0.0
        zi = 0.0
        k = 0
        while k < 200 and zr * zr + zi * zi <= 4.0:
            t = zr * zr - zi * zi + cr
            zi = 2.0 * zr * zi + ci
            zr = t
            k += 1
        total += k
        row.append(ord("#") if k == 200 else ord("+") if k > 10 else ord("."))
    if y % 8 == 0:
        print(row.decode())
print(total)
s = 0.0
for i in range(1, 50001):
    s += math.sqrt(i) * math.sin(i * 0.001) / (1.0 + i * 0.5)
print("%.9f" % s)
