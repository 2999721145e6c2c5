# Reads a text file line by line and cuts each line into fields and words: lines, words and
# letters counted, quantities and prices summed per city.
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: fields FILE")
    totals = {}
    lines = words = letters = longest = id_sum = 0
    with open(sys.argv[1]) as f:
        for line in f:
            lines += 1
            ident, name, city, quantity, price, text = line.split(";", 5)
            id_sum = (id_sum + int(ident)) % 1000003
            whole, fraction = price.split(".")
            cents = int(whole) * 100 + int(fraction)
            entry = totals.get(city)
            if entry is None:
                entry = totals[city] = [0, 0, 0]
            entry[0] += 1
            entry[1] += int(quantity)
            entry[2] = (entry[2] + cents) % 1000000007
            if name.startswith("J"):
                entry[1] += 1
            for w in text.split():
                words += 1
                n = len(w)
                letters += n
                if n > longest:
                    longest = n
    print("%d lines, %d words, %d letters, longest word %d, ids %d"
          % (lines, words, letters, longest, id_sum))
    for city, (count, quantity, cents) in totals.items():
        print("%-8s %6d %9d %10d" % (city, count, quantity, cents))


main()
