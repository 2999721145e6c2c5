import sys

names = ["alpha", "beta", "gamma", "delta", "epsilon"]
n = 200000
total = 0
out = sys.stdout
for i in range(n):
    line = "%6d|%-8s|%10.3f|%x|%c|%+d|%e" % (
        i, names[i % 5], i / 7.0, i * 31, ord("a") + i % 26, i % 100 - 50, i * 0.125)
    total += len(line)
    if i % 20 == 0:
        out.write("%s|%5.1f%%\n" % (line, i * 100.0 / n))
print(total)
