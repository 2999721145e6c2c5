# A global 300 x 300 table filled by while loops with bit operators, then read with computed
# indices: each row against the next one read backwards, and against a column, twenty times.
n = 300
m = [[0] * n for _ in range(n)]
total = 0
i = 0
while i < n:
    j = 0
    while j < n:
        m[i][j] = (i ^ j) & 7
        j += 1
    i += 1
for _ in range(20):
    for i in range(n - 1):
        for j in range(n):
            total += m[i + 1][n - 1 - j] * 2 - m[j][i]
print(total)
