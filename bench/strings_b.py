# A text of 600000 letters built in a while loop, then scanned letter by letter, counting the
# vowels and the letters equal to their successor.
vowels = 0
doubles = 0
letters = []
i = 0
while i < 600000:
    letters.append(chr(ord("a") + (i * 3 >> 3 & 15) + (i >> 5 & 7)))
    i += 1
text = "".join(letters)
for k, c in enumerate(text):
    if k + 1 < len(text) and c == text[k + 1]:
        doubles += 1
    if c in "aeiou":
        vowels += 1
print("%d %d %d" % (vowels, doubles, len(text)))
