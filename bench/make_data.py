#!/usr/bin/env python3
"""Writes the data file that the file-reading benchmarks read.

    bench/make_data.py FILE [MEGABYTES]

Lines of "id;name;city;quantity;price;words..." (LF line ends), MEGABYTES (default 20) million
bytes or a little more. The content depends on nothing but the size, so every run and every
language reads the same file.
"""
import sys

NAMES = ["Ada", "Bela", "Cyril", "Dora", "Emil", "Frida", "Gustav", "Hana", "Ivo", "Jana",
         "Karel", "Lena", "Milos", "Nora", "Otto", "Petra"]
CITIES = ["Brno", "Olomouc", "Plzen", "Liberec", "Ostrava", "Zlin", "Jihlava", "Kolin"]
SYLLABLES = ["ka", "ro", "mi", "te", "lu", "sa", "no", "vi", "de", "pa", "zo", "ri"]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_data.py FILE [MEGABYTES]")
    size_text = sys.argv[2] if len(sys.argv) == 3 else "20"
    if not size_text.isdigit() or int(size_text) <= 0:
        sys.exit("make_data.py: the size must be a positive number of megabytes, not '%s'"
                 % size_text)
    megabytes = int(size_text)
    target = megabytes * 1000000
    seed = 12345
    size = 0
    lines = []
    ident = 0
    while size < target:
        ident += 1
        seed = (seed * 1103515245 + 12345) % 2147483648
        r = seed >> 8
        words = []
        for k in range(5 + r % 10):
            seed = (seed * 1103515245 + 12345) % 2147483648
            w = seed >> 10
            words.append(SYLLABLES[w % 12] + SYLLABLES[w // 12 % 12] +
                         ("" if w % 3 else SYLLABLES[w // 144 % 12]))
        line = "%d;%s;%s;%d;%d.%02d;%s\n" % (ident, NAMES[r % 16], CITIES[r // 16 % 8],
                                            r % 500, r // 128 % 1000, r % 97, " ".join(words))
        lines.append(line)
        size += len(line)
    try:
        with open(sys.argv[1], "w", newline="\n") as out:
            out.writelines(lines)
    except OSError as error:
        sys.exit("make_data.py: cannot write %s: %s" % (sys.argv[1], error.strerror))


main()
