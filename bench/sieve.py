n = 800000
composite = [0] * n
count = 0
total = 0
for i in range(2, n):
    if composite[i]:
        continue
    count += 1
    total = (total + i) % 1000000007
    for j in range(i * 2, n, i):
        composite[j] = 1
print(count, total)
