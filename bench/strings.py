text = bytearray()
for i in range(600000):
    text.append(ord('a') + i % 26)
vowels = 0
for c in text:
    if c in b"aeiou":
        vowels += 1
print(vowels)
