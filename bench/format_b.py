# Formatted output over global variables: 200000 lines formatted in a while loop from
# integers, texts, floats, hexadecimal and characters chosen with masks; every 32nd line is
# printed from its second field on.
import sys

names = ["alpha", "beta", "gamma", "delta"]
n = 200000
total = 0
out = sys.stdout
i = 0
while i < n:
    line = "%05d|%s|%.2f|%X|%c|%-4d|%.3e" % (i, names[i & 3], i / 3.0, i << 4,
                                            ord("A") + (i & 15), (i & 127) - 64, i * 1.5)
    total += len(line)
    if i & 31 == 7:
        bar = line.index("|")
        out.write("%s|%d\n" % (line[bar + 1:], bar))
    i += 1
print(total)
