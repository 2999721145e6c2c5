# Word frequencies: a list of 800000 words made from syllables, counted in a dictionary, then
# sorted by count; the most frequent are printed.
def main():
    syllables = ["ka", "ro", "mi", "te", "lu", "sa", "no", "vi", "de", "pa"]
    words = []
    seed = 1
    n = 800000
    for _ in range(n):
        seed = (seed * 8121 + 28411) % 134456
        # Small numbers come more often, as short words do in a text.
        k = seed % 60 * (seed // 60 % 50)
        words.append("%s%s%d" % (syllables[k % 10], syllables[k // 10 % 10], k // 100))
    counts = {}
    for word in words:
        counts[word] = counts.get(word, 0) + 1
    table = sorted(counts.items(), key=lambda item: (-item[1], item[0]))
    print("%d words, %d different" % (n, len(counts)))
    for word, count in table[:12]:
        print("%-10s %6d" % (word, count))
    checksum = 0
    for word, count in table:
        checksum = (checksum * 7 + count + len(word)) % 1000003
    print("%s %d" % (table[-1][0], checksum))


main()
