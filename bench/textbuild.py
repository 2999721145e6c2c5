# String building: 600000 report lines formatted and joined into pages of 100 lines; the
# length and a checksum of every page are added up.
def main():
    names = ["north", "east", "south", "west", "centre", "harbour", "airport"]
    total = checksum = pages = 0
    lines = []
    for i in range(600000):
        line = "%6d %-8s %5d" % (i, names[i % 7], i * 37 % 10000)
        line += " ok" if i % 3 else " late"
        lines.append(line + "\n")
        if i % 100 == 99:
            page = "".join(lines)
            n = len(page)
            total += n
            checksum = (checksum * 31 + n + ord(page[n // 2])) % 1000003
            if pages % 1000 == 0:
                print(line)
            pages += 1
            lines = []
    print("%d pages, %d characters, checksum %d" % (pages, total, checksum))


main()
