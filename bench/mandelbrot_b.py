# Float-heavy numeric code over global variables: escape counts of a 160 x 80 Mandelbrot
# grid from tables of coordinates, in while loops, each row drawn into a list; then a series
# of square roots and sines summed by a while loop.
import math

w = 160
h = 80
total = 0
re = [x * 3.2 / w - 2.2 for x in range(w)]
y = 0
while y < h:
    ci = y * 2.4 / h - 1.2
    row = []
    x = 0
    while x < w:
        zr = 0.0
        zi = 0.0
        k = 0
        while k < 320 and zr * zr + zi * zi <= 4.0:
            t = zr * zr - zi * zi + re[x]
            zi = 2.0 * zr * zi + ci
            zr = t
            k += 1
        total += k
        row.append("#" if k == 320 else "+" if k > 10 else ".")
        x += 1
    if not y & 7:
        print("".join(row))
    y += 1
print(total)
s = 0.0
i = 1
while i <= 50000:
    s += math.sqrt(i) * math.sin(i * 0.001) / (1.0 + i * 0.5)
    i += 1
print("%.9f" % s)
