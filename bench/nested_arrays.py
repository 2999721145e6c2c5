n = 300
m = [[0] * n for _ in range(n)]
for i in range(n):
    for j in range(n):
        m[i][j] = i * j % 7
total = 0
for r in range(20):
    for i in range(n):
        for j in range(n):
            total += m[i][j] + m[j][i]
print(total)
