# A tight loop of library calls: 5 million rounds of len, abs, sqrt and fmod.
import math


def main():
    s = "hello, world"
    length = distance = 0
    roots = rest = 0.0
    for i in range(5000000):
        length += len(s)
        distance += abs(i % 1000 - 500)
        roots += math.sqrt(i)
        rest += math.fmod(i, 7.5)
    print("%d %d %.3f %.3f" % (length, distance, roots, rest))


main()
